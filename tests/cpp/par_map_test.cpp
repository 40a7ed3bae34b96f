/*
 * par_map_rows builds a rows-by-cols grid of doubles and has a kernel fill it row by row, possibly
 * on several TBB workers. Each kernel call gets one row index and a span over that row's cells.
 * Cells the kernel does not write stay NaN. These tests pin down that no call is made for empty
 * shapes, each row is called once, the bits do not depend on the worker count, and an exception
 * thrown in a worker reaches the caller.
 */
#include "par_map.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <cmath>

namespace velmora {
namespace {

TEST(ParMapRows, EmptyShapesNeverCallTheKernel) {
  // The counter is atomic because kernel calls may run concurrently.
  std::atomic<int> calls = 0;
  auto kernel = [&](std::size_t, std::span<double>) { ++calls; };
  EXPECT_EQ(par_map_rows(0, 5, kernel).cols(), 5u);
  const auto no_columns = par_map_rows(7, 0, kernel);
  EXPECT_EQ(no_columns.rows(), 7u);
  EXPECT_EQ(no_columns.size(), 0u);
  EXPECT_EQ(calls, 0);
}

TEST(ParMapRows, UntouchedCellsAreNaNAndEachRowIsCalledOnce) {
  std::vector<std::atomic<int>> calls(50);
  const auto grid = par_map_rows(50, 3, [&](std::size_t r, std::span<double> row) {
    ++calls[r];
    if (r % 2 == 0) row[1] = double(r);
  });
  for (std::size_t r = 0; r < 50; ++r) {
    EXPECT_EQ(calls[r], 1);
    EXPECT_TRUE(std::isnan(grid(r, 0)) && std::isnan(grid(r, 2)));
    EXPECT_EQ(std::isnan(grid(r, 1)), r % 2 == 1);
  }
}

TEST(ParMapRows, SameBitsOnOneWorkerAndOnMany) {
  auto compute = [] {
    return par_map_rows(301, 257, [](std::size_t r, std::span<double> row) {
      double acc = std::sin(double(r));
      for (std::size_t c = 0; c < row.size(); ++c) row[c] = acc += std::cos(double(r * c)) / 3.0;
    });
  };
  Grid<double> single;
  {
    // TBB is held to one worker only while `one` lives; the block ends that limit before the
    // unrestricted run is compared.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    single = compute();
  }
  EXPECT_EQ(single, compute());
}

TEST(ParMapRows, AFaultInAWorkerReachesTheCaller) {
  EXPECT_THROW(par_map_rows(100, 2,
                            [](std::size_t r, std::span<double>) {
                              if (r == 63) throw std::runtime_error("row 63");
                            }),
               std::runtime_error);
  // After a failed call, a later call still runs and returns its result.
  EXPECT_EQ(par_map_rows(4, 1, [](std::size_t, std::span<double> row) { row[0] = 1; })(3, 0), 1.0);
}

}  // namespace
}  // namespace velmora
