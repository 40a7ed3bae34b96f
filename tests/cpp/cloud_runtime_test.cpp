// The shared runtime, the blocking facade and s3:// links, against the
// loopback server.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/ranged_read.hpp"
#include "cloud/src/sync_api.hpp"
#include "forked_child.hpp"
#include "loopback_server.hpp"
#include "tiff_fixtures.hpp"

namespace velmora::cloud {
namespace {

using testing::LoopbackServer;

std::vector<std::uint8_t> small_cog(std::uint8_t value) {
  testing::TiffBuilder b;
  b.image(16, 16, 1, 8, 1, std::vector<std::uint8_t>(256, value), 16, 16);
  return b.bytes();
}

int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  closedir(dir);
  return count;
}

TEST(CloudRuntime, TwoThreadsAtFirstUseMakeOneRuntime) {
  const std::string url = LoopbackServer::instance().put("first_use.tif", small_cog(3));
  std::vector<double> sums(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      auto reader = CogReaderBlocking::open(url, CogReaderOptions{});
      const auto raster = reader.read_full(std::nullopt);
      for (double v : raster.data) sums[i] += v;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sums[0], 768.0);
  EXPECT_EQ(sums[1], 768.0);
  EXPECT_EQ(threads_named("velmora-cloud-b"), 2);
}

// A child made by fork() has none of its parent's runtime threads: its first
// remote read builds its own runtime, and reads as the parent does.
TEST(CloudRuntime, AForkedChildReadsOnARuntimeOfItsOwn) {
  auto& server = LoopbackServer::instance();
  const std::string url = server.put("before_fork.tif", small_cog(4));
  EXPECT_EQ(CogReaderBlocking::open(url, CogReaderOptions{}).read_full(std::nullopt).data[0], 4.0);
  Runtime* parents = &shared_runtime().get();
  const std::string other = server.put("after_fork.tif", small_cog(6));
  const auto answer = testing::answer_of_forked_child([&] {
    const double first = CogReaderBlocking::open(url, CogReaderOptions{}).read_full(0).data[0];
    const double second = CogReaderBlocking::open(other, CogReaderOptions{}).read_full(0).data[0];
    // A worker names itself once it runs: wait for both.
    for (int i = 0; i < 500 && threads_named("velmora-cloud-b") != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (&shared_runtime().get() == parents || threads_named("velmora-cloud-b") != 2) return -1;
    return static_cast<int>(10 * first + second);
  });
  EXPECT_EQ(answer, 46);
}

TEST(CloudRuntime, BuildFailureIsStoredAndReportedWithoutRequests) {
  int builds = 0;
  RuntimeCell cell([&]() -> std::unique_ptr<Runtime> {
    ++builds;
    throw std::system_error(EAGAIN, std::generic_category(), "cannot start thread");
  });
  for (int i = 0; i < 3; ++i) {
    try {
      // A port nobody listens on: any request would fail with an HTTP error.
      CogReaderBlocking::open("http://127.0.0.1:9/x.tif", CogReaderOptions{}, cell);
      FAIL();
    } catch (const CloudError& e) {
      EXPECT_TRUE(e.is<cloud_error_kind::Network>());
      EXPECT_EQ(e.display(),
                "network error: failed to build the shared asynchronous runtime: cannot start "
                "thread: " + std::generic_category().message(EAGAIN));
    }
  }
  EXPECT_EQ(builds, 1);
}

TEST(CloudRuntime, FailedOpenLeavesTheRuntimeUsable) {
  auto& server = LoopbackServer::instance();
  EXPECT_THROW(CogReaderBlocking::open(server.put("empty.tif", {'I', 'I', 42, 0, 0, 0, 0, 0}),
                                       CogReaderOptions{}),
               CloudError);
  auto reader = CogReaderBlocking::open(server.put("after.tif", small_cog(5)), CogReaderOptions{});
  EXPECT_EQ(reader.read_full(0).data[0], 5.0);
}

TEST(CloudRuntime, BlockingInsideTheRuntimeIsRefused) {
  auto& rt = shared_runtime().get();
  struct Inner {
    static Task<int> run() {
      try {
        block_on(Task<int>{});
      } catch (const std::logic_error&) {
        co_return 1;
      }
      co_return 0;
    }
  };
  EXPECT_EQ(rt.spawn(Inner::run()).get(), 1);
}

TEST(CloudRuntime, RangesNamingTheSameBytesShareThem) {
  auto& server = LoopbackServer::instance();
  std::vector<std::uint8_t> file(20000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  const std::string url = server.put("shared_ranges.bin", file);
  const auto client = shared_client();
  // Two tiles naming one body, a third inside the same merged request, and a
  // fourth far enough to be requested alone.
  std::vector<RangeRequest> requests = {{100, 50}, {100, 50}, {120, 200}, {15000, 10}};
  const NoAuth auth;
  const auto bodies = block_on(fetch_ranges(*client, url, std::move(requests), auth));
  ASSERT_EQ(bodies.size(), 4u);
  const std::pair<std::size_t, std::size_t> expected[] = {{100, 50}, {100, 50}, {120, 200},
                                                          {15000, 10}};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(std::equal(bodies[i].bytes.begin(), bodies[i].bytes.end(),
                           file.begin() + expected[i].first,
                           file.begin() + expected[i].first + expected[i].second))
        << i;
  EXPECT_EQ(bodies[0].bytes.data(), bodies[1].bytes.data());  // the same bytes, not a copy
  EXPECT_EQ(bodies[0].owner, bodies[2].owner);                // cut from one answer
  EXPECT_EQ(bodies[0].owner->size(), 220u);
  EXPECT_NE(bodies[3].owner, bodies[0].owner);
}

TEST(CloudRuntime, S3LinksReachTheConfiguredObjectStore) {
  auto& server = LoopbackServer::instance();
  server.put("s3_object.tif", small_cog(7));
  // s3://bucket/key -> http://bucket.localhost:PORT/key, served by the loopback server.
  auto client = std::make_shared<HttpClient>(
      shared_runtime().get(),
      HttpClientOptions{std::chrono::seconds(30), 3,
                        "http://localhost:" + std::to_string(server.port())});
  std::string url = "s3://bucket/s3_object.tif";
  CogReaderOptions options;
  CogReader reader = block_on(CogReader::open(std::move(url), std::move(options), client));
  const auto raster = block_on(reader.read_full(std::nullopt));
  EXPECT_EQ(raster.rows(), 16u);
  EXPECT_EQ(raster.data[0], 7.0);
}

}  // namespace
}  // namespace velmora::cloud

namespace velmora::cloud {
namespace {

// A task that opens and reads, as download tasks of a composite do.
Task<Raster<double>> open_and_read(std::string url, std::shared_ptr<HttpClient> client) {
  CogReaderOptions options;
  CogReader reader = co_await CogReader::open(std::move(url), std::move(options), std::move(client));
  co_return co_await reader.read_full(std::nullopt);
}

TEST(CloudRuntime, OpenAndReadInsideOneTask) {
  auto& server = LoopbackServer::instance();
  std::string url = server.put("in_task.tif", small_cog(9));
  auto client = shared_client();
  auto raster = block_on(open_and_read(std::move(url), client));
  EXPECT_EQ(raster.data[0], 9.0);
  std::string url2 = server.url("in_task.tif");
  auto spawned = shared_runtime().get().spawn(open_and_read(std::move(url2), client)).get();
  EXPECT_EQ(spawned.data[255], 9.0);
}

}  // namespace
}  // namespace velmora::cloud
