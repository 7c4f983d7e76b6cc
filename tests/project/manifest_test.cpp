/*
 * Checks how a Manifest passes between memory, TOML text and disk. Parsing and serializing are
 * compared against whole records and exact text, which fixes key order, quoting and the omission
 * of defaults. Tests with bad input compare the full error chain and, where files are involved,
 * check that the folder is left as it was. File tests create HermeticHome first and then use
 * relative names, so a leftover temporary file shows up in a listing of the working folder. The
 * rest covers the lock held during an edit and the replacement of a file on save.
 */
#include "project/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kRequired =
    "input_dir = \"images\"\n"
    "out_dir = \"build\"\n"
    "font_name = \"Demo\"\n"
    "glyph_size = 64\n"
    "threshold = 64\n"
    "codepoint_start = \"U+100000\"\n";

// The record that kRequired has to parse to, so the two must be changed together. Fields not set
// here keep their defaults; project_id stays unset, which is not the same as empty.
Manifest required_only() {
  Manifest m;
  m.input_dir = "images";
  m.out_dir = "build";
  m.font_name = "Demo";
  m.glyph_size = 64;
  m.threshold = 64;
  m.codepoint_start = "U+100000";
  return m;
}

// Every file in a folder with its bytes, to show that nothing changed.
using Snapshot = std::vector<std::pair<std::string, std::string>>;
Snapshot snapshot(const fs::path& dir) {
  Snapshot out;
  // Looks at direct entries only, without going down into subfolders.
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.emplace_back(entry.path().filename().string(), read_file(entry.path()));
  }
  // A directory iterator gives entries in no fixed order, so two snapshots could differ without a
  // change unless they are sorted.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Manifest, RequiredKeysAloneReadAsEmptyRecordAndWriteBackAsSixLines) {
  testing::HermeticHome home;
  write_file("tallowick.toml", kRequired);
  const Result<Manifest> m = load_manifest("tallowick.toml");
  ASSERT_OK(m);
  EXPECT_EQ(*m, required_only());

  ASSERT_TRUE(save_manifest("tallowick.toml", *m).has_value());
  // Equal bytes mean that the writer added no empty table and no key for a field left at its
  // default.
  EXPECT_EQ(read_file("tallowick.toml"), kRequired);

  // An id that is set adds exactly one line after the required keys, before any table.
  Manifest with_id = *m;
  with_id.project_id = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(save_manifest("tallowick.toml", with_id).has_value());
  EXPECT_EQ(read_file("tallowick.toml"),
            std::string(kRequired) + "project_id = \"0123456789abcdef0123456789abcdef\"\n");
  EXPECT_EQ(snapshot("."), (Snapshot{{"tallowick.toml", read_file("tallowick.toml")}}))
      << "no temporary file is left behind";
}

// The record behind kFullText; a change in one needs the same change in the other. Its values lead
// the writer through its different forms: keys with and without quotes, default and non-default
// bleeds, and frame lists with two, one and no entries.
Manifest full_manifest() {
  Manifest m = required_only();
  // Set but empty, so the key must still be written; an unset id would leave the line out.
  m.project_id = "";
  m.threshold_overrides = {{"a.png", 10}, {"sub/b.png", 200}};
  m.invert_overrides = {{"a.png", true}, {"plain_key", false}};
  // Weak across and off down are a composition's defaults, so this entry is written with rows and
  // cols only.
  m.compositions["big.png"] = {2, 3, BleedLevel::Weak, BleedLevel::Off};
  // The key contains dots and has to be quoted in the table header; bare, it would be split into
  // nested tables. Both bleeds differ from the defaults, so both are written.
  m.compositions["sub/grid.v2.png"] = {1, 4, BleedLevel::Strong, BleedLevel::Weak};
  AnimationDef walk;
  walk.name = "walk \"fast\"";
  walk.type = AnimationType::Standard;
  walk.fps = 12;
  walk.frames = {"walk/1.png", "walk/2.png"};
  AnimationDef tiles;
  tiles.name = "tiles";
  tiles.type = AnimationType::Grid;
  tiles.fps = 30;
  tiles.frames = {"t.png"};
  tiles.rows = 2;
  tiles.cols = 2;
  // The same two values that a composition leaves out are written for an animation, because here a
  // bleed is either set or missing, and a set one has to be kept.
  tiles.horizontal_bleed = BleedLevel::Weak;
  tiles.vertical_bleed = BleedLevel::Off;
  // Written as two nested tables. The three numbers are brightness, contrast and gamma_percent, in
  // that order, and the negative one checks that the sign survives.
  tiles.grayscale_processing = AnimationImportProcessingOptions{true, {-5, 7, 150}};
  // No type is set, yet the text has type = "standard", so this also fixes the default type.
  AnimationDef empty;
  empty.name = "empty";
  empty.fps = 1;
  m.animations = {walk, tiles, empty};
  return m;
}

