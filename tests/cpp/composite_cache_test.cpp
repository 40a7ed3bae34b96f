// The on-disk window cache: key text and hash (the worked example), the root
// rule, and what the cache refuses to trust on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "cloud/src/composite/disk_cache.hpp"

namespace velmora::cloud {
namespace {

namespace fs = std::filesystem;

TEST(TileCacheKey, TextHashAndPath) {
  const BBox box{1, 2, 3.456, -4};
  EXPECT_EQ(cache_key_text("a.tif?x=1", box), "a.tif__1.00_2.00_3.46_-4.00");
  EXPECT_EQ(cache_key_hash("a.tif__1.00_2.00_3.46_-4.00"), "87077d99afe61697");
  EXPECT_EQ(cache_relative_path("a.tif?x=1", box), fs::path("velmora/cog/87/07/7d99afe61697.tif"));
  // The query never counts: renewed tokens hit the same file.
  EXPECT_EQ(cache_relative_path("p.tif?a=1", box), cache_relative_path("p.tif?a=2", box));
  EXPECT_EQ(cache_key_text("p.tif", box), "p.tif__1.00_2.00_3.46_-4.00");
  // Two decimals, correctly rounded from the binary value, exact ties to even.
  EXPECT_EQ(cache_key_text("u", BBox{0.125, 0.375, 2.675, -0.001}), "u__0.12_0.38_2.67_-0.00");
  EXPECT_EQ(cache_key_text("u", BBox{1e20, 0.005, 1.005, 500000.0}),
            "u__100000000000000000000.00_0.01_1.00_500000.00");
}

TEST(TileCacheKey, RootComesFromAbsolutePathsOnly) {
  EXPECT_EQ(cache_root("/x/cache", "/home/u"), fs::path("/x/cache"));
  EXPECT_EQ(cache_root("relative", "/home/u"), fs::path("/home/u/.cache"));
  EXPECT_EQ(cache_root("", "/home/u"), fs::path("/home/u/.cache"));
  EXPECT_EQ(cache_root(nullptr, "/home/u"), fs::path("/home/u/.cache"));
  EXPECT_FALSE(cache_root(nullptr, nullptr));  // never a shared temporary directory
  EXPECT_FALSE(cache_root("", "home"));
}

class TileCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-cache-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static Raster<double> window() {
    Raster<double> r{Grid<double>::filled(3, 4, 2.5),
                     GeoTransform{500000, 10, 0, 4000000, 0, -10}, Crs::from_epsg(32633),
                     std::nullopt};
    r.data(1, 2) = std::nan("");
    return r;
  }
  fs::path file_for(const char* href, const BBox& box) const {
    return root_ / cache_relative_path(href, box);
  }

  fs::path root_;
};

TEST_F(TileCacheFiles, WritesAndReadsBackThroughPrivateDirectories) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const BBox box{1, 2, 3, 4};
  EXPECT_FALSE(cache->read("https://h/a.tif?sig=1", box));
  cache->write("https://h/a.tif?sig=1", box, window());
  const auto back = cache->read("https://h/a.tif?sig=2", box);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows(), 3u);
  EXPECT_EQ(back->cols(), 4u);
  EXPECT_EQ(back->transform, window().transform);
  EXPECT_EQ(back->crs, Crs::from_epsg(32633));
  EXPECT_EQ(back->data(0, 0), 2.5);
  EXPECT_TRUE(std::isnan(back->data(1, 2)));

  const fs::path file = file_for("https://h/a.tif", box);
  for (fs::path dir = file.parent_path(); dir != root_.parent_path(); dir = dir.parent_path()) {
    struct stat info;
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  // Nothing but the file is left in its directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(TileCacheFiles, BrokenFilesAreMissesAndGetRewritten) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const BBox box{1, 2, 3, 4};
  cache->write("a.tif", box, window());
  const fs::path file = file_for("a.tif", box);
  fs::resize_file(file, fs::file_size(file) / 2);  // truncated
  EXPECT_FALSE(cache->read("a.tif", box));
  cache->write("a.tif", box, window());
  EXPECT_TRUE(cache->read("a.tif", box));
  std::ofstream(file, std::ios::trunc) << "not a TIFF";
  EXPECT_FALSE(cache->read("a.tif", box));
}

TEST_F(TileCacheFiles, LinksAreNeverFollowed) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const BBox box{1, 2, 3, 4};
  const fs::path file = file_for("a.tif", box);
  fs::create_directories(file.parent_path());
  // A link planted at the final name: not read, and replaced (not written through).
  const fs::path victim = root_ / "victim.tif";
  { std::ofstream(victim) << "keep"; }
  TileDiskCache::open(root_)->write("b.tif", box, window());
  fs::copy_file(file_for("b.tif", box), victim, fs::copy_options::overwrite_existing);
  fs::create_symlink(victim, file);
  EXPECT_FALSE(cache->read("a.tif", box));
  cache->write("a.tif", box, window());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_TRUE(cache->read("a.tif", box));
  // A linked directory inside the cache is refused for reads and writes.
  const BBox other{5, 6, 7, 8};
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path top = root_ / "velmora" / "cog" / cache_relative_path("c.tif", other).parent_path().parent_path().filename();
  fs::remove_all(top);
  fs::create_directory_symlink(elsewhere, top);
  cache->write("c.tif", other, window());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(cache->read("c.tif", other));
}

TEST_F(TileCacheFiles, ARootOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  fs::create_directories(root_);
  ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_FALSE(TileDiskCache::open(root_, &why));
  EXPECT_NE(why.find("not a directory owned by this user"), std::string::npos) << why;
}

}  // namespace
}  // namespace velmora::cloud
