// Planning a composite: date choice, strip sizing under the memory budget, strip
// geometry, and the FIFO memory budget of the downloads. The sizing numbers are
// the worked examples, recomputed by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud/src/composite/budget.hpp"
#include "cloud/src/composite/plan.hpp"

namespace velmora::cloud {
namespace {

TEST(CompositePlan, DateKeysTakeTenBytesOnACharacterBoundary) {
  EXPECT_EQ(date_key(std::string("2023-06-01T10:21:09Z")), "2023-06-01");
  EXPECT_EQ(date_key(std::string("2023-06-01")), "2023-06-01");
  EXPECT_EQ(date_key(std::string("2023-06-1")), "unknown");  // 9 bytes
  EXPECT_EQ(date_key(std::nullopt), "unknown");
  // The 10th byte starts a two-byte character: no key of ten bytes exists.
  EXPECT_EQ(date_key(std::string("2023-06-0\xc3\xa9T")), "unknown");
  // The 10th byte ends one: the key keeps the character.
  EXPECT_EQ(date_key(std::string("2023-06-\xc3\xa9T")), "2023-06-\xc3\xa9");
}

TEST(CompositePlan, DatesAreChosenByItemCountThenByDate) {
  using Dates = std::vector<std::string>;
  const Dates items = {"2023-06-05", "2023-06-02", "2023-06-09", "2023-06-05", "2023-06-09",
                       "2023-06-02", "2023-06-09", "2023-06-05", "2023-06-09", "2023-06-02",
                       "2023-06-09"};
  EXPECT_EQ(select_dates_by_coverage(items, 2), (Dates{"2023-06-09", "2023-06-02"}));
  EXPECT_EQ(select_dates_by_coverage(items, 10), (Dates{"2023-06-09", "2023-06-02", "2023-06-05"}));
  EXPECT_TRUE(select_dates_by_coverage(items, 0).empty());
  // "unknown" competes like any date; a prefix sorts first among equals.
  EXPECT_EQ(select_dates_by_coverage({"unknown", "2023", "2023-01-01", "unknown"}, 3),
            (Dates{"unknown", "2023", "2023-01-01"}));
}

TEST(CompositePlan, SearchCapGrowsWithScenesAndBox) {
  EXPECT_EQ(max_items_for(BBox{10.0, 45.0, 10.1, 45.1}, 6), 1000u);   // 6 x 1 x 1 x 5 = 30
  EXPECT_EQ(max_items_for(BBox{10.0, 40.0, 20.0, 50.0}, 6), 10000u);  // 6 x 19 x 19 x 5 = 10830
  EXPECT_EQ(max_items_for(BBox{10.0, 40.0, 15.0, 45.0}, 6), 3000u);   // 6 x 10 x 10 x 5
  EXPECT_EQ(max_items_for(BBox{std::nan(""), 0, 1, 1}, 200), 2000u);  // NaN extent: 1; 1 degree: 2
  EXPECT_EQ(max_items_for(BBox{-1e308, -1e308, 1e308, 1e308}, SIZE_MAX), 10000u);
}

TEST(CompositePlan, StripSizingFollowsTheBudget) {
  struct Case {
    StripPlanInput in;
    std::uint64_t available, tile_budget, permits, rows, strips;
  };
  const Case cases[] = {
      // 16 GB, one band, 10980 x 10980, 6 scenes: 13245 rows cut to 512, 22 strips.
      {{1, 10980, 10980, 6, 1, 16.0, 512}, 15035516800ull, 1073741824ull, 1024, 512, 22},
      // No budget: the output is not charged below zero, 64 MiB remain, 8 rows.
      {{1, 10980, 10980, 6, 1, 0.0, 512}, 67108864ull, 67108864ull, 64, 8, 1373},
      // max_strip_rows 0 still gives one row per strip.
      {{1, 100, 3, 2, 1, 16.0, 0}, 15999997600ull, 1073741824ull, 1024, 1, 3},
      // A budget too large for u64 saturates; NaN gives none.
      {{2, 10, 10, 1, 0, 1e30, 512}, UINT64_MAX - 1600, 1073741824ull, 1024, 512, 1},
      {{2, 10, 10, 1, 0, std::nan(""), 512}, 67108864ull, 67108864ull, 64, 8, 2},
      // Grid height 0: no strip.
      {{1, 10, 0, 1, 1, 1.0, 512}, 999999920ull, 249999980ull, 238, 512, 0},
  };
  for (const Case& c : cases) {
    const StripPlan plan = plan_strips(c.in);
    EXPECT_EQ(plan.available, c.available) << c.in.width << " " << c.in.budget_gb;
    EXPECT_EQ(plan.tile_budget, c.tile_budget);
    EXPECT_EQ(plan.total_permits, c.permits);
    EXPECT_EQ(plan.rows, c.rows);
    EXPECT_EQ(plan.strips, c.strips);
  }
}

TEST(CompositePlan, BandChunks) {
  StripPlanInput in{3, 100, 100, 2, 0, 16.0, 512};
  EXPECT_EQ(plan_strips(in).chunk, 1u);  // 0 means one band at a time
  in.band_chunk_size = 10;
  EXPECT_EQ(plan_strips(in).chunk, 3u);  // all bands in one phase
  in.band_chunk_size = 2;
  EXPECT_EQ(plan_strips(in).chunk, 2u);
}

TEST(CompositePlan, StripsTileTheGridAndFetchTwoCellsBeyond) {
  OutputGrid grid;
  grid.width = 50;
  grid.height = 30;
  grid.transform = GeoTransform{500000.0, 10.0, 0.0, 4000300.0, 0.0, -10.0};
  grid.bbox = BBox{500000.0, 4000000.0, 500500.0, 4000300.0};
  const StripBounds strip = StripBounds::of(grid, 8, 16);
  EXPECT_EQ(strip.rows, 8u);
  EXPECT_EQ(strip.bbox.max_y, 4000220.0);
  EXPECT_EQ(strip.bbox.min_y, 4000140.0);
  EXPECT_EQ(strip.bbox.min_x, 500000.0);
  EXPECT_EQ(strip.fetch_bbox.min_x, 499980.0);
  EXPECT_EQ(strip.fetch_bbox.max_x, 500520.0);
  EXPECT_EQ(strip.fetch_bbox.min_y, 4000120.0);
  EXPECT_EQ(strip.fetch_bbox.max_y, 4000240.0);
  // Geographic grids widen by two cells too, not by 100 degrees.
  OutputGrid geographic = grid;
  geographic.transform = GeoTransform{10.0, 0.001, 0.0, 45.0, 0.0, -0.001};
  geographic.bbox = BBox{10.0, 44.97, 10.05, 45.0};
  EXPECT_NEAR(StripBounds::of(geographic, 0, 8).fetch_bbox.max_y, 45.002, 1e-12);

  const Raster<double> reference = strip.reference_raster(50, 10.0, -10.0);
  EXPECT_EQ(reference.rows(), 8u);
  EXPECT_EQ(reference.cols(), 50u);
  EXPECT_EQ(reference.transform, (GeoTransform{500000.0, 10.0, 0.0, 4000220.0, 0.0, -10.0}));
  EXPECT_FALSE(reference.crs || reference.nodata);
}

TEST(MemoryBudget, GrantsInArrivalOrder) {
  auto budget = MemoryBudget::create(10);
  BudgetPermit six = budget->acquire_blocking(6);
  EXPECT_EQ(budget->available(), 4u);
  // A request for 8 waits; a later one for 2 would fit but must not overtake it.
  std::vector<int> order;
  EXPECT_FALSE(budget->acquire_or_enqueue(8, [&] { order.push_back(8); }));
  EXPECT_FALSE(budget->acquire_or_enqueue(2, [&] { order.push_back(2); }));
  six.release();
  EXPECT_EQ(order, (std::vector<int>{8, 2}));  // 8 + 2 fit together once 6 are back
  EXPECT_EQ(budget->available(), 0u);
  { BudgetPermit eight = budget->adopt(8); }  // dropping a permit gives its permits back
  EXPECT_EQ(budget->available(), 8u);
  budget->adopt(2).release();
  EXPECT_EQ(budget->available(), 10u);
  // More than the total is cut to the total, so it can always be met.
  BudgetPermit all = budget->acquire_blocking(1000);
  EXPECT_EQ(all.permits(), 10u);
}

TEST(MemoryBudget, BoundsWhatIsHeldAtOnce) {
  auto budget = MemoryBudget::create(5);
  std::atomic<int> held{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t want = 1 + (t + i) % 3;
        BudgetPermit permit = budget->acquire_blocking(want);
        const int now = held += static_cast<int>(want);
        int seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        held -= static_cast<int>(want);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), 5);
  EXPECT_EQ(budget->available(), 5u);
}

}  // namespace
}  // namespace velmora::cloud
