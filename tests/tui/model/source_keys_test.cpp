/*
 * Checks how source keys are ordered, how a free duplicate name is found, how a source is copied
 * under that name, and how a file name is cut out of a key. The duplicate tests work on real
 * temporary folders: next_duplicate_path scans a folder for the largest number in use, and
 * duplicate_selected_source copies an app's source into the images folder under the next free
 * name. Results that can fail are asserted before their value or error is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tui/glyph_entry_fixtures.h"
#include "tui/model/glyphs.h"
#include "tui/model/source_keys.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::plain_entry;
using testing::read_file;
using testing::write_file;

// Turns an ordering into a word, so that a failed check prints something readable. The words are C
// strings, which is why callers compare them with EXPECT_STREQ, by content and not by address.
const char* order_text(std::strong_ordering o) {
  if (o < 0) return "less";
  if (o > 0) return "greater";
  return "equal";
}

TEST(SourceKeyOrder, NaturalCaseInsensitiveOrderOfFileNames) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // In f1x against f01 the numbers are equal, so the shorter run of zeros puts f1x first and the x
  // is never reached. The byte 0xC3 is 195 unsigned and sorts after z, 122; as a signed char it
  // would be negative and sort before it. The 30-digit numbers fit no 64-bit integer.
  const std::vector<Case> cases = {
      {"frame2.png", "frame10.png", std::strong_ordering::less},
      {"img7", "img07", std::strong_ordering::less},
      {"img07", "img007", std::strong_ordering::less},
      {"Cat.png", "cat.png", std::strong_ordering::equal},
      // Only the file names count, whatever the folders.
      {"a/B10.png", "c/b9.png", std::strong_ordering::greater},
      {"z\\b2.png", "a/b10.png", std::strong_ordering::less},
      {"f0", "f00", std::strong_ordering::less},
      // Equal numbers with different runs of zeros decide there and then.
      {"f1x", "f01", std::strong_ordering::less},
      {"f01", "f1x", std::strong_ordering::greater},
      // Digits sort before letters; bytes compare unsigned.
      {"a1", "aa", std::strong_ordering::less},
      {"a\xC3\xA9", "az", std::strong_ordering::greater},
      {"ab", "abc", std::strong_ordering::less},
      // Numbers of any length.
      {"n123456789012345678901234567890", "n99", std::strong_ordering::greater},
      {"n123456789012345678901234567890", "n123456789012345678901234567891",
       std::strong_ordering::less},
      // A key without a usable last component compares whole.
      {"b/..", "a", std::strong_ordering::greater},
      {"", "a", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_STREQ(order_text(compare_glyph_source_keys(c.a, c.b)), order_text(c.expected));
    // Swapping the arguments must swap less and greater and leave equal alone, which is what 0 <=>
    // result yields.
    EXPECT_STREQ(order_text(compare_glyph_source_keys(c.b, c.a)),
                 order_text(0 <=> compare_glyph_source_keys(c.a, c.b)));
  }
}

TEST(SourceKeyOrder, StableSortKeepsEqualNamesInTheirOrder) {
  std::vector<std::string> keys = {"b/frame10.png", "x/Frame2.png", "a/frame10.png", "frame1.png",
                                   "y/frame2.png"};
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    // Equal names give false in both directions, so b/frame10.png stays ahead of a/frame10.png as
    // in the input; the folders do not break the tie.
    return compare_glyph_source_keys(a, b) < 0;
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"frame1.png", "x/Frame2.png", "y/frame2.png",
                                            "b/frame10.png", "a/frame10.png"}));
}

TEST(DuplicatePath, NextNumberAfterTheLargestDuplicateWithTheSameExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    const char* file_name;
    const char* expected;
  };
  // The stem loses its trailing numbers one after another: cat-2-3 becomes cat, cat-4.png supplies
  // the largest number, and the result is cat-5.png. Numbers have to fit 32 bits: 4294967296 is
  // one too many, so cat-2.png decides and cat-3.png follows.
  const std::vector<Case> cases = {
      {"first duplicate", {"cat.png"}, "cat.png", "cat-1.png"},
      {"after the largest", {"cat.png", "cat-1.png", "cat-7.png"}, "cat.png", "cat-8.png"},
      {"from a duplicate", {"cat.png", "cat-1.png", "cat-7.png"}, "cat-1.png", "cat-8.png"},
      {"numbered suffixes are cut repeatedly",
       {"cat-2-3.png", "cat-4.png"},
       "cat-2-3.png",
       "cat-5.png"},
      {"a plus sign is read", {"cat-+4.png"}, "cat.png", "cat-5.png"},
      {"other extensions are ignored", {"icon", "icon-3.png"}, "icon", "icon-1"},
      {"letter case of extensions counts", {"cat-9.PNG"}, "cat.png", "cat-1.png"},
      {"a stem that would vanish is kept", {"-5.png"}, "-5.png", "-5-1.png"},
      {"a dot file is all stem", {}, ".png", ".png-1"},
      {"a stem that is not UTF-8 is glyph", {"glyph-2.png"}, "\xFF\xFE.png", "glyph-3.png"},
      {"too large to read is skipped", {"cat-4294967296.png", "cat-2.png"}, "cat.png", "cat-3.png"},
      {"the largest 32-bit number is usable",
       {"cat-4294967294.png"},
       "cat.png",
       "cat-4294967295.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const std::string& name : c.present) write_file(dir / name, "x");
    // Counting this folder would turn the first case's cat-1.png into cat-51.png.
    fs::create_directory(dir / "cat-50.png");  // folders are not duplicates
    auto path = next_duplicate_path(dir.path(), c.file_name);
    ASSERT_TRUE(path) << path.error().full_text();
    EXPECT_EQ(*path, dir / c.expected);
  }
}

TEST(DuplicatePath, FailsWhenNoNumberIsLeftOrTheFolderCannotBeListed) {
  testing::TempDir dir;
  // The largest 32-bit number is taken, so there is no next one.
  write_file(dir / "cat-4294967295.png", "x");
  auto full = next_duplicate_path(dir.path(), "cat.png");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().full_text(), "no free duplicate name for cat.png");

  auto missing = next_duplicate_path(dir / "missing", "cat.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to scan " + (dir / "missing").string());
  EXPECT_EQ(missing.error().chain().size(), 2u);
}

// Gives each test a fresh home with one real source in a subfolder of the images folder, so a copy
// that lands beside its source can be told from one in the images folder itself. other.png has to
// stay the first entry, as one test changes entry 0 and then asks for that key.
class DuplicateSource : public ::testing::Test {
 protected:
  DuplicateSource() {
    app_.config.input_dir = home_.work() / "p/images";
    fs::create_directories(app_.config.input_dir / "sub");
    write_file(images() / "sub/cat.png", "cat bytes");
    GlyphEntry entry = plain_entry("sub/cat.png");
    entry.source_path = images() / "sub/cat.png";
    app_.glyph_entries = {plain_entry("other.png"), entry};
  }
  fs::path images() const { return app_.config.input_dir; }

  HermeticHome home_;
  TuiApp app_;
};

TEST_F(DuplicateSource, CopiesIntoTheImagesFolderUnderTheNextName) {
  auto key = duplicate_selected_source(app_, "sub/cat.png");
  ASSERT_TRUE(key) << key.error().full_text();
  EXPECT_EQ(*key, "cat-1.png");
  EXPECT_EQ(read_file(images() / "cat-1.png"), "cat bytes");

  // The first copy now lies in the folder, so the scan finds number 1 and the same source gets
  // number 2.
  key = duplicate_selected_source(app_, "sub/cat.png");
  ASSERT_TRUE(key) << key.error().full_text();
  EXPECT_EQ(*key, "cat-2.png");
}

TEST_F(DuplicateSource, NeverReplacesWhatHoldsTheChosenName) {
  // A dangling link and a folder are not counted as duplicates, yet they hold
  // their names: the copy moves on instead of writing through or over them.
  fs::create_symlink(home_.root() / "elsewhere.png", images() / "cat-1.png");
  // The scan counts neither the link nor this folder, so the first name tried is cat-1.png, then
  // cat-2.png, and cat-3.png is the first one free.
  fs::create_directory(images() / "cat-2.png");
  auto key = duplicate_selected_source(app_, "sub/cat.png");
  ASSERT_TRUE(key) << key.error().full_text();
  EXPECT_EQ(*key, "cat-3.png");
  // fs::exists follows links, so this shows that nothing was written to the link's target;
  // is_symlink looks at the link itself.
  EXPECT_FALSE(fs::exists(home_.root() / "elsewhere.png"));
  EXPECT_TRUE(fs::is_symlink(images() / "cat-1.png"));
  EXPECT_EQ(read_file(images() / "cat-3.png"), "cat bytes");
}

TEST_F(DuplicateSource, FailsWhenEveryNumberIsTaken) {
  // This file makes 4294967295 the next number, the link holds that name, and no larger 32-bit
  // number is left to move on to.
  write_file(images() / "cat-4294967294.png", "x");
  fs::create_symlink(home_.root() / "elsewhere.png", images() / "cat-4294967295.png");
  auto key = duplicate_selected_source(app_, "sub/cat.png");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().full_text(), "no free duplicate name for cat.png");
}

TEST_F(DuplicateSource, ReportsMissingEntriesPathsAndSources) {
  auto unknown = duplicate_selected_source(app_, "nope.png");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full_text(), "unable to locate source path for nope.png");

  // A root path has no file name part, so there is nothing to build a duplicate name from.
  app_.glyph_entries[0].source_path = "/";
  auto nameless = duplicate_selected_source(app_, "other.png");
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().full_text(), "invalid source file path for other.png");

  // The entry still names the deleted file, so the failure comes at the copy, after cat-1.png was
  // chosen. That is why the message gives both paths, and no empty cat-1.png may be left behind.
  fs::remove(images() / "sub/cat.png");
  auto gone = duplicate_selected_source(app_, "sub/cat.png");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "failed to duplicate source " +
                                        (images() / "sub/cat.png").string() + " -> " +
                                        (images() / "cat-1.png").string());
  EXPECT_FALSE(fs::exists(images() / "cat-1.png"));
}

// Trailing separators and "." parts are dropped, so "a/./" gives "a". Where the last part is ".."
// or no name remains, the key comes back whole.
TEST(SourceFileName, TakesTheLastComponentOfEitherSeparator) {
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"frames/walk/0001.png", "0001.png"},
      {"logo.png", "logo.png"},
      {"", ""},
      {"art\\icons\\star.svg", "star.svg"},
      {"mixed/dir\\a b.png", "a b.png"},
      {"folder/", "folder"},
      {"a/./", "a"},
      {"up/..", "up/.."},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(source_file_name(c.key), c.expected);
  }
}

}  // namespace
}  // namespace tallowick