// Two frames are spread over lines with a comma after the last one, while one or none stay on a
// single line. The plain keys come before the first header because TOML assigns any key after a
// header to that table. For the same reason each animation's grayscale tables follow its own keys
// and precede the next animation.
constexpr std::string_view kFullText = R"(input_dir = "images"
out_dir = "build"
font_name = "Demo"
glyph_size = 64
threshold = 64
codepoint_start = "U+100000"
project_id = ""

[threshold_overrides]
"a.png" = 10
"sub/b.png" = 200

[invert_overrides]
"a.png" = true
plain_key = false

[compositions."big.png"]
rows = 2
cols = 3

[compositions."sub/grid.v2.png"]
rows = 1
cols = 4
horizontal_bleed = "strong"
vertical_bleed = "weak"

[[animations]]
name = "walk \"fast\""
type = "standard"
fps = 12
frames = [
    "walk/1.png",
    "walk/2.png",
]

[[animations]]
name = "tiles"
type = "grid"
fps = 30
frames = ["t.png"]
rows = 2
cols = 2
horizontal_bleed = "weak"
vertical_bleed = "off"

[animations.grayscale_processing]
grayscale_enabled = true

[animations.grayscale_processing.grayscale]
brightness = -5
contrast = 7
gamma_percent = 150

[[animations]]
name = "empty"
type = "standard"
fps = 1
frames = []
)";

TEST(Manifest, PrettyFormIsExactAndReadsBack) {
  const Result<std::string> text = serialize_manifest(full_manifest());
  ASSERT_TRUE(text.has_value());
  // The exact text and the reading back are both needed: a round trip alone would miss a change of
  // layout, and the text alone would miss a mistake in the reader.
  EXPECT_EQ(*text, kFullText);
  const Result<Manifest> back = parse_manifest(*text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, full_manifest());
}

TEST(Manifest, StringsWithSpecialCharactersSurviveARoundTrip) {
  Manifest m = required_only();
  // Mixes a tab, quotes, a backslash, two control characters, a line break and non-ASCII letters.
  // Only the round trip is checked, not which escape the writer chooses for each.
  m.font_name = "tab\there \"quoted\" back\\slash \x01 \x7f new\nline ünï";
  // TOML allows an empty key only in quotes, so the writer may not print it bare.
  m.threshold_overrides[""] = 1;
  m.threshold_overrides["key with space"] = 2;
  m.compositions["a\"b"] = {1, 1, BleedLevel::Off, BleedLevel::Strong};
  const Result<std::string> text = serialize_manifest(m);
  ASSERT_TRUE(text.has_value());
  const Result<Manifest> back = parse_manifest(*text);
  ASSERT_TRUE(back.has_value()) << back.error().full_text() << "\n" << *text;
  EXPECT_EQ(*back, m);
}

