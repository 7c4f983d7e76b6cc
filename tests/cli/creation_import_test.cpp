/*
 * Checks the helpers that bring pictures into a project, along with the path and shell-quoting
 * helpers beside them. The sort key, override, grid, quoting and path tests pass plain values and
 * compare results. The two import tests work on real files: each makes its own HermeticHome,
 * writes inputs under its work folder, and then checks both the returned keys or error and what is
 * left on disk.
 */
#include "cli/creation_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/handlers.h"
#include "cli/paths.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;

TEST(NaturalSortKey, PadsDigitRunsAndLowersAscii) {
  EXPECT_EQ(natural_sort_key("Walk10.png").text, "walk0000000010.png");
  // Eleven nines do not fit the ten-digit padding; such a run is expected to become zero, not to
  // be cut short or widen the key.
  EXPECT_EQ(natural_sort_key("x99999999999").text, "x0000000000");
  EXPECT_EQ(natural_sort_key("É1").text, "É0000000001");
  std::vector<std::string> names{"f10.png", "a01.png", "f9.png", "a1.png", "f1.png"};
  // a01.png and a1.png both pad to a0000000001.png, and a01.png comes first in the input. A stable
  // sort on the text alone would leave it first, so the expected order also needs the key's
  // comparison to break that tie.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return natural_sort_key(a) < natural_sort_key(b);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"a1.png", "a01.png", "f1.png", "f9.png", "f10.png"}));
}

TEST(SourceOverrides, SetClearAndInvert) {
  Manifest m;
  m.threshold_overrides["k"] = 10;
  m.invert_overrides["k"] = true;
  // An absent invert argument leaves the stored flag alone, while the clear flag removes the
  // threshold.
  apply_source_overrides(m, "k", std::nullopt, true, std::nullopt);
  EXPECT_FALSE(m.threshold_overrides.contains("k"));
  EXPECT_TRUE(m.invert_overrides.at("k"));
  // Passing false for invert erases the entry instead of storing false.
  apply_source_overrides(m, "k", 70, false, false);
  EXPECT_EQ(m.threshold_overrides.at("k"), 70);
  EXPECT_FALSE(m.invert_overrides.contains("k"));
  apply_source_overrides(m, "j", std::nullopt, false, true);
  EXPECT_TRUE(m.invert_overrides.at("j"));
}

TEST(GridDimensions, BothAboveZero) {
  EXPECT_TRUE(check_grid_dimensions(1, 1));
  for (auto [r, c] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}, {0, 0}}) {
    auto checked = check_grid_dimensions(r, c);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().full_text(), "rows and cols must be > 0");
  }
}

TEST(StaticImport, NeverOverwritesAndNumbersClashes) {
  HermeticHome home;
  const fs::path images = home.work() / "p/images";
  fs::create_directories(images);
  testing::write_file(images / "logo.png", "old");
  testing::write_file(images / "logo-2.png", "old2");
  // fs::exists follows links and reports false for this one, so a name check built on it would
  // take logo-3.png as free and could write through to nowhere.png. The import must skip to
  // logo-4.png.
  fs::create_symlink(home.root() / "nowhere.png", images / "logo-3.png");  // dangling link
  testing::write_file(home.work() / "logo.png", "new");
  testing::write_file(home.work() / "plain", "x");
  auto keys = import_static_source(images, {home.work() / "logo.png"}, {});
  ASSERT_TRUE(keys) << keys.error().full_text();
  EXPECT_EQ(*keys, (std::vector<std::string>{"logo-4.png"}));
  EXPECT_EQ(testing::read_file(images / "logo.png"), "old");
  EXPECT_EQ(testing::read_file(images / "logo-4.png"), "new");
  EXPECT_FALSE(fs::exists(home.root() / "nowhere.png"));
}

TEST(StaticImport, RefusesWhatItCannotImport) {
  HermeticHome home;
  const fs::path images = home.work() / "images";
  testing::write_file(home.work() / "a.png", "a");
  testing::write_file(home.work() / "notes.txt", "t");
  fs::create_directories(home.work() / "dir.png");
  struct Case {
    fs::path input;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {home.work() / "dir.png", "input is not a file: " + (home.work() / "dir.png").string()},
           {home.work() / "missing.png",
            "input is not a file: " + (home.work() / "missing.png").string()},
           {home.work() / "notes.txt",
            "unsupported image type: " + (home.work() / "notes.txt").string()},
       }) {
    SCOPED_TRACE(c.input.string());
    // The good input goes first, so the failure comes after a copy has already been made.
    auto keys = import_static_source(images, {home.work() / "a.png", c.input}, {});
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().full_text(), c.error);
  }
  EXPECT_TRUE(fs::exists(images / "a.png"));  // earlier inputs stay imported
}

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(shell_quote_path("/usr/local/bin/tallowick"), "/usr/local/bin/tallowick");
  EXPECT_EQ(shell_quote_path("/home/a b/tallowick"), "'/home/a b/tallowick'");
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added, and the string reopened.
  EXPECT_EQ(shell_quote_path("/x/it's$HOME"), "'/x/it'\\''s$HOME'");
}

TEST(Paths, RelativeAndSlashForms) {
  EXPECT_EQ(forward_slash_path("art\\icons"), "art/icons");
  EXPECT_EQ(relative_slash_path("/w", "/w/a/b.png"), "a/b.png");
  EXPECT_EQ(relative_slash_path("/w", "/w"), "");
  EXPECT_EQ(relative_slash_path("/w", "/x/y"), "/x/y");
  EXPECT_EQ(relative_slash_path("/w/", "/w/a"), "a");
  // The match goes by whole path components, not by leading characters.
  EXPECT_FALSE(path_starts_with("/work2/a", "/work"));
  // The byte 0xFF is never valid UTF-8, so it is shown as U+FFFD.
  EXPECT_EQ(display_path(fs::path("a\xff")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tallowick
