/*
 * Checks the glyph lock from its text on disk to the code points given out from it, comparing
 * exact values, file bytes and error texts. The loading and writing tests go through a real lock
 * file in a temporary folder. The allocation tests work in memory on a start, a limit and a set of
 * used code points. The assignment tests first group the glyphs with build_glyph_sequences and
 * hand the groups to assign_codepoints, which updates the lock entries and the output list in
 * place.
 */
#include "font_build/glyph_lock.h"

#include <gtest/gtest.h>

#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// A glyph without a composition, so its source_file and source_key are the same. Tests that must
// see a fingerprint replaced in the lock pass their own; the others share the default.
ProcessedGlyph standard(const std::string& key, const std::string& fingerprint = "fnv1a64:1") {
  ProcessedGlyph g;
  g.source_file = key;
  g.source_key = key;
  g.image_fingerprint = fingerprint;
  return g;
}

// Each test gets its own folder and a project rooted in it, so a lock file written by one test is
// never seen by another.
class GlyphLockFileTest : public ::testing::Test {
 protected:
  // Replaces the lock file on each call, so one test can load many texts in turn.
  Result<LoadedGlyphLock> load(const std::string& text, bool force_remap = false) {
    testing::write_file(dir_ / "tallowick.lock", text);
    return load_glyph_lock(dir_.path(), project_, force_remap);
  }
  std::string lock_path() const { return (dir_ / "tallowick.lock").string(); }
  testing::TempDir dir_;
  // Must stay below dir_: members are initialised in the order of their declaration, and this one
  // reads dir_.path().
  ProjectConfig project_ = testing::test_project(dir_.path(), 8);
};

// The absent case has to come first, since load() leaves a lock file behind in the folder.
TEST_F(GlyphLockFileTest, AbsentOrForcedLockStartsFresh) {
  auto fresh = load_glyph_lock(dir_.path(), project_, false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->lock, (GlyphLockFile{1, project_.project_id, "U+F0000", {}}));
  EXPECT_TRUE(fresh->entries.empty());
  // The text is not JSON, yet a forced remap succeeds with no used code points: a lock that cannot
  // be parsed does not stop it.
  auto forced = load("damaged", true);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->used.empty());
}

// A missing "active" reads as true and a missing "entries" as an empty list. The unknown key
// "note" and a codepoint_start that is no code point are both accepted, and the lower-case u+f0002
// is read as 0xF0002.
TEST_F(GlyphLockFileTest, LoadsEntriesWithDefaults) {
  const auto loaded = load(R"({"version": 1, "project_id": ")" + project_.project_id +
                           R"(", "codepoint_start": "anything", "entries": [
      {"source_file": "a.png", "codepoint": "u+f0002", "image_fingerprint": "x", "note": 1}]})");
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->entries.at("a.png").active, true);
  EXPECT_EQ(loaded->used, std::set<uint32_t>{0xF0002});
  const auto no_entries = load(R"({"version": 1, "project_id": ")" + project_.project_id +
                               R"(", "codepoint_start": "U+F0000"})");
  ASSERT_TRUE(no_entries);
  EXPECT_TRUE(no_entries->entries.empty());
}