TEST(Manifest, LooseReadingRules) {
  struct Case {
    std::string name;
    std::string extra;
    Manifest expected;
    // What must follow the six required lines after saving. It often differs from extra, because
    // loading and saving turns old spellings into the current one and drops defaults.
    std::string saved_extra;
  };
  // Both bleed cases must read as this record: true stands for weak and false for off. Entry a
  // equals the defaults, so its bleeds vanish on saving; b is the opposite on both sides, so both
  // are written, as texts.
  Manifest bleeds = required_only();
  bleeds.compositions["a"] = {1, 2, BleedLevel::Weak, BleedLevel::Off};
  bleeds.compositions["b"] = {3, 4, BleedLevel::Off, BleedLevel::Weak};
  // The reader accepts zero rows and the writer keeps them. The rule that both sides are above
  // zero is applied when a grid is configured, not when a file is read.
  Manifest zero_rows = required_only();
  zero_rows.compositions["z"] = {0, 1, BleedLevel::Weak, BleedLevel::Off};
  Manifest empty_id = required_only();
  empty_id.project_id = "";
  Manifest anim = required_only();
  AnimationDef a;
  a.name = "a";
  a.fps = 5;
  a.frames = {};
  a.horizontal_bleed = BleedLevel::Weak;
  anim.animations = {a};
  const std::vector<Case> cases = {
      {"legacy boolean bleeds",
       "[compositions.a]\nrows = 1\ncols = 2\nhorizontal_bleed = true\nvertical_bleed = false\n"
       "[compositions.b]\nrows = 3\ncols = 4\nhorizontal_bleed = false\nvertical_bleed = true\n",
       bleeds,
       "\n[compositions.a]\nrows = 1\ncols = 2\n\n[compositions.b]\nrows = 3\ncols = 4\n"
       "horizontal_bleed = \"off\"\nvertical_bleed = \"weak\"\n"},
      {"default bleeds written as texts are dropped",
       "[compositions.a]\nrows = 1\ncols = 2\nhorizontal_bleed = \"weak\"\nvertical_bleed = "
       "\"off\"\n[compositions.b]\nrows = 3\ncols = 4\nhorizontal_bleed = \"off\"\n"
       "vertical_bleed = \"weak\"\n",
       bleeds,
       "\n[compositions.a]\nrows = 1\ncols = 2\n\n[compositions.b]\nrows = 3\ncols = 4\n"
       "horizontal_bleed = \"off\"\nvertical_bleed = \"weak\"\n"},
      {"zero rows read", "[compositions.z]\nrows = 0\ncols = 1\n", zero_rows,
       "\n[compositions.z]\nrows = 0\ncols = 1\n"},
      {"empty animations array", "animations = []\n", required_only(), ""},
      {"empty project id", "project_id = \"\"\n", empty_id, "project_id = \"\"\n"},
      {"unknown keys are dropped",
       "extra = 1\n[[animations]]\nname = \"a\"\ntype = \"standard\"\nfps = 5\nframes = []\n"
       "horizontal_bleed = \"weak\"\nmystery = \"x\"\n[animations.more]\nz = 1\n",
       anim,
       "\n[[animations]]\nname = \"a\"\ntype = \"standard\"\nfps = 5\nframes = []\n"
       "horizontal_bleed = \"weak\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra text goes directly after the root keys, so a root key in it, such as animations =
    // [], has to stand before the first table header.
    const Result<Manifest> m = parse_manifest(std::string(kRequired) + c.extra);
    ASSERT_OK(m);
    EXPECT_EQ(*m, c.expected);
    EXPECT_EQ(serialize_manifest(*m).value(), std::string(kRequired) + c.saved_extra);
  }
}

// The position block of a reader error.
std::string at(int line, int column, std::string_view text, std::string_view message) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  // The caret gets column - 1 blanks before it. For column 13 in "threshold = 256" that is twelve,
  // which puts it under the 2. The column must be at least 1, since a negative count would turn
  // into a huge string size.
  return "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n" +
         gutter + " |\n" + number + " | " + std::string(text) + "\n" + gutter + " | " +
         std::string(column - 1, ' ') + "^\n" + std::string(message);
}

