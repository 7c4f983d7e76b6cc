#include "platform/placed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/dropped_inodes.h"
#include "support/fuse_mount.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// A placed file is removed only while the folder at its path is the folder it
// was placed in and the name there still holds that file, unchanged; a link
// is never followed. Whatever else stands there now stays.
TEST(PlacedFile, IsRemovedOnlyWhileItIsStillTheVeryFilePlaced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> meanwhile;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, true},
      {"in a sub-folder, nothing changed", {}, true},
      {"rewritten in place",
       [](const fs::path& root) { testing::write_file(root / "images/star.png", "another"); },
       false},
      {"replaced by another file",
       [](const fs::path& root) {
         fs::remove(root / "images/star.png");
         testing::write_file(root / "images/star.png", "placed");
       },
       false},
      {"replaced by a link to itself",
       [](const fs::path& root) {
         fs::rename(root / "images/star.png", root / "kept.png");
         fs::create_symlink(root / "kept.png", root / "images/star.png");
       },
       false},
      {"its folder replaced by another holding the same file",
       [](const fs::path& root) {
         fs::rename(root / "images", root / "old");
         fs::create_directories(root / "images");
         fs::create_hard_link(root / "old/star.png", root / "images/star.png");
       },
       false},
      {"gone", [](const fs::path& root) { fs::remove(root / "images/star.png"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const std::string relative =
        std::string(c.what).starts_with("in a sub-folder") ? "sub/star.png" : "star.png";
    testing::write_file(root.path() / "images" / relative, "placed");
    Result<PlacedFile> placed = identify_placed_file(root.path() / "images", relative);
    ASSERT_OK(placed);
    if (c.meanwhile) c.meanwhile(root.path());
    const bool was_there = fs::exists(fs::symlink_status(root.path() / "images" / relative));
    Result<bool> removed = remove_placed_file(*placed);
    ASSERT_OK(removed);
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(fs::exists(fs::symlink_status(root.path() / "images" / relative)),
              was_there && !c.removed);
  }
}

// On exFAT through FUSE the same unchanged file comes back with another inode
// number once the kernel has forgotten it (and its folder too, unless held):
// the file placed is then known by its size, time and content, its folder by
// its path leading to the folder held since; whatever else stands there stays.
TEST(PlacedFile, WhereInodeNumbersAreMadeUpTheVeryFileIsKnownByWhatLasts) {
  testing::FuseTempFolder exfat(testing::FuseKind::Exfat);
  if (exfat.skip_reason()) GTEST_SKIP() << *exfat.skip_reason();
  if (auto why = testing::cannot_drop_kernel_caches()) GTEST_SKIP() << *why;
  // Gives the file the modification time `time` (both times set: exfat-fuse
  // leaves a time as it was when the other one is left alone).
  auto set_time = [](const fs::path& file, const struct timespec& time) {
    const struct timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const struct timespec& placed_at)> meanwhile;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, true},
      {"in a sub-folder, nothing changed", {}, true},
      {"rewritten in place with as many bytes, its time put back",
       [&](const fs::path& root, const struct timespec& placed_at) {
         testing::write_file(root / "images/star.png", "PLACED");
         set_time(root / "images/star.png", placed_at);
       },
       false},
      {"touched",
       [&](const fs::path& root, const struct timespec& placed_at) {
         set_time(root / "images/star.png", {placed_at.tv_sec + 2, placed_at.tv_nsec});
       },
       false},
      {"its folder replaced by another holding a copy of the same time",
       [&](const fs::path& root, const struct timespec& placed_at) {
         fs::rename(root / "images", root / "old");
         fs::create_directories(root / "images");
         fs::copy_file(root / "old/star.png", root / "images/star.png");
         set_time(root / "images/star.png", placed_at);
       },
       false},
      {"its folder removed and made again holding a copy of the same time",
       [&](const fs::path& root, const struct timespec& placed_at) {
         const std::string bytes = testing::read_file(root / "images/star.png");
         fs::remove_all(root / "images");
         testing::write_file(root / "images/star.png", bytes);
         set_time(root / "images/star.png", placed_at);
       },
       false},
      {"gone",
       [](const fs::path& root, const struct timespec&) { fs::remove(root / "images/star.png"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const std::string relative =
        std::string(c.what).starts_with("in a sub-folder") ? "sub/star.png" : "star.png";
    const fs::path file = root.path() / "images" / relative;
    testing::write_file(file, "placed");
    Result<PlacedFile> placed = identify_placed_file(root.path() / "images", relative);
    ASSERT_OK(placed);
    // The number it was placed with is gone before anything else happens.
    ASSERT_TRUE(testing::renumber_by_dropping_caches(file));
    struct stat facts {};
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    if (c.meanwhile) c.meanwhile(root.path(), facts.st_mtim);
    const bool was_there = fs::exists(file);
    if (was_there) {
      ASSERT_EQ(::stat(file.c_str(), &facts), 0);
      // Only the touch changes its time.
      EXPECT_EQ(facts.st_mtim.tv_sec == placed->identity.modified_seconds,
                std::string("touched") != c.what);
    }
    Result<bool> removed = remove_placed_file(*placed);
    ASSERT_OK(removed);
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(fs::exists(file), was_there && !c.removed);
  }
}

TEST(PlacedFile, OnlyAPlainRelativeNameOfARegularFileIsRecorded) {
  using namespace std::string_literals;
  testing::TempDir root;
  testing::write_file(root.path() / "images/a.png", "a");
  testing::write_file(root.path() / "outside.png", "o");
  fs::create_symlink(root.path() / "outside.png", root.path() / "images/link.png");
  fs::create_symlink(root.path(), root.path() / "images/up");
  testing::write_file(root.path() / "images/sub/b.png", "b");
  fs::create_directories(root.path() / "images/folder.png");
  for (const std::string& relative :
       {""s, "../outside.png"s, "/abs.png"s, "./a.png"s, "link.png"s, "up/outside.png"s,
        "gone.png"s, "sub/../../outside.png"s, "sub//b.png"s, "x\0/../a.png"s, "folder.png"s}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(identify_placed_file(root.path() / "images", relative).has_value());
  }
  EXPECT_TRUE(identify_placed_file(root.path() / "images", "a.png").has_value());
  EXPECT_TRUE(identify_placed_file(root.path() / "images", "sub/b.png").has_value());
}

}  // namespace
}  // namespace tallowick
