#include "platform/no_replace_rename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(RenameNoReplace, MovesFilesFoldersAndLinksToFreeNames) {
  testing::TempDir root;
  testing::write_file(root / "a.ttf", "font");
  fs::create_directories(root / "project/images");
  testing::write_file(root / "project/images/x.png", "x");
  fs::create_symlink("nowhere", root / "dangling");

  ASSERT_OK(rename_no_replace(root / "a.ttf", root / "b.ttf"));
  ASSERT_OK(rename_no_replace(root / "project", root / "renamed"));
  ASSERT_OK(rename_no_replace(root / "dangling", root / "moved-link"));

  EXPECT_EQ(testing::entry_names(root.path()),
            (std::vector<std::string>{"b.ttf", "moved-link", "renamed"}));
  EXPECT_EQ(testing::read_file(root / "b.ttf"), "font");
  EXPECT_EQ(testing::read_file(root / "renamed/images/x.png"), "x");
  // The link itself moved; it was not followed.
  EXPECT_EQ(fs::read_symlink(root / "moved-link"), "nowhere");
}

TEST(RenameNoReplace, RefusesEveryKindOfTakenNameAndMovesNothing) {
  struct Case {
    std::string name;
    bool from_is_folder;
    std::string taken_by;  // "file", "folder", "empty folder", "dangling link"
  };
  const std::vector<Case> cases = {
      {"file onto a file", false, "file"},
      {"file onto an empty folder", false, "empty folder"},
      {"file onto a dangling link", false, "dangling link"},
      {"folder onto an empty folder", true, "empty folder"},
      {"folder onto a folder", true, "folder"},
      {"folder onto a file", true, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path from = root / "from";
    const fs::path to = root / "to";
    if (c.from_is_folder) {
      fs::create_directories(from);
      testing::write_file(from / "inside", "moving");
    } else {
      testing::write_file(from, "moving");
    }
    if (c.taken_by == "file") {
      testing::write_file(to, "kept");
    } else if (c.taken_by == "empty folder") {
      fs::create_directories(to);
    } else if (c.taken_by == "folder") {
      fs::create_directories(to);
      testing::write_file(to / "kept", "kept");
    } else {
      fs::create_symlink("nowhere", to);
    }

    const Result<bool> taken = rename_unless_taken(from, to);
    ASSERT_OK(taken);
    EXPECT_FALSE(*taken);
    Status moved = rename_no_replace(from, to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "File exists (os error 17)");
    EXPECT_TRUE(fs::exists(c.from_is_folder ? from / "inside" : from));
    if (c.taken_by == "file") {
      EXPECT_EQ(testing::read_file(to), "kept");
    } else if (c.taken_by == "folder") {
      EXPECT_EQ(testing::read_file(to / "kept"), "kept");
    } else if (c.taken_by == "empty folder") {
      EXPECT_TRUE(fs::is_empty(to));
    } else {
      EXPECT_TRUE(fs::is_symlink(to));
    }
  }
}

TEST(RenameNoReplace, AMissingSourceIsTheSystemsError) {
  testing::TempDir root;
  Status moved = rename_no_replace(root / "missing", root / "to");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "to")));
}

}  // namespace
}  // namespace tallowick
