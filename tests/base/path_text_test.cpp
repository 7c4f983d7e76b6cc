/*
 * Checks slash conversion, paths relative to a base, and the display of undecodable bytes.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(Paths, RelativeAndSlashForms) {
  EXPECT_EQ(forward_slash_path("art\\icons"), "art/icons");
  EXPECT_EQ(relative_slash_path("/w", "/w/a/b.png"), "a/b.png");
  EXPECT_EQ(relative_slash_path("/w", "/w"), "");
  // A path outside the base comes back whole.
  EXPECT_EQ(relative_slash_path("/w", "/x/y"), "/x/y");
  EXPECT_EQ(relative_slash_path("/w/", "/w/a"), "a");
  // Whole components are compared, so a shared prefix of characters is not enough.
  EXPECT_FALSE(path_starts_with("/work2/a", "/work"));
  EXPECT_EQ(display_path(fs::path("a\xff")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tallowick