TEST(Manifest, MalformedManifestsNameThePlaceAndChangeNothing) {
  struct Case {
    std::string name;
    std::string text;
    std::string cause;
  };
  const std::string root_required = std::string(kRequired);
  const std::string anim_head =
      root_required + "[[animations]]\nname = \"a\"\ntype = \"standard\"\nfps = 5\nframes = []\n";
  const std::vector<Case> cases = {
      {"empty file", "", at(1, 1, "", "missing field `input_dir`")},
      {"missing font_name", "input_dir = \"i\"\nout_dir = \"o\"\nglyph_size = 1\n",
       at(1, 1, "input_dir = \"i\"", "missing field `font_name`")},
      {"syntax error", root_required + "threshold_overrides = {\n",
       at(7, 24, "threshold_overrides = {",
          "Error while parsing inline table: expected key or closing '}', saw '\\n'")},
      {"duplicate key", root_required + "threshold = 5\n",
       at(7, 13, "threshold = 5",
          "Error while parsing key-value pair: cannot redefine existing integer 'threshold'")},
      {"threshold 256",
       "input_dir = \"i\"\nout_dir = \"o\"\nfont_name = \"f\"\nglyph_size = 1\nthreshold = 256\n",
       at(5, 13, "threshold = 256", "invalid value: integer `256`, expected u8")},
      {"glyph_size -1", "input_dir = \"i\"\nout_dir = \"o\"\nfont_name = \"f\"\nglyph_size = -1\n",
       at(4, 14, "glyph_size = -1", "invalid value: integer `-1`, expected u32")},
      {"glyph_size float",
       "input_dir = \"i\"\nout_dir = \"o\"\nfont_name = \"f\"\nglyph_size = 1.5\n",
       at(4, 14, "glyph_size = 1.5", "invalid type: floating point `1.5`, expected u32")},
      {"font_name integer", "input_dir = \"i\"\nout_dir = \"o\"\nfont_name = 3\n",
       at(3, 13, "font_name = 3", "invalid type: integer `3`, expected a string")},
      {"override out of range", root_required + "[threshold_overrides]\n\"a.png\" = 300\n",
       at(8, 11, "\"a.png\" = 300", "invalid value: integer `300`, expected u8")},
      {"invert override not boolean", root_required + "[invert_overrides]\na = \"yes\"\n",
       at(8, 5, "a = \"yes\"", "invalid type: string \"yes\", expected a boolean")},
      {"composition not a table", root_required + "compositions = { a = 3 }\n",
       at(7, 22, "compositions = { a = 3 }",
          "invalid type: integer `3`, expected struct CompositionDef")},
      {"composition missing cols", root_required + "[compositions.a]\nrows = 1\n",
       at(7, 1, "[compositions.a]", "missing field `cols`")},
      {"composition negative rows", root_required + "[compositions.a]\nrows = -2\ncols = 1\n",
       at(8, 8, "rows = -2", "invalid value: integer `-2`, expected u64")},
      {"composition bleed integer",
       root_required + "[compositions.a]\nrows = 1\ncols = 1\nhorizontal_bleed = 1\n",
       at(10, 20, "horizontal_bleed = 1",
          "data did not match any variant of untagged enum LegacyBleedLevel")},
      {"composition bleed capital",
       root_required + "[compositions.a]\nrows = 1\ncols = 1\nvertical_bleed = \"Weak\"\n",
       at(10, 18, "vertical_bleed = \"Weak\"",
          "data did not match any variant of untagged enum LegacyBleedLevel")},
      {"animation type capital", root_required + "[[animations]]\nname = \"a\"\ntype = \"Grid\"\n",
       at(9, 8, "type = \"Grid\"", "unknown variant `Grid`, expected `standard` or `grid`")},
      {"animation missing frames",
       root_required + "[[animations]]\nname = \"a\"\ntype = \"grid\"\nfps = 3\n",
       at(7, 1, "[[animations]]", "missing field `frames`")},
      {"animation fps 256",
       root_required + "[[animations]]\nname = \"a\"\ntype = \"grid\"\nfps = 256\n",
       at(10, 7, "fps = 256", "invalid value: integer `256`, expected u8")},
      {"animation bleed boolean", anim_head + "horizontal_bleed = true\n",
       at(12, 20, "horizontal_bleed = true",
          "invalid type: boolean `true`, expected enum BleedLevel")},
      {"animation bleed unknown", anim_head + "vertical_bleed = \"soft\"\n",
       at(12, 18, "vertical_bleed = \"soft\"",
          "unknown variant `soft`, expected one of `off`, `weak`, `strong`")},
      {"frame not a string", anim_head.substr(0, anim_head.size() - 3) + "[1]\n",
       at(11, 11, "frames = [1]", "invalid type: integer `1`, expected a string")},
      {"animations not a list", root_required + "animations = 1\n",
       at(7, 14, "animations = 1", "invalid type: integer `1`, expected a sequence")},
      {"grayscale brightness out of range",
       anim_head + "[animations.grayscale_processing]\ngrayscale_enabled = true\n"
                   "[animations.grayscale_processing.grayscale]\nbrightness = 40000\n"
                   "contrast = 0\ngamma_percent = 100\n",
       at(15, 14, "brightness = 40000", "invalid value: integer `40000`, expected i16")},
      {"grayscale not a table",
       anim_head + "[animations.grayscale_processing]\ngrayscale_enabled = true\ngrayscale = 1\n",
       at(14, 13, "grayscale = 1",
          "invalid type: integer `1`, expected struct AnimationGrayscaleOptions")},
      {"gamma negative",
       anim_head + "[animations.grayscale_processing]\ngrayscale_enabled = true\n"
                   "grayscale = { brightness = 0, contrast = 0, gamma_percent = -1 }\n",
       at(14, 61, "grayscale = { brightness = 0, contrast = 0, gamma_percent = -1 }",
          "invalid value: integer `-1`, expected u16")},
  };
  testing::HermeticHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("tallowick.toml", c.text);
    // Taken after the bad text is written, so the later comparison shows that a failed load
    // neither repaired nor replaced the file and left nothing beside it.
    const auto before = snapshot(".");
    const Result<Manifest> m = load_manifest("tallowick.toml");
    ASSERT_FALSE(m.has_value());
    // The outer message names the file as it was passed in and the inner one gives the place, so
    // the path is not repeated in the position block.
    EXPECT_EQ(m.error().chain(),
              (std::vector<std::string>{"failed to parse tallowick.toml", c.cause}));
    EXPECT_EQ(snapshot("."), before);
  }
}