// Each text breaks one rule, and the message must name the lock file and, where there is one, the
// offending value.
TEST_F(GlyphLockFileTest, RefusesLocksThatBreakTheRules) {
  const std::string id = project_.project_id;
  // The version goes in without quotes, so that "2" and "-1" reach the parser as JSON numbers.
  auto lock = [&](const std::string& version, const std::string& project_id,
                  const std::string& entries) {
    return "{\"version\": " + version + ", \"project_id\": \"" + project_id +
           "\", \"codepoint_start\": \"U+F0000\", \"entries\": [" + entries + "]}";
  };
  auto entry = [](const std::string& key, const std::string& cp) {
    return "{\"source_file\": \"" + key + "\", \"codepoint\": \"" + cp +
           "\", \"image_fingerprint\": \"x\"}";
  };
  const std::string path = lock_path();
  struct Case {
    std::string text;
    std::string message;
  };
  // Blanks alone count as an empty project_id or source_file, but an id with one blank added is a
  // mismatch, so ids are compared untrimmed. Code points are compared by value: U+F0000 and
  // 0xf0000 collide, and the message quotes the second spelling. Version 2 parses and is then
  // refused, while -1 already fails as a parse error.
  const Case cases[] = {
      {lock("2", id, ""), "unsupported glyph lock version in " + path + ": expected 1, got 2"},
      {lock("1", "  ", ""), "glyph lock project_id is empty in " + path},
      {lock("1", id + " ", ""), "glyph lock project_id mismatch in " + path +
                                    " (manifest project_id=" + id + ", lock project_id=" + id +
                                    " )"},
      {lock("1", id, entry(" ", "U+F0000")), "glyph lock contains an empty source_file in " + path},
      {lock("1", id, entry("a", "zz")), "invalid codepoint zz for a in " + path},
      {lock("1", id, entry("a", "U+F0000") + "," + entry("a", "U+F0001")),
       "duplicate source_file in glyph lock " + path + ": a"},
      {lock("1", id, entry("a", "U+F0000") + "," + entry("b", "0xf0000")),
       "duplicate codepoint in glyph lock " + path + ": 0xf0000"},
      {lock("-1", id, ""), "failed to parse " + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto loaded = load(c.text);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
  }
}

// The byte FF cannot occur in UTF-8. The message speaks of reading, not parsing, which keeps a
// badly encoded file apart from malformed JSON.
TEST_F(GlyphLockFileTest, InvalidUtf8IsAReadFailure) {
  const auto loaded = load("{\"version\": \"\xFF\"}");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to read " + lock_path());
}

TEST_F(GlyphLockFileTest, WritesThePrettyLayoutAtomically) {
  const GlyphLockFile lock{
      1,
      "p",
      "U+F0000",
      {{"a.png", "U+F0000", "fnv1a64:0000000000000001", true},
       {"b.png#retired:0F0003", "U+F0003", "fnv1a64:0000000000000002", false}}};
  ASSERT_TRUE(write_glyph_lock(dir_.path(), lock));
  // The comparison is byte for byte: key order, two-space indentation, "active" written even when
  // true, and no newline at the end.
  EXPECT_EQ(testing::read_file(dir_ / "tallowick.lock"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"project_id\": \"p\",\n"
            "  \"codepoint_start\": \"U+F0000\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"source_file\": \"a.png\",\n"
            "      \"codepoint\": \"U+F0000\",\n"
            "      \"image_fingerprint\": \"fnv1a64:0000000000000001\",\n"
            "      \"active\": true\n"
            "    },\n"
            "    {\n"
            "      \"source_file\": \"b.png#retired:0F0003\",\n"
            "      \"codepoint\": \"U+F0003\",\n"
            "      \"image_fingerprint\": \"fnv1a64:0000000000000002\",\n"
            "      \"active\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  // The second lock is shorter than the first in the same file, so any leftover of the old text
  // would show. An empty list stays on one line.
  ASSERT_TRUE(write_glyph_lock(dir_.path(), GlyphLockFile{1, "p", "U+F0000", {}}));
  EXPECT_EQ(testing::read_file(dir_ / "tallowick.lock"),
            "{\n  \"version\": 1,\n  \"project_id\": \"p\",\n  \"codepoint_start\": \"U+F0000\",\n"
            "  \"entries\": []\n}");
}

TEST(NextFreeCodepoint, SkipsUsedCodePointsAndSurrogates) {
  // The start is taken and F0001 is the first hole; the used F0002 behind it plays no part.
  EXPECT_EQ(*next_free_codepoint(0xF0000, {0xF0000, 0xF0002}), 0xF0001u);
  // After D7FF come the surrogates D800 to DFFF, which are not characters, so the search goes on
  // at E000.
  EXPECT_EQ(*next_free_codepoint(0xD7FF, {0xD7FF}), 0xE000u);
  const auto none = next_free_codepoint(0x10FFFF, {0x10FFFF});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(),
            "no available Unicode codepoint left from U+10FFFF to U+10FFFF");
  // A start above the last Unicode code point gives the same error instead of wrapping round to
  // low values.
  EXPECT_EQ(next_free_codepoint(0x110000, {}).error().full_text(),
            "no available Unicode codepoint left from U+110000 to U+10FFFF");
}

// The last two code points of each Unicode plane are noncharacters. With FFFFD used, FFFFE and
// FFFFF are passed over and 100000 is next.
TEST(NextFreeCodepoint, NeverGivesAPlaneEndNoncharacter) {
  EXPECT_EQ(*next_free_codepoint(0xFFFFD, {0xFFFFD}), 0x100000u);
  EXPECT_EQ(*next_free_codepoint(0xFFFFE, {}), 0x100000u);
  EXPECT_EQ(next_free_codepoint(0x10FFFE, {}).error().full_text(),
            "no available Unicode codepoint left from U+10FFFE to U+10FFFF");
  // A run may not span the noncharacters either: FFFFC and FFFFD are free but only two, so the run
  // of three starts afresh at 100000. From 10FFFC there is no further plane to move on to, and the
  // search fails.
  EXPECT_EQ(*allocate_codepoint_run(0xFFFFC, {}, 3, 0x10FFFF),
            (std::vector<uint32_t>{0x100000, 0x100001, 0x100002}));
  EXPECT_EQ(allocate_codepoint_run(0x10FFFC, {}, 3, 0x10FFFF).error().full_text(),
            "no contiguous Unicode run of 3 codepoints available from U+10FFFC to U+10FFFF");
}

TEST(AllocateCodepointRun, FindsTheFirstLongEnoughGap) {
  // F0000 is free but stands alone before the used F0001, so the run begins behind it at F0002.
  EXPECT_EQ(*allocate_codepoint_run(0xF0000, {0xF0001}, 3, 0xF00FF),
            (std::vector<uint32_t>{0xF0002, 0xF0003, 0xF0004}));
  // A run of one is not held to the limit: F0000 is both used and the limit, and F0001 is still
  // returned.
  EXPECT_EQ(*allocate_codepoint_run(0xF0000, {0xF0000}, 1, 0xF0000),
            std::vector<uint32_t>{0xF0001});
  struct Case {
    uint32_t start;
    std::set<uint32_t> used;
    uint64_t n;
    uint32_t limit;
    std::string message;
  };
  // A size of zero and one beyond 32 bits have messages of their own. In the last case the used
  // F0002 splits F0000 to F0004 into two gaps of two, neither long enough for three.
  const Case cases[] = {
      {0xF0000, {}, 0, 0xF00FF, "cannot allocate an empty codepoint run"},
      {0xF0000, {}, uint64_t{1} << 33, 0xF00FF, "codepoint run size overflow"},
      {0xF0000,
       {0xF0002},
       3,
       0xF0004,
       "no contiguous Unicode run of 3 codepoints available from U+F0000 to U+F0004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = allocate_codepoint_run(c.start, c.used, c.n, c.limit);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().full_text(), c.message);
  }
}

// Covers a locked glyph that returns, a new glyph, a glyph that is gone and a grid that must move,
// all in one call, because they compete for the same holes.
TEST(AssignCodepoints, KeepsLockedCodePointsFillsHolesAndRetiresReplacedEntries) {
  std::vector<ProcessedGlyph> glyphs = {standard("a.png", "fnv1a64:new"), standard("new.png")};
  for (uint64_t c = 0; c < 2; ++c) {
    ProcessedGlyph tile = standard("g.png#compose:1x2:0:" + std::to_string(c));
    // The tiles differ in source_file, which is the lock key, but share the source_key that makes
    // them one grid.
    tile.source_key = "g.png";
    tile.composition = GlyphComposition{1, 2, 0, c, BleedLevel::Weak, BleedLevel::Off};
    glyphs.push_back(tile);
  }
  GlyphLockEntryMap entries = {
      {"a.png", {"a.png", "U+F0002", "fnv1a64:old", false}},
      {"gone.png", {"gone.png", "U+F0000", "fnv1a64:g", true}},
      // The grid's tiles lost their run: the second tile's code point is elsewhere.
      {"g.png#compose:1x2:0:0", {"g.png#compose:1x2:0:0", "U+F0004", "t0", true}},
      {"g.png#compose:1x2:0:1", {"g.png#compose:1x2:0:1", "U+F0009", "t1", true}},
      // Edited by hand: the retired key to be written exists already and stays.
      {"g.png#compose:1x2:0:1#retired:0F0009",
       {"g.png#compose:1x2:0:1#retired:0F0009", "U+F0007", "hand", false}},
  };
  // Has to hold the code point of every entry above, inactive ones included, or one of them could
  // be given out again.
  std::set<uint32_t> used = {0xF0000, 0xF0002, 0xF0004, 0xF0007, 0xF0009};
  // Groups are worked out from the entries as they were loaded, before assign_codepoints changes
  // them.
  const auto sequences = build_glyph_sequences(glyphs, entries);
  ASSERT_TRUE(sequences);
  std::vector<uint32_t> codepoints(glyphs.size());
  ASSERT_TRUE(assign_codepoints(glyphs, sequences->sequences, {0xF0000, 0xF00FF}, "p", entries,
                                used, codepoints));
  // a.png keeps F0002. new.png takes the first hole, F0001, as F0000 still belongs to gone.png.
  // The grid needs two in a row: F0003 stands alone before the used F0004, so the tiles get F0005
  // and F0006.
  EXPECT_EQ(codepoints, (std::vector<uint32_t>{0xF0002, 0xF0001, 0xF0005, 0xF0006}));
  std::vector<GlyphLockEntry> written;
  for (const auto& [key, entry] : entries) written.push_back(entry);
  // The entries come out in key order, so a retired key directly follows its tile. The first
  // tile's old code point and fingerprint move to such a key as inactive; gone.png only turns
  // inactive.
  EXPECT_EQ(written, (std::vector<GlyphLockEntry>{
                         {"a.png", "U+F0002", "fnv1a64:new", true},
                         {"g.png#compose:1x2:0:0", "U+F0005", "fnv1a64:1", true},
                         {"g.png#compose:1x2:0:0#retired:0F0004", "U+F0004", "t0", false},
                         {"g.png#compose:1x2:0:1", "U+F0006", "fnv1a64:1", true},
                         {"g.png#compose:1x2:0:1#retired:0F0009", "U+F0007", "hand", false},
                         {"gone.png", "U+F0000", "fnv1a64:g", false},
                         {"new.png", "U+F0001", "fnv1a64:1", true},
                     }));
}

// The range has one code point for two glyphs, and the error names the project and its range
// rather than the search that failed.
TEST(AssignCodepoints, FailsWhenTheRangeIsExhausted) {
  const std::vector<ProcessedGlyph> glyphs = {standard("a.png"), standard("b.png")};
  GlyphLockEntryMap entries;
  std::set<uint32_t> used;
  const auto sequences = build_glyph_sequences(glyphs, entries);
  std::vector<uint32_t> codepoints(2);
  const auto assigned = assign_codepoints(glyphs, sequences->sequences, {0xF0000, 0xF0000}, "p",
                                          entries, used, codepoints);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(assigned.error().full_text(),
            "Unicode range conflict: project p exhausted its owned range U+F0000..U+F0000");
}

}  // namespace
}  // namespace tallowick
