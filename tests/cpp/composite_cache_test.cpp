// The on-disk window cache: key text and hash (the worked example), the root
// rule, and what the cache refuses to trust on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cloud/src/composite/disk_cache.hpp"
#include "cloud/src/composite/temporary_files.hpp"
#include "tiff_fixtures.hpp"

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

  // Three rows of four 10 m cells from (500000, 4000000): the window `kBox` covers.
  static Raster<double> window() {
    Raster<double> r{Grid<double>::filled(3, 4, 2.5),
                     GeoTransform{500000, 10, 0, 4000000, 0, -10}, Crs::from_epsg(32633),
                     std::nullopt};
    r.data(1, 2) = std::nan("");
    return r;
  }
  static constexpr BBox kBox{500003, 3999971, 500037, 3999999};
  // What the answers a window was read from stated of the remote file.
  static inline const FileVersion kVersion{4096, "\"v1\""};
  fs::path file_for(const char* href, const BBox& box) const {
    return root_ / cache_relative_path(href, box);
  }

  fs::path root_;
};

TEST_F(TileCacheFiles, WritesAndReadsBackThroughPrivateDirectories) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const BBox box = kBox;
  EXPECT_FALSE(cache->read("https://h/a.tif?sig=1", box));
  cache->write("https://h/a.tif?sig=1", box, window(), kVersion);
  const auto back = cache->read("https://h/a.tif?sig=2", box);
  ASSERT_TRUE(back);
  const Raster<double>& r = back->raster;
  EXPECT_EQ(r.rows(), 3u);
  EXPECT_EQ(r.cols(), 4u);
  EXPECT_EQ(r.transform, window().transform);
  EXPECT_EQ(r.crs, Crs::from_epsg(32633));
  EXPECT_EQ(r.data(0, 0), 2.5);
  EXPECT_TRUE(std::isnan(r.data(1, 2)));
  EXPECT_EQ(back->version.length, kVersion.length);
  EXPECT_EQ(back->version.etag, kVersion.etag);
  // A file that stated nothing: nothing comes back.
  cache->write("https://h/b.tif", box, window(), FileVersion{});
  const auto unstated = cache->read("https://h/b.tif", box);
  ASSERT_TRUE(unstated);
  EXPECT_EQ(unstated->version.length, 0u);
  EXPECT_EQ(unstated->version.etag, "");

  const fs::path file = file_for("https://h/a.tif", box);
  for (fs::path dir = file.parent_path(); dir != root_.parent_path(); dir = dir.parent_path()) {
    struct stat info;
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  // Nothing but the file is left in its directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Whatever happened to a file, a read either gives the window as written or
// nothing; a rewrite makes it good again.
TEST_F(TileCacheFiles, DamagedOrForeignFilesAreMissesAndGetRewritten) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const fs::path file = file_for("a.tif", kBox);
  auto flip = [](std::size_t from_end) {
    return [from_end](std::vector<std::uint8_t>& b) { b[b.size() - from_end] ^= 0x10; };
  };
  // The same window stored for another link, and another window (one cell to
  // the east) for another box: both with good checksums of their own.
  Raster<double> east = window();
  east.transform.origin_x += 10;
  const BBox east_box{kBox.min_x + 10, kBox.min_y, kBox.max_x + 10, kBox.max_y};
  cache->write("other.tif", kBox, window(), kVersion);
  cache->write("a.tif", east_box, east, kVersion);
  const auto other_link = testing::read_file(file_for("other.tif", kBox));
  const auto other_box = testing::read_file(file_for("a.tif", east_box));
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"cut in half", [](auto& b) { b.resize(b.size() / 2); }},
      {"cut by one byte", [](auto& b) { b.pop_back(); }},
      {"no checksum (an old entry)", [](auto& b) { b.resize(b.size() - 16); }},
      {"no remote version (an entry of the layout before)",
       [](auto& b) {
         // The GeoTIFF (less the ETag, its size and the length, 12 bytes, the
         // marker and the checksum), then the earlier marker and a checksum.
         b.resize(b.size() - kVersion.etag.size() - 12 - 16);
         const std::uint8_t earlier[] = {'v', 'e', 'l', 'm', 'o', 'r', 'a', 2, 0, 0, 0, 0, 0, 0, 0, 0};
         b.insert(b.end(), std::begin(earlier), std::end(earlier));
       }},
      {"flipped checksum bit", flip(1)},
      {"another length of the remote file", flip(17)},
      {"another ETag of the remote file", flip(30)},
      {"flipped bit in the middle", [](auto& b) { b[b.size() / 2] ^= 0x10; }},
      {"not a TIFF", [](auto& b) { b.assign({'n', 'o', 't'}); }},
      {"the window of another link", [&](auto& b) { b = other_link; }},
      {"the window of another box", [&](auto& b) { b = other_box; }},
  };
  for (const Case& c : cases) {
    cache->write("a.tif", kBox, window(), kVersion);
    ASSERT_TRUE(cache->read("a.tif", kBox)) << c.name;
    auto bytes = testing::read_file(file);
    c.damage(bytes);
    testing::write_file(file, bytes);
    EXPECT_FALSE(cache->read("a.tif", kBox)) << c.name;
  }
  cache->write("a.tif", kBox, window(), kVersion);
  const auto back = cache->read("a.tif", kBox);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->raster.data(2, 3), 2.5);
  // A rotated grid would not come back as written: it is not stored at all.
  Raster<double> rotated = window();
  rotated.transform.row_rotation = 0.5;
  cache->write("rotated.tif", kBox, rotated, kVersion);
  EXPECT_FALSE(fs::exists(file_for("rotated.tif", kBox)));
}

