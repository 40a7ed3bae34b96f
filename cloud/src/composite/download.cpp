#include "cloud/src/composite/download.hpp"

#include <cmath>
#include <future>
#include <utility>
#include <variant>

#include "cancellation.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/cog_reader.hpp"
#include "cloud/src/retry.hpp"
#include "cloud/src/retry_after.hpp"
#include "cloud/src/tile_index.hpp"
#include "cloud/src/transport.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {
namespace {

constexpr std::uint32_t kAttempts = 2;

// co_await BudgetAwaiter{...}: waits (suspending the task, not a thread) until
// the budget grants the permits.
struct BudgetAwaiter {
  MemoryBudget* budget;
  std::uint64_t permits;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    Executor* executor = current_executor();
    const bool granted = budget->acquire_or_enqueue(
        permits, [executor, handle, call = share_current_cancellation()] {
          resume_on(executor, handle, call);
        });
    return !granted;  // granted at once: carry on without suspending
  }
  void await_resume() const noexcept {}
};

// A 404 or a window outside the image is no failure: the asset has nothing there.
bool skippable(const CloudError& e) {
  if (e.is<cloud_error_kind::BBoxOutside>()) return true;
  if (const auto* status = std::get_if<cloud_error_kind::HttpStatus>(&e.kind()))
    return status->status == 404;
  if (const auto* http = std::get_if<cloud_error_kind::Http>(&e.kind()))
    return http->status == 404;
  return false;
}

// What an error makes of a window: nothing there, or a failure with its text.
TileOutcome outcome_of(const CloudError& e) {
  if (skippable(e)) return tile_outcome::Skipped{};
  return tile_outcome::Failed{e.display()};
}

// The band phase's rule: band values of 0 are no data. (Cells holding the
// file's nodata come out of the reader as NaN already, compared in the
// sample type of the level read.)
void blank_zeros(Raster<double>& raster) {
  for (double& v : raster.data)
    if (v == 0.0) v = std::numeric_limits<double>::quiet_NaN();
}

// A window's outcome, and what the answers it was read from stated of the file.
struct Downloaded {
  TileOutcome outcome;
  FileVersion version;
};

// One attempt at a window: open the COG, pick the level, wait for the
// budget, read. A 404 or a window outside the image is Skipped; any other
// error is Failed with its text.
Task<Downloaded> download_once(const Window& window, const DownloadRequest& request,
                               const TileDiskCache* cache) {
  // Coroutine arguments are named objects, never temporaries (see task.hpp).
  std::string href = window.href;
  CogReaderOptions options;
  std::optional<CogReader> reader;
  std::optional<CloudError> error;
  try {
    reader.emplace(co_await CogReader::open(std::move(href), std::move(options)));
  } catch (const CloudError& e) {
    error = e;
  }
  if (error) co_return Downloaded{outcome_of(*error), {}};

  const CogMetadata meta = reader->metadata();
  const std::size_t level =
      choose_overview(request.target_resolution, meta.transform.pixel_width, reader->ifds());
  const IfdInfo& ifd = reader->ifds()[level];
  const auto window_pixels = pixel_window_for_bbox(window.bbox, reader->level_transform(level),
                                                   ifd.width, ifd.height, ifd.tile_width,
                                                   ifd.tile_height);
  const std::uint64_t cost =
      window_pixels ? static_cast<std::uint64_t>(window_pixels->window_width) *
                          window_pixels->window_height * 8
                    : request.fallback_tile_bytes;
  const std::uint64_t permits = permits_for(cost, request.budget->total_permits());
  co_await BudgetAwaiter{request.budget.get(), permits};
  BudgetPermit permit = request.budget->adopt(permits);

  std::optional<Raster<double>> raster;
  try {
    const std::optional<std::size_t> overview = level;
    raster.emplace(co_await reader->read_bbox(window.bbox, overview));
  } catch (const CloudError& e) {
    error = e;
  }
  if (error) {
    permit.release();
    co_return Downloaded{outcome_of(*error), {}};
  }

  // The window as read: the band phase's rule applies after the cache, so a
  // mask asset also asked for as a band is one entry that serves both phases.
  if (cache) cache->write(window.href, window.bbox, *raster, reader->version());
  co_return Downloaded{tile_outcome::Loaded{std::move(*raster)}, reader->version()};
}

