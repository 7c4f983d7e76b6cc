/*
 * Checks how a project is given a block of supplementary private use code points that no other
 * project or external font uses. Most tests seed a registry file and external fonts in a temporary
 * home, call reserve(), then read the registry back to see whether and how it was rewritten. A
 * project with an entry keeps or grows its range where it can and otherwise moves, but locked code
 * points must stay covered. The last tests call the span and search functions directly, without
 * files.
 */
#include "install/range_reservation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/lock_file.h"
#include "support/cmap_test_fonts.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::read_file;
using testing::write_file;

// A hermetic home whose system fonts folder ($WINDIR/Fonts) the test fills.
class Reservation : public ::testing::Test {
 protected:
  Reservation() {
    // With WINDIR set, the host's own font folders are not scanned and cannot block a range.
    home_.set("WINDIR", (home_.root() / "windows").string());
    fs::create_directories(system_fonts());
  }
  fs::path system_fonts() const { return home_.root() / "windows" / "Fonts"; }
  fs::path registry() const { return home_.managed_dir() / ".unicode-registry.json"; }
  // The name may contain subfolders, which the scan is expected to enter.
  void external_font(const std::string& name, const std::vector<uint32_t>& codepoints) {
    write_file(system_fonts() / name, testing::build_pua_font(codepoints));
  }
  // Replaces the whole registry, so entries from earlier steps are gone. A failed assertion here
  // leaves only this helper, not the calling test.
  void registry_with(const std::vector<UnicodeRegistryRange>& assignments) {
    fs::create_directories(home_.managed_dir());
    ASSERT_TRUE(write_unicode_registry(registry(), UnicodeRegistryFile{1, assignments}));
  }
  // "U+start..U+end" or the error's whole text.
  std::string reserve(std::string_view id, uint32_t start, uint64_t count,
                      const std::set<uint32_t>& locked = {}) {
    // The empty first argument selects the default managed directory.
    auto range = reserve_unicode_range(std::nullopt, id, start, count, locked);
    if (!range) return range.error().full_text();
    return fmt::format("U+{:04X}..U+{:04X}", range->start, range->end);
  }
  // Reads from disk at every call and needs a registry that exists and parses, since the result is
  // dereferenced unchecked.
  std::vector<UnicodeRegistryRange> assignments() {
    return load_unicode_registry(registry())->assignments;
  }

  HermeticHome home_;
};

