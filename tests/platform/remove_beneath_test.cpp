/*
 * Runs remove_regular_file_beneath with a table of keys against one small tree and checks that a
 * file goes only when its key leads there through real folders below the given one. The cases
 * share the tree and run in order, so an earlier removal affects a later key.
 */
#include "platform/remove_beneath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(RemoveRegularFileBeneath, RemovesOnlyPlainFilesReachedWithoutALink) {
  testing::TempDir root;
  const fs::path images = root / "images";
  const fs::path outside = root / "outside";
  fs::create_directories(images / "sub");
  fs::create_directories(outside);
  testing::write_file(images / "a.png", "a");
  testing::write_file(images / "sub/b.png", "b");
  testing::write_file(outside / "c.png", "c");
  testing::write_file(root / "d.png", "d");
  fs::create_symlink(outside, images / "via");
  fs::create_symlink(outside / "c.png", images / "c.png");
  fs::create_directories(images / "folder.png");

  struct Case {
    std::string key;
    bool removed;
  };
  // The suffix s keeps the text after the NUL in the key; a plain literal would be cut to "x".
  const std::vector<Case> cases = {
      {"a.png", true},
      {"sub/b.png", true},
      {"a.png", false},  // already gone
      {"via/c.png", false},
      {"c.png", false},
      {"../d.png", false},
      {"sub/../../d.png", false},
      {(root / "d.png").string(), false},
      {"folder.png", false},
      {"", false},
      {"x\0/../../d.png"s, false},
      {"./a.png", false},
      {"sub//b.png", false},
      {"missing/x.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Result<bool> removed = remove_regular_file_beneath(images, fs::path(c.key));
    // A refused or missing key is not an error: the result is ok and holds false.
    ASSERT_OK(removed);
    EXPECT_EQ(*removed, c.removed);
  }
  EXPECT_FALSE(fs::exists(images / "a.png"));
  EXPECT_FALSE(fs::exists(images / "sub/b.png"));
  // Returning false is not enough, so the link targets and outside files are checked too.
  EXPECT_EQ(testing::read_file(outside / "c.png"), "c");
  EXPECT_EQ(testing::read_file(root / "d.png"), "d");
  EXPECT_TRUE(fs::is_symlink(images / "c.png"));
  EXPECT_TRUE(fs::is_directory(images / "folder.png"));
}

}  // namespace
}  // namespace tallowick
