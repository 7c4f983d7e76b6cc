/*
 * Checks how a manifest and its glyph map become animation snapshots, and how tile keys and
 * snapshot JSON are parsed. The collection tests write both files into a temporary project folder,
 * pass the manifest path to collect_animation_snapshots and compare names, thresholds and frame
 * text. The collector returns a plain list, so an unusable input shows up as an empty list or as
 * placeholder text in a frame. The remaining tests touch no files: they hand key strings to the
 * key parser, or JSON values to the readers and the type writer.
 */
#include "install/animation_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;

// Top-level settings placed before each manifest tail. The threshold of 128 applies to images
// without an override, and out_dir matches the build folder where Project puts the glyph map.
const std::string kHead =
    "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"Icons\"\nglyph_size = 16\n"
    "threshold = 128\ncodepoint_start = \"U+F0000\"\n";

// A project folder with a manifest and, when given, a glyph map.
struct Project {
  // Must stay above manifest: members are initialized in declaration order, and the manifest path
  // is built from home.work().
  testing::HermeticHome home;
  fs::path manifest = home.work() / "demo/tallowick.toml";

  // An empty glyph_map writes no file, but it does not delete one left by an earlier call either.
  void write(const std::string& manifest_tail, const std::string& glyph_map = "") {
    testing::write_file(manifest, kHead + manifest_tail);
    if (!glyph_map.empty())
      testing::write_file(home.work() / "demo/build/glyph-map.json", glyph_map);
  }
};

// Builds glyph map text from pairs of source file and code point. Each entry gets the same glyph
// name, so lookups in these tests can only depend on source_file. Strings go in unescaped and must
// hold no quotes or backslashes.
std::string map_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ",";
    text += "{\"glyph_name\": \"g\", \"source_file\": \"" + entries[i].first +
            "\", \"codepoint\": \"" + entries[i].second + "\"}";
  }
  return text + "]\n";
}

// UTF-8 bytes of the code points in the names. U+F0010 ends in the six bits 010000, and 0x80 +
// 0x10 gives the last byte 0x90.
const std::string kF0001 = "\xF3\xB0\x80\x81";
const std::string kF0010 = "\xF3\xB0\x80\x90";
const std::string kF0011 = "\xF3\xB0\x80\x91";