// The reader descends once per level; a small file with one very deep key must
// not exhaust the stack, and discovery reads every manifest nearby.
TEST(Manifest, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  const std::string message = "keys, tables and arrays nest deeper than the limit of 128 levels";
  // One k plus 127 times ".k" is exactly 128 levels, the deepest key that must still be accepted.
  std::string at_limit = "k";
  for (int i = 1; i < 128; ++i) at_limit += ".k";
  // Goes on from the accepted key up to 50000 levels, far past the point where the check has to
  // stop.
  std::string deep = at_limit;
  for (int i = 128; i < 50000; ++i) deep += ".k";
  struct Case {
    std::string name;
    std::string line;
    int column;
  };
  // The columns mark the first level past the limit. In the dotted key, k number n is at column 2n
  // - 1, so number 129 is at 257, and a bracket in front moves it to 258. An array of tables
  // counts as one more level, so it is refused at k number 128, at 2 + 255 = 257. In the nested
  // arrays the key a is the first level, so bracket number 128 is one too many, at 4 + 128 = 132.
  const std::vector<Case> cases = {
      {"table header", "[" + deep + "]", 258},
      {"array-of-tables header", "[[" + deep + "]]", 257},
      {"dotted key", deep + " = 1", 257},
      {"nested arrays", "a = " + std::string(50000, '[') + std::string(50000, ']'), 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Manifest> m = parse_manifest(std::string(kRequired) + c.line + "\n");
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().full_text(), at(7, c.column, c.line, message));
  }
  // A header with 128 levels loads without error; its unknown key is simply dropped.
  const Result<Manifest> fine = parse_manifest(std::string(kRequired) + "[" + at_limit + "]\n");
  ASSERT_OK(fine);
}

// Every read-modify-write holds the manifest's lock from load to save; another
// edit waits for it, and a failed edit writes nothing.
TEST(Manifest, EditsHoldTheManifestLockFromLoadToSave) {
  testing::HermeticHome home;
  write_file("demo/tallowick.toml", std::string(kRequired));
  const fs::path manifest = "demo/tallowick.toml";
  EXPECT_EQ(manifest_lock_path(manifest), fs::path("demo/.tallowick-manifest.lock"));
  // A bare file name has no folder part, so the lock path gets "./" and still lies beside the
  // manifest.
  EXPECT_EQ(manifest_lock_path("tallowick.toml"), fs::path("./.tallowick-manifest.lock"));
  {
    // Held until the end of this block. The edits after the block depend on that release, or they
    // would time out as well.
    auto held = lock_manifest(manifest);
    ASSERT_OK(held);
    // Stands in for the real clock while the block lasts, so the edit can reach its timeout
    // without the test waiting that long.
    testing::InstantWaitClock fake;
    ScopedClock scoped(fake.make());
    auto edited = edit_manifest(manifest, [](Manifest& m) -> Status {
      m.font_name = "Changed";
      return {};
    });
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().full_text(),
              "timed out waiting for manifest lock: demo/.tallowick-manifest.lock");
    // The kind lets a caller tell a lock timeout from other failures without reading the message.
    EXPECT_EQ(edited.error().kind(), ErrorKind::LockTimeout);
  }
  // The callback changes the record before it fails, so an unchanged file proves that the save is
  // skipped and not merely that nothing was edited.
  auto failed = edit_manifest(manifest, [](Manifest& m) -> Status {
    m.font_name = "Changed";
    return fail("no");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_file(manifest), std::string(kRequired));
  // A callback may also return a value, which is handed to the caller once the edit has succeeded.
  // That this edit gets the lock shows that the failed one gave it back.
  auto edited = edit_manifest(manifest, [](Manifest& m) -> Result<int> {
    m.font_name = "Changed";
    return 7;
  });
  ASSERT_OK(edited);
  EXPECT_EQ(*edited, 7);
  EXPECT_EQ(load_manifest(manifest)->font_name, "Changed");
}