TEST(TileCacheWindow, AStoredRasterMustBeTheWindowOfItsBox) {
  const Raster<double> r{Grid<double>::filled(3, 4, 1.0),
                         GeoTransform{500000, 10, 0, 4000000, 0, -10}, std::nullopt, std::nullopt};
  struct Case {
    BBox box;
    bool window;
    const char* why;
  };
  const Case cases[] = {
      {{500000, 3999970, 500040, 4000000}, true, "on the cell edges"},
      {{500009.9, 3999970.1, 500030.1, 3999999.9}, true, "inside the first and last cells"},
      {{499000, 3999000, 501000, 4001000}, true, "beyond the raster: the image ended there"},
      {{500012, 3999970, 500040, 4000000}, false, "starts a cell later: one column too many"},
      {{500000, 3999970, 500028, 4000000}, false, "ends a cell earlier"},
      {{500000, 3999982, 500040, 4000000}, false, "one row too many"},
      {{510000, 3999970, 510040, 4000000}, false, "another place"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_window_of(r, c.box), c.window) << c.why;
  Raster<double> rotated = r;
  rotated.transform.col_rotation = 1.0;
  EXPECT_FALSE(is_window_of(rotated, cases[0].box));
}

TEST_F(TileCacheFiles, LinksAreNeverFollowed) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const BBox box = kBox;
  const fs::path file = file_for("a.tif", box);
  fs::create_directories(file.parent_path());
  // A link planted at the final name: not read, and replaced (not written through).
  const fs::path victim = root_ / "victim.tif";
  { std::ofstream(victim) << "keep"; }
  TileDiskCache::open(root_)->write("b.tif", box, window(), kVersion);
  fs::copy_file(file_for("b.tif", box), victim, fs::copy_options::overwrite_existing);
  fs::create_symlink(victim, file);
  EXPECT_FALSE(cache->read("a.tif", box));
  cache->write("a.tif", box, window(), kVersion);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_TRUE(cache->read("a.tif", box));
  // A linked directory inside the cache is refused for reads and writes.
  const BBox other{5, 6, 7, 8};
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path top = root_ / "velmora" / "cog" / cache_relative_path("c.tif", other).parent_path().parent_path().filename();
  fs::remove_all(top);
  fs::create_directory_symlink(elsewhere, top);
  cache->write("c.tif", other, window(), kVersion);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(cache->read("c.tif", other));
}

// A writer killed between its temporary file and the rename leaves the file
// behind; the next write into that folder removes it, and nothing else.
TEST_F(TileCacheFiles, WritingRemovesTheTemporariesOfDeadWritersOnly) {
  auto cache = TileDiskCache::open(root_);
  ASSERT_TRUE(cache);
  const fs::path folder = file_for("a.tif", kBox).parent_path();
  cache->write("a.tif", kBox, window(), kVersion);
  // A writer that dies right after making its temporary file.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const std::string name = temporary_name("0123456789ab.tif");
    ::close(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  const std::string dead = std::to_string(writer), alive = std::to_string(::getppid());
  // Its file, under whatever counter the fork inherited.
  fs::path killed;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("0123456789ab." + dead + ".")) killed = entry;
  ASSERT_TRUE(fs::exists(killed));

  const std::vector<std::string> removed = {"fedcba987654." + dead + ".17.tmp"};
  const std::vector<std::string> kept = {
      "0123456789ab." + alive + ".0.tmp",  // a living writer's
      "0123456789ab." + std::to_string(::getpid()) + ".5.tmp",  // this process's own
      "0123456789ab." + dead + ".tmp",       // not our pattern: no counter
      "0123456789ab." + dead + ".0.tmp.bak",
      "0123456789ab." + dead + ".0.tif",
      "notes." + dead + ".0.tmp",            // a stem we never write
      "0123456789AB." + dead + ".0.tmp",
      "0123456789ab.0.0.tmp",                // pid 0 names a process group
      "0123456789ab.-1.0.tmp",
      "0123456789ab.99999999999." + dead + ".tmp",
      "0123456789ab." + dead + ".x.tmp",
  };
  for (const auto& name : removed) std::ofstream(folder / name) << "x";
  for (const auto& name : kept) std::ofstream(folder / name) << "x";
  // Named like a dead writer's file, but no regular file.
  const fs::path directory = folder / ("abcdef012345." + dead + ".1.tmp");
  const fs::path link = folder / ("abcdef012345." + dead + ".2.tmp");
  fs::create_directory(directory);
  fs::create_symlink(folder / kept.front(), link);

  cache->write("a.tif", kBox, window(), kVersion);
  EXPECT_FALSE(fs::exists(killed));
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(cache->read("a.tif", kBox));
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