TEST_F(Reservation, FirstProjectCreatesTheRegistry) {
  EXPECT_EQ(reserve("p1", 0xF0000, 10), "U+F0000..U+F0009");
  // Compares the exact text, including the indentation and the lack of a final newline.
  EXPECT_EQ(read_file(registry()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assignments\": [\n"
            "    {\n"
            "      \"project_id\": \"p1\",\n"
            "      \"range_start\": \"U+F0000\",\n"
            "      \"range_end\": \"U+F0009\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The lock is gone once the call returns, while the scan cache stays for later calls.
  EXPECT_FALSE(fs::exists(home_.managed_dir() / ".unicode-registry.lock"));
  EXPECT_TRUE(fs::exists(home_.managed_dir() / ".external-pua-cache.json"));
}

TEST_F(Reservation, NextProjectGoesAroundProjectsAndExternalFonts) {
  ASSERT_EQ(reserve("p1", 0xF0000, 10), "U+F0000..U+F0009");
  EXPECT_EQ(reserve("p2", 0xF0000, 5), "U+F000A..U+F000E");
  external_font("Other.ttf", {0xF0014});
  // After p2 the next free code point is U+F000F, but ten from there would cross the external
  // U+F0014. The five free ones before it are too few, so the search resumes just past it.
  EXPECT_EQ(reserve("p3", 0xF0000, 10), "U+F0015..U+F001E");
  EXPECT_EQ(assignments().back(), (UnicodeRegistryRange{"p3", "U+F0015", "U+F001E"}));
}

TEST_F(Reservation, ExternalCodepointShiftsTheStart) {
  ASSERT_EQ(reserve("p1", 0xF0000, 10), "U+F0000..U+F0009");
  external_font("sub/deeper/Other.otf", {0xF000C});
  // Five from U+F000A would end at U+F000E and cross U+F000C, so the range begins at U+F000D.
  EXPECT_EQ(reserve("p2", 0xF0000, 5), "U+F000D..U+F0011");
}

// A valid scalar outside the area is only a poor hint and is replaced by U+F0000. A surrogate or a
// value above U+10FFFF is not a scalar at all and is refused. The second project gets U+F0002
// because the first already holds two.
TEST_F(Reservation, StartsOutsideTheAreaBecomeItsFirstCodepoint) {
  EXPECT_EQ(reserve("a", 0xE000, 2), "U+F0000..U+F0001");
  EXPECT_EQ(reserve("b", 0x41, 2), "U+F0002..U+F0003");
  EXPECT_EQ(reserve("c", 0xD800, 2),
            "requested codepoint_start is not a valid Unicode scalar: U+D800");
  EXPECT_EQ(reserve("c", 0x110000, 2),
            "requested codepoint_start is not a valid Unicode scalar: U+110000");
}

TEST_F(Reservation, OwnRangeIsKeptOrExtendedInPlace) {
  // The bounds of p are written in other accepted spellings, which shows whether the file is
  // rewritten.
  registry_with({{"p", "0xF0000", "u+f0009"}, {"q", "U+F0020", "U+F0021"}});
  const std::string before = read_file(registry());
  // A smaller request does not shrink the range: all ten code points stay with p.
  EXPECT_EQ(reserve("p", 0xF0000, 8), "U+F0000..U+F0009");
  EXPECT_EQ(read_file(registry()), before);  // not written
  EXPECT_EQ(reserve("p", 0xF0000, 12), "U+F0000..U+F000B");
  // Growing to twelve ends at U+F000B and rewrites the bounds in the standard spelling; the order
  // of entries is kept.
  EXPECT_EQ(assignments()[0], (UnicodeRegistryRange{"p", "U+F0000", "U+F000B"}));
  EXPECT_EQ(assignments()[1], (UnicodeRegistryRange{"q", "U+F0020", "U+F0021"}));
}

TEST_F(Reservation, BlockedRangeMovesToTheNearestStartCoveringItsLocks) {
  registry_with({{"p", "U+F0010", "U+F0019"}, {"q", "U+F001A", "U+F0030"}});
  std::set<uint32_t> locked;
  for (uint32_t cp = 0xF0010; cp <= 0xF0017; ++cp) locked.insert(cp);
  // Twelve from U+F0010 would end at U+F001B, inside q. The window slides down until it ends at
  // U+F0019, just below q, which gives U+F000E and still covers the locked U+F0010..U+F0017.
  EXPECT_EQ(reserve("p", 0xF0010, 12, locked), "U+F000E..U+F0019");
  EXPECT_EQ(assignments()[0], (UnicodeRegistryRange{"p", "U+F000E", "U+F0019"}));

  // Now r occupies the two code points below p. Every window of twelve that covers the locks meets
  // either r or q, so the call fails and the registry must stay as it was.
  registry_with(
      {{"p", "U+F0010", "U+F0019"}, {"q", "U+F001A", "U+F0030"}, {"r", "U+F000E", "U+F000F"}});
  const std::string before = read_file(registry());
  EXPECT_EQ(reserve("p", 0xF0010, 12, locked),
            "Unicode range conflict: cannot reserve 12 codepoints for project p without colliding "
            "with another project");
  EXPECT_EQ(read_file(registry()), before);
  auto error = reserve_unicode_range(std::nullopt, "p", 0xF0010, 12, locked).error();
  EXPECT_EQ(error.kind(), ErrorKind::RangeUnavailable);
}

// With nothing locked, p may give up its old code points. Four from U+F0010 would run into q, so
// the range moves to U+F0014, just past it.
TEST_F(Reservation, UnlockedRangeMovesToTheFirstFreeBlockAtOrAboveItsStart) {
  registry_with({{"p", "U+F0010", "U+F0011"}, {"q", "U+F0012", "U+F0013"}});
  EXPECT_EQ(reserve("p", 0xF0010, 4), "U+F0014..U+F0017");
}

// Three ways a lock can clash: with another project's range, which is reported by its owner; with
// a free code point outside the project's own range; and with a code point inside that range that
// an external font also maps.
TEST_F(Reservation, LockConflicts) {
  registry_with({{"q", "U+F0000", "U+F0009"}, {"p", "U+F0010", "U+F0019"}});
  EXPECT_EQ(
      reserve("p", 0xF0010, 2, {0xF0005}),
      "glyph lock/codepoint conflict: project p uses codepoints owned by q (U+F0000..U+F0009)");
  EXPECT_EQ(
      reserve("p", 0xF0010, 2, {0xF0020}),
      "glyph lock/codepoint conflict: project p has codepoints outside its owned registry range "
      "U+F0010..U+F0019");
  external_font("x.ttf", {0xF0011});
  EXPECT_EQ(reserve("p", 0xF0010, 2, {0xF0011}),
            "glyph lock/codepoint conflict: project p uses codepoints already mapped by external "
            "installed fonts");
}

// A project whose glyph lock holds code points but that has no entry (every
// font was uninstalled, which takes the registry along) is given a range that
// holds them all: the first free one from its first code point when that does,
// else the nearest that does, else none.
TEST_F(Reservation, AProjectWithoutAnEntryKeepsItsLockedCodepoints) {
  struct Case {
    std::string name;
    std::vector<UnicodeRegistryRange> registry;
    std::set<uint32_t> locked;
    std::string range;
  };
  // The requested start is U+100000 throughout. In the first case the locked U+F0005 takes its
  // place. In the second, U+100001 is taken, so one more code point is needed below; U+FFFFF and
  // U+FFFFE do not count, which leads to U+FFFFD. In the third that one is taken too, and the
  // message names U+100002..U+100003, the first free block above the start, which misses the lock.
  const std::vector<Case> cases = {
      {"free from its first code point",
       {{"c", "U+100001", "U+100001"}},
       {0xF0005},
       "U+F0005..U+F0006"},
      {"taken after it: the block below it, past the noncharacters",
       {{"c", "U+100001", "U+100001"}},
       {0x100000},
       "U+FFFFD..U+100000"},
      {"taken on both sides",
       {{"c", "U+100001", "U+100001"}, {"e", "U+FFFF0", "U+FFFFD"}},
       {0x100000},
       "glyph lock/codepoint conflict: project a has codepoints outside its owned registry range "
       "U+100002..U+100003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_with(c.registry);
    const std::string before = read_file(registry());
    EXPECT_EQ(reserve("a", 0x100000, 2, c.locked), c.range);
    // Successful results begin with U+ and the error texts do not, so the expected string also
    // tells which outcome to check.
    if (c.range.starts_with("U+")) {
      // Splits the text at its first and last dots, so U+F0005..U+F0006 yields the two recorded
      // bounds. A new entry goes at the end of the list.
      EXPECT_EQ(assignments().back(),
                (UnicodeRegistryRange{"a", c.range.substr(0, c.range.find('.')),
                                      c.range.substr(c.range.rfind('.') + 1)}));
    } else {
      EXPECT_EQ(read_file(registry()), before);
      EXPECT_EQ(reserve_unicode_range(std::nullopt, "a", 0x100000, 2, c.locked).error().kind(),
                ErrorKind::RangeUnavailable);
    }
  }
}

// These requests are refused before a registry is created. An id of only whitespace counts as
// empty, and one bad locked code point is enough to refuse a set that also holds a valid one.
TEST_F(Reservation, RequestChecksComeFirst) {
  EXPECT_EQ(reserve(" \t", 0xF0000, 1),
            "project_id cannot be empty when reserving a Unicode range");
  EXPECT_EQ(reserve("p", 0xF0000, 0), "cannot reserve a Unicode range for zero glyphs");
  EXPECT_EQ(reserve("p", 0xF0000, 1, {0xF0001, 0x110000}),
            "glyph lock contains an invalid Unicode scalar: U+110000");
  EXPECT_EQ(
      reserve("p", 0xF0000, 1, {0x41, 0xF0001}),
      "glyph lock codepoint U+0041 is outside supplementary private use area U+F0000..U+10FFFF");
  EXPECT_EQ(reserve("p", 0xF0000, uint64_t{1} << 32),
            "glyph count is too large for Unicode range allocation");
  EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(Reservation, HighHintFallsBackToTheDownwardPass) {
  // Only 14 assignable code points remain from U+10FFF0 upward, so a request for 100 is placed at
  // the bottom of the area, not just under the hint.
  EXPECT_EQ(reserve("p", 0x10FFF0, 100), "U+F0000..U+F0063");
  // This drops the entry for p, which therefore asks as a new project again.
  registry_with({{"big", "U+F0000", "U+10FFF0"}});
  EXPECT_EQ(reserve("p", 0x10FFF0, 100),
            "Unicode range allocation failed: no disjoint supplementary private use range "
            "available for project p");
  // Exactly 13 are left, U+10FFF1..U+10FFFD, so a request of that size still fits.
  EXPECT_EQ(reserve("small", 0x10FFF0, 13), "U+10FFF1..U+10FFFD");
}

TEST_F(Reservation, WholeAreaAssignsAllButItsFourNoncharacters) {
  // The area has 131072 code points and four are noncharacters, leaving 131068; one more must
  // fail.
  EXPECT_EQ(reserve("p", 0xF0000, 131069),
            "Unicode range allocation failed: no disjoint supplementary private use range "
            "available for project p");
  EXPECT_EQ(reserve("p", 0xF0000, 131068), "U+F0000..U+10FFFD");
  // U+10FFFE and U+10FFFF are still unclaimed here, but they cannot satisfy a request for even one
  // glyph.
  EXPECT_EQ(reserve("q", 0xF0000, 1),
            "Unicode range allocation failed: no disjoint supplementary private use range "
            "available for project q");
  // The same count now gives the conflict message, because p has an entry by this point.
  EXPECT_EQ(reserve("p", 0xF0000, 131069),
            "Unicode range conflict: cannot reserve 131069 codepoints for project p without "
            "colliding with another project");
}

// A range may hold U+FFFFE, U+FFFFF, U+10FFFE and U+10FFFF, but no glyph is
// given one, so they do not count among the code points a range can assign
// unless a locked glyph already holds one. A range is the smallest from its
// start that can assign what is asked.
TEST_F(Reservation, PlaneEndNoncharactersAreHeldButNotCounted) {
  // Holds twelve locked code points; the second set extends them to all sixteen at the end of the
  // plane, noncharacters included.
  std::set<uint32_t> top_of_plane_15;
  for (uint32_t cp = 0xFFFF0; cp <= 0xFFFFB; ++cp) top_of_plane_15.insert(cp);
  std::set<uint32_t> whole_end_of_plane_15 = top_of_plane_15;
  whole_end_of_plane_15.insert({0xFFFFC, 0xFFFFD, 0xFFFFE, 0xFFFFF});
  struct Case {
    std::string name;
    std::vector<UnicodeRegistryRange> registry;
    uint32_t start;
    uint64_t count;
    std::set<uint32_t> locked;
    std::string range;
    // Whether the registry file must change, which tells a kept range from one that was recorded.
    bool written;
  };
  // U+FFFF0..U+FFFFD supplies 14 assignable code points. A request for 16 therefore needs U+100000
  // and U+100001 as well, one for 15 needs only U+100000, and one for 14 fits the recorded range.
  // Once U+FFFFE and U+FFFFF are locked they count too, so the same range serves 16. Growing
  // downward from U+100000 by three takes U+FFFFD, U+FFFFC and U+FFFFB.
  const std::vector<Case> cases = {
      {"grows upward across them, in place",
       {{"p", "U+FFFF0", "U+FFFFB"}, {"q", "U+100010", "U+100020"}},
       0xFFFF0,
       16,
       top_of_plane_15,
       "U+FFFF0..U+100001",
       true},
      {"grows downward across them, keeping its locked code points",
       {{"p", "U+100000", "U+100002"}, {"q", "U+100003", "U+100006"}},
       0x100000,
       6,
       {0x100000, 0x100001, 0x100002},
       "U+FFFFB..U+100002",
       true},
      {"a recorded range holding them is kept while it can assign enough",
       {{"p", "U+FFFF0", "U+FFFFF"}},
       0xFFFF0,
       14,
       {0xFFFF0},
       "U+FFFF0..U+FFFFF",
       false},
      {"a recorded range holding them grows when it cannot",
       {{"p", "U+FFFF0", "U+FFFFF"}},
       0xFFFF0,
       15,
       {0xFFFF0},
       "U+FFFF0..U+100000",
       true},
      {"noncharacters a lock already gives to glyphs count",
       {{"p", "U+FFFF0", "U+FFFFF"}},
       0xFFFF0,
       16,
       whole_end_of_plane_15,
       "U+FFFF0..U+FFFFF",
       false},
      {"a new range at the top of the area ends at U+10FFFD",
       {},
       0x10FFF0,
       14,
       {},
       "U+10FFF0..U+10FFFD",
       true},
      {"a new range from below them reaches past them",
       {},
       0xFFFFD,
       2,
       {},
       "U+FFFFD..U+100000",
       true},
      {"a range the top of the area cannot hold, with no room below, fails",
       {{"q", "U+F0000", "U+10FFEF"}},
       0x10FFF0,
       15,
       {},
       "Unicode range allocation failed: no disjoint supplementary private use range available "
       "for project p",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases start with no registry at all, so the one left by the previous case must go.
    fs::remove_all(home_.managed_dir());
    if (!c.registry.empty()) registry_with(c.registry);
    // A missing file reads as empty text, so creating the registry also shows up as a change.
    const std::string before = fs::exists(registry()) ? read_file(registry()) : "";
    EXPECT_EQ(reserve("p", c.start, c.count, c.locked), c.range);
    const std::string after = fs::exists(registry()) ? read_file(registry()) : "";
    EXPECT_EQ(after != before, c.written);
  }
}

TEST_F(Reservation, InvalidRegistryBlocksAndStaysUntouched) {
  fs::create_directories(home_.managed_dir());
  write_file(registry(), R"({"version": 2})");
  // An unsupported version stops the reservation instead of being replaced by a fresh registry,
  // which would lose the recorded ranges.
  EXPECT_EQ(reserve("p", 0xF0000, 1), "unsupported Unicode registry version in " +
                                          registry().string() + ": expected 1, got 2");
  EXPECT_EQ(read_file(registry()), R"({"version": 2})");
  // The lock must be released on the failure path too, or the next call would wait for it in vain.
  EXPECT_FALSE(fs::exists(home_.managed_dir() / ".unicode-registry.lock"));
}

TEST_F(Reservation, HeldRegistryLockTimesOut) {
  fs::create_directories(home_.managed_dir());
  fs::path lock = home_.managed_dir() / ".unicode-registry.lock";
  write_file(lock, lock_file_line(1, 1));
  testing::InstantWaitClock wait;
  ScopedClock fake(wait.make());
  EXPECT_EQ(reserve("p", 0xF0000, 1),
            "timed out waiting for Unicode registry lock: " + lock.string());
  // Giving up must leave the lock in place, since the caller that timed out does not own it.
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(Reservation, ExplicitManagedDirectory) {
  // Neither folder level exists yet, so the call has to create them, and the default managed
  // directory must stay without a registry.
  fs::path elsewhere = home_.root() / "elsewhere" / "managed";
  auto range = reserve_unicode_range(elsewhere, "p", 0xF0000, 3, {});
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (ReservedRange{0xF0000, 0xF0002}));
  EXPECT_TRUE(fs::exists(elsewhere / ".unicode-registry.json"));
  EXPECT_FALSE(fs::exists(registry()));
}

TEST(RangeSpanForLocks, LockedExtentWins) {
  // From U+F0000 to U+F0010 is 17 code points, which outweighs the requested 5 but not the 20 of
  // the next check. When the locks lie below the start, as in the third, the requested count
  // stands.
  EXPECT_EQ(*range_span_for_locks(5, 0xF0000, {0xF0000, 0xF0010}), 17u);
  EXPECT_EQ(*range_span_for_locks(20, 0xF0000, {0xF0000, 0xF0010}), 20u);
  EXPECT_EQ(*range_span_for_locks(5, 0xF0020, {0xF0000, 0xF0010}), 5u);
  // The extent counts the code points it can assign: not U+FFFFE and U+FFFFF,
  // unless a glyph already holds one.
  EXPECT_EQ(*range_span_for_locks(1, 0xFFFFD, {0xFFFFD, 0x100001}), 3u);
  EXPECT_EQ(*range_span_for_locks(1, 0xFFFFD, {0xFFFFD, 0xFFFFF, 0x100001}), 4u);
  EXPECT_EQ(range_span_for_locks(uint64_t{1} << 32, 0xF0000, {}).error().full_text(),
            "glyph count is too large for Unicode range allocation");
}

TEST(FitLockedSpan, LockedExtentLargerThanTheSpanFails) {
  // No neighbours are passed, so the failure comes from size alone: the locks span 17 code points
  // and the window offers 5.
  auto fit = fit_locked_span(0xF0000, 5, "p", {}, {0xF0000, 0xF0010}, {});
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().full_text(),
            "locked codepoint span U+F0000..U+F0010 cannot fit requested range span 5");
}

TEST(FitLockedSpan, WindowCountsOnlyAssignableCodePoints) {
  // The entry for q begins at U+100002, so a window holding the locks below it can grow only
  // downward.
  const std::vector<UnicodeRegistryRange> others = {{"q", "U+100002", "U+100010"}};
  // Two locked code points around the noncharacters fit a span of 2 exactly.
  EXPECT_EQ(*fit_locked_span(0xFFFFD, 2, "p", others, {0xFFFFD, 0x100000}, {}),
            (ReservedRange{0xFFFFD, 0x100000}));
  // A span of 4 ending at the locked U+100001: the nearest start below it that
  // covers four assignable code points is U+FFFFC.
  EXPECT_EQ(*fit_locked_span(0x100001, 4, "p", others, {0x100001}, {}),
            (ReservedRange{0xFFFFC, 0x100001}));
  // The top of the area: U+10FFFE and U+10FFFF do not count, so a span of 3
  // with U+10FFFD locked cannot start above U+10FFFB.
  EXPECT_EQ(*fit_locked_span(0x10FFFD, 3, "p", {}, {0x10FFFD}, {}),
            (ReservedRange{0x10FFFB, 0x10FFFD}));
}

TEST(FindFreeUnicodeRange, SpanBeyondTheCodeSpaceFails) {
  // The span is one more than the 0x110000 code points of Unicode. It must fail although no
  // project or external font is in the way.
  auto found = find_free_unicode_range(0xF0000, 0x110001, "p", {}, {}, {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().full_text(), "Unicode range span is too large for supplementary PUA");
}

}  // namespace
}  // namespace tallowick