TEST(Manifest, UnreadableFilesFailToRead) {
  testing::HermeticHome home;
  struct Case {
    std::string name;
    std::string file;
    std::string bytes;
    std::string cause;
  };
  // A folder under the requested name can be found but not read as a file, which gives error 21
  // instead of error 2.
  fs::create_directory("folder.toml");
  // The byte C3 announces a two-byte character, but 28 cannot continue it. The 13 characters of
  // font_name = " come before it, so the error is at column 14. C0 AF is a longer encoding of a
  // slash than needed, which UTF-8 forbids, so it fails at its first byte.
  const std::vector<Case> cases = {
      {"missing file", "missing.toml", "", "No such file or directory (os error 2)"},
      {"a folder", "folder.toml", "", "Is a directory (os error 21)"},
      {"invalid UTF-8", "bad.toml", "input_dir = \"i\"\nfont_name = \"\xC3\x28\"\n",
       "invalid UTF-8 at line 2, column 14"},
      {"overlong encoding", "overlong.toml", "\xC0\xAF", "invalid UTF-8 at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without bytes must not be written: the missing file has to stay missing, and
    // folder.toml is already a folder.
    if (!c.bytes.empty()) write_file(c.file, c.bytes);
    const auto before = snapshot(".");
    const Result<Manifest> m = load_manifest(c.file);
    ASSERT_FALSE(m.has_value());
    // Bad UTF-8 is reported as a failure to read, not to parse, so the encoding is checked before
    // the TOML reader sees the text.
    EXPECT_EQ(m.error().chain(), (std::vector<std::string>{"failed to read " + c.file, c.cause}));
    EXPECT_EQ(snapshot("."), before);
  }
}

TEST(Manifest, UnwritableValuesFailToSerializeAndWriteNothing) {
  testing::HermeticHome home;
  write_file("tallowick.toml", kRequired);
  struct Case {
    std::string name;
    Manifest manifest;
    std::string cause;
  };
  Manifest rows = required_only();
  // This is 2 to the power of 63, one more than a signed 64-bit integer can hold. The field can
  // store it, but the TOML integer cannot.
  rows.compositions["a"] = {9223372036854775808ull, 1, BleedLevel::Weak, BleedLevel::Off};
  Manifest cols = required_only();
  AnimationDef a;
  // The largest unsigned 64-bit value, placed in an animation to show that the range check is not
  // limited to compositions.
  a.cols = 18446744073709551615ull;
  cols.animations = {a};
  Manifest text = required_only();
  // The byte FF never occurs in UTF-8. The three letters before it take positions 0 to 2, so the
  // error names byte 3, counted from zero.
  text.invert_overrides["bad\xff"] = true;
  const std::vector<Case> cases = {
      {"composition rows", rows,
       "integer 9223372036854775808 is out of the range of TOML integers"},
      {"animation cols", cols, "integer 18446744073709551615 is out of the range of TOML integers"},
      {"key not UTF-8", text, "text is not valid UTF-8 at byte 3: \"bad\\xFF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status s = save_manifest("tallowick.toml", c.manifest);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().chain(),
              (std::vector<std::string>{"failed to serialize manifest", c.cause}));
    // The earlier file is still there with its old bytes and nothing is beside it, so a record
    // that cannot be serialized never reaches the disk.
    EXPECT_EQ(snapshot("."), (Snapshot{{"tallowick.toml", std::string(kRequired)}}));
  }
  // The other side of the limit: 2 to the power of 63 minus 1 must be written and read back
  // unchanged.
  Manifest largest = required_only();
  largest.compositions["a"] = {9223372036854775807ull, 1, BleedLevel::Weak, BleedLevel::Off};
  EXPECT_TRUE(save_manifest("tallowick.toml", largest).has_value());
  EXPECT_EQ(load_manifest("tallowick.toml").value(), largest);
}

TEST(Manifest, SaveReplacesTheFileWholeThroughARename) {
  testing::HermeticHome home;
  fs::create_directory("p");
  write_file("p/tallowick.toml", "old text that is much longer than the new one ........\n");
  // Replacing by rename puts a new file in place, and that file would come with its own mode. The
  // old mode has to be carried over, so 0640 is expected again after the save.
  fs::permissions("p/tallowick.toml", fs::perms(0640));
  ASSERT_TRUE(save_manifest("p/tallowick.toml", required_only()).has_value());
  EXPECT_EQ(read_file("p/tallowick.toml"), kRequired);
  EXPECT_EQ(fs::status("p/tallowick.toml").permissions(), fs::perms(0640));
  // One entry means that the temporary file was renamed and not left beside the manifest.
  EXPECT_EQ(snapshot("p").size(), 1u);

  // A manifest reached through a link is updated where the link points.
  fs::create_symlink("p/tallowick.toml", "link.toml");
  Manifest changed = required_only();
  changed.font_name = "Changed";
  // A rename onto the link's own path would turn the link into a regular file and leave the real
  // manifest old. The two checks below cover both halves: the link remains, and its target has the
  // new text.
  ASSERT_TRUE(save_manifest("link.toml", changed).has_value());
  EXPECT_TRUE(fs::is_symlink("link.toml"));
  EXPECT_EQ(load_manifest("p/tallowick.toml").value(), changed);

  // A bare file name is written in the working folder.
  ASSERT_TRUE(save_manifest("tallowick.toml", changed).has_value());
  EXPECT_EQ(load_manifest("tallowick.toml").value(), changed);
}

TEST(Manifest, WriteFailureNamesThePath) {
  testing::HermeticHome home;
  // Saving does not create missing folders; it fails and names the complete path it was given.
  const Status s = save_manifest("no/such/folder/tallowick.toml", required_only());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().chain(),
            (std::vector<std::string>{"failed to write no/such/folder/tallowick.toml",
                                      "No such file or directory (os error 2)"}));
}