TEST(AnimationSnapshots, EmptyWhenNothingCanBeRead) {
  Project p;
  const std::string anim =
      "[[animations]]\nname = \"a\"\ntype = \"standard\"\nfps = 5\nframes = [\"a.png\"]\n";
  struct Case {
    std::string label, tail, map;
  };
  // Each case spoils one input and leaves the other usable. The broken manifest repeats the
  // threshold key already set in kHead, which TOML forbids; the entry case lacks glyph_name and
  // codepoint.
  std::vector<Case> cases = {
      {"no animations", "", map_of({{"a.png", "U+F0001"}})},
      {"no glyph map", anim, ""},
      {"text after the array", anim, map_of({{"a.png", "U+F0001"}}) + "x"},
      {"not an array of entries", anim, "[{\"source_file\": \"a.png\"}]"},
      {"broken manifest", "threshold = 1\n", map_of({{"a.png", "U+F0001"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, the glyph map written by the first case would still be there for the "no glyph
    // map" case.
    fs::remove_all(p.home.work() / "demo");
    p.write(c.tail, c.map);
    EXPECT_TRUE(collect_animation_snapshots(p.manifest).empty());
  }
}

// Thresholds are compared over the frames of one animation. "mixed" uses a.png at 128 and b.png at
// 100, so it is variable; "same" has 100 for both frames, so it gets a uniform value; "none" has
// no frames and gets neither.
TEST(AnimationSnapshots, StandardFramesAndThresholds) {
  Project p;
  p.write(
      "[threshold_overrides]\n\"b.png\" = 100\n\"c.png\" = 100\n"
      "[[animations]]\nname = \"mixed\"\ntype = \"standard\"\nfps = 5\n"
      "frames = [\"a.png\", \"b.png\", \"a.png\"]\n"
      "[[animations]]\nname = \"same\"\ntype = \"standard\"\nfps = 6\n"
      "frames = [\"b.png\", \"c.png#compose:1x2:0:0\"]\n"
      "[animations.grayscale_processing]\ngrayscale_enabled = true\n"
      "[animations.grayscale_processing.grayscale]\nbrightness = 3\ncontrast = -4\n"
      "gamma_percent = 90\n"
      "[[animations]]\nname = \"none\"\ntype = \"standard\"\nfps = 7\nframes = []\n",
      map_of({{"a.png", "U+F0001"}, {"b.png", "not a code point"}}));

  auto snapshots = collect_animation_snapshots(p.manifest);

  ASSERT_EQ(snapshots.size(), 3u);
  InstalledAnimationSnapshot mixed;
  mixed.name = "mixed";
  mixed.fps = 5;
  mixed.variable_threshold = true;
  // b.png is in the map, but its code point cannot be read, so it gets the same placeholder as an
  // absent file. A frame listed twice yields two blocks.
  mixed.frame_blocks = {kF0001, "[missing:b.png]", kF0001};
  EXPECT_EQ(snapshots[0], mixed);
  InstalledAnimationSnapshot same;
  same.name = "same";
  same.fps = 6;
  same.grayscale_processing = AnimationImportProcessingOptions{true, {3, -4, 90}};
  // The override for c.png also covers "c.png#compose:1x2:0:0", because the threshold is looked up
  // by the source part of the key.
  same.uniform_threshold = 100;
  same.frame_blocks = {"[missing:b.png]", "[missing:c.png#compose:1x2:0:0]"};
  EXPECT_EQ(snapshots[1], same);
  InstalledAnimationSnapshot none;
  none.name = "none";
  none.fps = 7;
  EXPECT_EQ(snapshots[2], none);
}

// A grid cell is two tiles wide, so rows = 2 and cols = 1 looks up keys of the form
// 2x2:row:column. Tiles in a row are joined directly and rows are separated by a newline.
TEST(AnimationSnapshots, GridBlocks) {
  Project p;
  p.write(
      "[[animations]]\nname = \"g\"\ntype = \"grid\"\nfps = 5\nframes = [\"f.png\"]\n"
      "rows = 2\ncols = 1\n"
      "[[animations]]\nname = \"plain\"\ntype = \"grid\"\nfps = 5\nframes = [\"f.png\"]\n"
      "[[animations]]\nname = \"zero rows\"\ntype = \"grid\"\nfps = 5\nframes = [\"f.png\"]\n"
      "rows = 0\ncols = 4\n"
      "[[animations]]\nname = \"zero cols\"\ntype = \"grid\"\nfps = 5\nframes = [\"f.png\"]\n"
      "rows = 3\ncols = 0\n",
      map_of({{"f.png#compose:2x2:0:0", "U+F0010"},
              {"f.png#compose:2x2:0:1", "U+F0011"},
              {"f.png#compose:2x2:1:1", "zz"},
              {"f.png#compose:1x2:0:1", "U+F0001"}}));

  auto snapshots = collect_animation_snapshots(p.manifest);

  ASSERT_EQ(snapshots.size(), 4u);
  // Row 0 finds both tiles. In row 1 the first tile is absent and the second has the unreadable
  // code point "zz", and each becomes one space so that the columns stay aligned.
  EXPECT_EQ(snapshots[0].frame_blocks, std::vector<std::string>{kF0010 + kF0011 + "\n  "});
  EXPECT_EQ(snapshots[0].uniform_threshold, std::optional<uint8_t>(128));
  // Without rows and cols the grid is 1 by 1, hence the 1x2 keys: tile 0:0 is absent and tile 0:1
  // is U+F0001.
  EXPECT_EQ(snapshots[1].frame_blocks, std::vector<std::string>{" " + kF0001});
  EXPECT_EQ(snapshots[2].frame_blocks, std::vector<std::string>{""});
  // Three rows without tiles still give the two newlines between them, while zero rows give an
  // empty block.
  EXPECT_EQ(snapshots[3].frame_blocks, std::vector<std::string>{"\n\n"});
}

// Tile keys match by their parsed numbers, not their spelling: "02x4:+1:3" means 2x4, row 1,
// column 3, which two map entries share. The q.png entry also matches by numbers, but its code
// point is unreadable, so the frame stays missing.
TEST(AnimationSnapshots, StandardFrameFindsItsTileByParts) {
  Project p;
  p.write(
      "[[animations]]\nname = \"t\"\ntype = \"standard\"\nfps = 5\n"
      "frames = [\"s.png#compose:02x4:+1:3\", \"s.png#compose:2x4:9:9\", "
      "\"q.png#compose:1x2:0:1\"]\n",
      map_of({{"s.png#compose:2x4:1:3", "U+F0010"},
              {"s.png#compose:2x04:1:3", "U+F0011"},
              {"q.png#compose:1x2:0:01", "zz"}}));

  auto snapshots = collect_animation_snapshots(p.manifest);

  ASSERT_EQ(snapshots.size(), 1u);
  // "s.png#compose:2x04:1:3" sorts before "s.png#compose:2x4:1:3", so it wins.
  EXPECT_EQ(snapshots[0].frame_blocks,
            (std::vector<std::string>{kF0011, "[missing:s.png#compose:2x4:9:9]",
                                      "[missing:q.png#compose:1x2:0:1]"}));
}

// Multiplying the sizes of "huge" would overflow 64 bits. "tall" has no tiles at all, yet its
// newlines alone would exhaust memory, so rows must be bounded too. Frames that do not fit keep an
// empty block, so the block count still equals the frame count.
TEST(AnimationSnapshots, HostileGridSizesStayCheap) {
  Project p;
  std::string frames = "frames = [";
  for (int i = 0; i < 200; ++i) frames += "\"f.png\", ";
  frames += "]\n";
  p.write("[[animations]]\nname = \"huge\"\ntype = \"grid\"\nfps = 5\n" + frames +
              "rows = 9223372036854775807\ncols = 9223372036854775807\n"
              "[[animations]]\nname = \"tall\"\ntype = \"grid\"\nfps = 5\n" +
              frames +
              "rows = 9223372036854775807\ncols = 0\n"
              "[[animations]]\nname = \"many\"\ntype = \"grid\"\nfps = 5\n" +
              frames + "rows = 100\ncols = 100\n",
          map_of({{"f.png#compose:1x2:0:0", "U+F0010"}}));

  auto snapshots = collect_animation_snapshots(p.manifest);

  ASSERT_EQ(snapshots.size(), 3u);
  EXPECT_EQ(snapshots[0].frame_blocks, std::vector<std::string>(200, ""));
  EXPECT_EQ(snapshots[1].frame_blocks, std::vector<std::string>(200, ""));
  // 20000 tiles per frame: the install's budget covers the first 13 frames.
  ASSERT_EQ(snapshots[2].frame_blocks.size(), 200u);
  // 100 rows of 200 tiles make 20000 tiles. None is in the map, so each is a one-byte space, and
  // 99 newlines separate the rows.
  EXPECT_EQ(snapshots[2].frame_blocks[12].size(), 20000u + 99u);
  EXPECT_EQ(snapshots[2].frame_blocks[13], "");
}

// A leading plus, leading zeros and an empty source are accepted, and a third size or position is
// ignored. Signs without digits, minus signs, blanks, an uppercase X and a second marker are
// refused. The largest accepted number is 2^64 - 1; one more is refused. The position is not
// checked against the size, as the last case shows with column 0 of zero columns.
TEST(ComposeTileKey, Parsing) {
  struct Case {
    std::string key;
    std::optional<ComposeTileKey> expected;
  };
  std::vector<Case> cases = {
      {"s.png#compose:2x4:1:3", ComposeTileKey{"s.png", 2, 4, 1, 3}},
      {"s.png#compose:2x4x9:1:3:7", ComposeTileKey{"s.png", 2, 4, 1, 3}},
      {"#compose:+02x4:0:0", ComposeTileKey{"", 2, 4, 0, 0}},
      {"a#compose:1x1:0:0#compose:2x2:1:1", std::nullopt},
      {"s.png#compose:2x4:1", std::nullopt},
      {"s.png#compose:2:1:3", std::nullopt},
      {"s.png#compose:2x4", std::nullopt},
      {"s.png#compose:-1x4:0:0", std::nullopt},
      {"s.png#compose:+x4:0:0", std::nullopt},
      {"s.png#compose:18446744073709551616x4:0:0", std::nullopt},
      {"s.png", std::nullopt},
      {"a.png#compose:2x4:1:3", ComposeTileKey{"a.png", 2, 4, 1, 3}},
      {"#compose:2x4:0:0", ComposeTileKey{"", 2, 4, 0, 0}},
      {"a.png#compose:2x4x9:1:3:7", ComposeTileKey{"a.png", 2, 4, 1, 3}},
      {"a.png#compose:2x4:1", std::nullopt},
      {"a.png#compose:24:1:3", std::nullopt},
      {"k#compose:+2x04:0:1", ComposeTileKey{"k", 2, 4, 0, 1}},
      {"k#compose:2x4: 0:1", std::nullopt},
      {"k#compose:2x4:0:1 ", std::nullopt},
      {"k#compose:2X4:0:1", std::nullopt},
      {"k#compose:2x4:0:", std::nullopt},
      {"dir/k#compose:18446744073709551615x0:0:0", ComposeTileKey{"dir/k", UINT64_MAX, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(parse_compose_tile_key(c.key), c.expected);
  }
  // The source ends at the first marker; cutting at the last one would leave
  // "a.png#compose:1x2:0:0". A key without a marker is returned whole.
  EXPECT_EQ(compose_key_source("a.png#compose:1x2:0:0#compose:x"), "a.png");
  EXPECT_EQ(compose_key_source("a.png"), "a.png");
}

TEST(SnapshotJson, TypeMemberInPrettyForm) {
  nlohmann::ordered_json level3 = nlohmann::ordered_json::object();
  level3["name"] = "n";
  serialize_animation_type(level3, "type", AnimationType::Grid);
  // Two outer objects put the members of level3 at the third level, so dump(2) indents them by six
  // spaces. The ordered type keeps "type" after "name".
  nlohmann::ordered_json outer = {{"a", {{"b", level3}}}};
  EXPECT_NE(outer.dump(2).find("\"n\",\n      \"type\": \"grid\""), std::string::npos);
}

TEST(SnapshotJson, Readers) {
  struct Case {
    std::string label, json, error_start;  // empty error: both readers succeed
    // Looked at only when an error is expected. It is true for missing frame_blocks, which the
    // record reader accepts and the snapshot reader refuses.
    bool record_reads = false;
  };
  // An array must supply all seven fields in order, while an object may leave out the optional
  // ones. Null is fine for grayscale_processing and uniform_threshold but not for the boolean
  // variable_threshold. Numbers must fit their field: 256 is one too many for u8, and 40000
  // exceeds the i16 maximum of 32767.
  std::vector<Case> cases = {
      {"positional", R"(["a", "grid", 3, null, null, false, ["x"]])", ""},
      {"null options", R"({"name": "a", "type": "standard", "fps": 3, "grayscale_processing": null,
                           "uniform_threshold": null, "frame_blocks": []})",
       ""},
      {"no frame blocks", R"({"name": "a", "type": "standard", "fps": 3})",
       "missing field `frame_blocks`", true},
      {"null variable threshold",
       R"({"name": "a", "type": "grid", "fps": 3, "variable_threshold": null, "frame_blocks": []})",
       "invalid type: null, expected a boolean"},
      {"options without grayscale",
       R"({"name": "a", "type": "grid", "fps": 3, "grayscale_processing": {"grayscale_enabled": true},
           "frame_blocks": []})",
       "missing field `grayscale`"},
      {"brightness out of range",
       R"({"name": "a", "type": "grid", "fps": 3, "frame_blocks": [], "grayscale_processing":
           {"grayscale_enabled": true, "grayscale": {"brightness": 40000, "contrast": 0,
            "gamma_percent": 100}}})",
       "invalid value: integer `40000`, expected i16"},
      {"fps out of range", R"({"name": "a", "type": "grid", "fps": 256, "frame_blocks": []})",
       "invalid value: integer `256`, expected u8"},
      {"unknown type", R"({"name": "a", "type": "Grid", "fps": 1, "frame_blocks": []})",
       "unknown variant `Grid`, expected `standard` or `grid`"},
      {"short array", R"(["a", "grid"])",
       "invalid length 2, expected struct InstalledAnimationSnapshot with 7 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = parse_json(c.json);
    ASSERT_OK(value);
    auto snapshot = deserialize_installed_animation_snapshot(*value);
    auto record = deserialize_installed_animation_snapshot_record(*value);
    if (c.error_start.empty()) {
      ASSERT_OK(snapshot);
      ASSERT_OK(record);
      EXPECT_EQ(snapshot->name, "a");
      EXPECT_EQ(record->frame_blocks, snapshot->frame_blocks);
    } else {
      ASSERT_FALSE(snapshot);
      // Only the start is compared, so the message may carry more text after it.
      EXPECT_TRUE(snapshot.error().full_text().starts_with(c.error_start))
          << snapshot.error().full_text();
      EXPECT_EQ(bool(record), c.record_reads);
    }
  }
}

TEST(SnapshotJson, GrayscaleProcessingNullOrRecord) {
  auto none = deserialize_grayscale_processing(parse_json(" null").value());
  // The outer check says that reading succeeded, the inner one that no options are present. Null
  // is therefore a valid value here, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = deserialize_grayscale_processing(
      parse_json(R"({"grayscale_enabled": false, "grayscale": {"brightness": -80, "contrast": 80,
                     "gamma_percent": 65535}, "other": 1})")
          .value());
  ASSERT_OK(some);
  EXPECT_EQ(*some, (AnimationImportProcessingOptions{false, {-80, 80, 65535}}));
  EXPECT_FALSE(parse_json("nul"));
}

}  // namespace
}  // namespace tallowick