// A window is tried twice, the second time after 500 to 999 ms; the requests
// of each attempt have their own retries (cog_request_policy).
Task<Downloaded> download_window(Window window, std::uint64_t seed, DownloadRequest request,
                                 IoLoop* loop, const TileDiskCache* cache) {
  RetryPolicy<Downloaded> policy;
  policy.attempts = kAttempts;
  policy.backoff = [seed](std::uint32_t) { return retry_delay(seed, subsecond_nanos_now()); };
  policy.retried = [](const Downloaded& d) {
    return std::holds_alternative<tile_outcome::Failed>(d.outcome);
  };
  auto attempt = [&](std::uint32_t) { return download_once(window, request, cache); };
  Downloaded downloaded = co_await with_retries(*loop, policy, std::move(attempt));
  if (auto* failed = std::get_if<tile_outcome::Failed>(&downloaded.outcome))
    failed->error = redact_urls(std::move(failed->error));
  co_return std::move(downloaded);
}

}  // namespace

std::size_t choose_overview(double target_resolution, double native_pixel_width,
                            const std::vector<IfdInfo>& levels) {
  if (native_pixel_width == 0.0 || !(target_resolution > 0.0) || levels.empty()) return 0;
  const double ratio = target_resolution / std::abs(native_pixel_width);
  if (!(ratio > 1.5)) return 0;
  const double full_width = levels.front().width;
  std::size_t best = 0;
  double best_factor = 0.0;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    if (levels[k].width == 0) continue;
    const double factor = full_width / static_cast<double>(levels[k].width);
    if (factor <= ratio && factor > 1.0 && factor > best_factor) {
      best = k;
      best_factor = factor;
    }
  }
  return best;
}

std::uint64_t permits_for(std::uint64_t cost_bytes, std::uint64_t total_permits) {
  if (cost_bytes == 0) return 1;
  const std::uint64_t permits = cost_bytes / kBytesPerPermit + (cost_bytes % kBytesPerPermit != 0);
  return std::min(permits, std::max<std::uint64_t>(total_permits, 1));
}

std::chrono::milliseconds retry_delay(std::uint64_t seed, std::uint64_t subsecond_nanos) {
  return std::chrono::milliseconds(500 + (seed ^ subsecond_nanos) % 500);
}

std::vector<TileOutcome> download_tiles(Runtime& runtime, const TileDiskCache* cache,
                                        const std::vector<Window>& windows,
                                        const DownloadRequest& request) {
  std::vector<TileOutcome> outcomes(windows.size(), tile_outcome::Skipped{});
  if (windows.empty()) return outcomes;
  std::vector<bool> done(windows.size(), false);
  // Whether a window read from `version` comes from the object the composite
  // reads behind its link; the first one pins it.
  const auto admitted = [&](std::size_t i, const FileVersion& version) {
    return !request.versions || request.versions->admit(windows[i].href, version);
  };
  if (cache) {
    // Cached windows are read one after another before any download starts.
    // One stored from another object than the composite reads is not used:
    // the window is downloaded again.
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (auto stored = cache->read(windows[i].href, windows[i].bbox);
          stored && admitted(i, stored->version)) {
        outcomes[i] = tile_outcome::Loaded{std::move(stored->raster)};
        done[i] = true;
      }
  }
  std::vector<std::pair<std::size_t, std::future<Downloaded>>> running;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (!done[i])
      running.emplace_back(i, runtime.spawn(download_window(windows[i], i, request, &runtime.io(), cache)));
  // Judged in window order, so that the first window of a link pins the same
  // object whichever download ends first.
  for (auto& [i, future] : running) {
    try {
      Downloaded downloaded = future.get();
      if (std::holds_alternative<tile_outcome::Loaded>(downloaded.outcome) &&
          !admitted(i, downloaded.version))
        downloaded.outcome = tile_outcome::Failed{changed_during_composite(windows[i].href)};
      outcomes[i] = std::move(downloaded.outcome);
    } catch (const std::exception& e) {
      outcomes[i] = tile_outcome::Failed{redact_urls(std::string("task panicked: ") + e.what())};
    } catch (...) {
      outcomes[i] = tile_outcome::Failed{"task panicked: unknown failure"};
    }
  }
  // A cancelled call's downloads failed for that alone: none is an outcome.
  throw_if_cancelled();
  // Downloaded or read back, a window is the same window: one rule for both.
  if (request.band_phase)
    for (TileOutcome& outcome : outcomes)
      if (auto* loaded = std::get_if<tile_outcome::Loaded>(&outcome)) blank_zeros(loaded->raster);
  return outcomes;
}

}  // namespace velmora::cloud