TEST(Manifest, FailedReplacementLeavesNoTemporaryFile) {
  testing::HermeticHome home;
  // A folder that is not empty occupies the manifest's place, so a file cannot be renamed onto it.
  // This tests the failure at the last step.
  fs::create_directories("p/tallowick.toml/inside");
  const Status s = save_manifest("p/tallowick.toml", required_only());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().chain(), (std::vector<std::string>{"failed to write p/tallowick.toml",
                                                         "Is a directory (os error 21)"}));
  // The only entry left in p is the folder itself, so the temporary file is removed after the
  // failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator("p"), fs::directory_iterator()), 1);
  // The folder in the way keeps its contents; saving must not clear the place for itself.
  EXPECT_TRUE(fs::is_directory("p/tallowick.toml/inside"));
}

TEST(Manifest, EnumerationTexts) {
  // The texts used in files are lower case and parsing is strict about that. The display form
  // "Grid" is for showing only: given to the parser, it yields no value, and neither does "Off".
  EXPECT_EQ(animation_type_text(AnimationType::Standard), "standard");
  EXPECT_EQ(animation_type_text(AnimationType::Grid), "grid");
  EXPECT_EQ(animation_type_display_text(AnimationType::Grid), "Grid");
  EXPECT_EQ(parse_animation_type("Grid"), std::nullopt);
  EXPECT_EQ(parse_bleed_level("strong"), BleedLevel::Strong);
  EXPECT_EQ(parse_bleed_level("Off"), std::nullopt);
  EXPECT_EQ(bleed_level_text(BleedLevel::Off), "off");
}

}  // namespace
}  // namespace tallowick
