/*
 * Tests the scan that collects code points from fonts installed outside the managed folder and
 * remembers them in a JSON cache there. The fixture sets up a temporary home with system, user and
 * managed font folders; a test places fonts, runs the scan and checks both the returned set and
 * the cache it leaves. A later scan takes a font's code points from the cache when path, size and
 * modification time all match, so tests that depend on this fix the times themselves. The last two
 * tests read and write cache records without a scan.
 */
#include "install/external_pua.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "install/install_metadata.h"
#include "support/cmap_test_fonts.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::build_pua_font;
using testing::read_file;
using testing::write_file;
using Set = std::set<uint32_t>;

// Points WINDIR into the temporary home, so the scan finds its system fonts there and not on the
// real machine. The managed folder is created up front because the cache is written into it.
class ExternalScan : public ::testing::Test {
 protected:
  ExternalScan() {
    home_.set("WINDIR", (home_.root() / "windows").string());
    fs::create_directories(system_fonts());
    fs::create_directories(home_.managed_dir());
  }
  fs::path system_fonts() const { return home_.root() / "windows" / "Fonts"; }
  fs::path cache() const { return home_.managed_dir() / ".external-pua-cache.json"; }
  // A failed scan is reported here and then yields an empty set, so the calling test goes on to
  // its own comparison.
  Set scan() {
    auto usage = scan_external_pua_usage(home_.managed_dir());
    EXPECT_OK(usage);
    return usage ? *usage : Set{};
  }
  ExternalPuaCacheFile cache_file() {
    // The text from read_file lives only until the end of this statement, so the returned record
    // must not refer to it.
    auto file = deserialize_external_pua_cache_file(std::string_view(read_file(cache())));
    EXPECT_OK(file);
    return file ? *file : ExternalPuaCacheFile{};
  }
  std::vector<std::string> cached_paths() {
    std::vector<std::string> paths;
    // The loop refers to a member of the returned file, which keeps that whole temporary alive
    // until the loop ends. Paths stay in file order, so callers check the order as well.
    for (const auto& entry : cache_file().entries) paths.push_back(entry.path);
    return paths;
  }
  // Sets a file's modification time to a fixed moment.
  static void set_mtime(const fs::path& path, int64_t unix_ms) {
    auto since = std::chrono::milliseconds(unix_ms);
    // The file clock may count from another epoch than Unix time, so the moment has to be
    // converted and not just copied.
    testing::set_file_times(path, std::chrono::file_clock::from_sys(
                                      std::chrono::sys_time<std::chrono::milliseconds>(since)));
  }

  testing::HermeticHome home_;
};

// Covers subfolders and an uppercase extension. A font without matching code points still gets an
// entry, with an empty list, while the text file gets none.
TEST_F(ExternalScan, FirstScanReadsEveryFontAndWritesTheCache) {
  fs::path a = system_fonts() / "a.ttf";
  fs::path b = home_.user_fonts() / "nested" / "b.TTF";
  write_file(a, build_pua_font({0xF0001, 0xF0003}));
  write_file(b, build_pua_font({}));
  write_file(system_fonts() / "readme.txt", "not a font");
  set_mtime(a, 1700000000123);
  set_mtime(b, 1700000000456);

  EXPECT_EQ(scan(), (Set{0xF0001, 0xF0003}));
  // Doubled braces are fmt escapes for single ones. Code points are stored in decimal: 0xF0001 is
  // 983040 + 1 = 983041. The file ends without a newline.
  const std::string expected = fmt::format(
      "{{\n"
      "  \"version\": 1,\n"
      "  \"entries\": [\n"
      "    {{\n"
      "      \"path\": \"{}\",\n"
      "      \"size_bytes\": {},\n"
      "      \"modified_unix_ms\": 1700000000456,\n"
      "      \"codepoints\": []\n"
      "    }},\n"
      "    {{\n"
      "      \"path\": \"{}\",\n"
      "      \"size_bytes\": {},\n"
      "      \"modified_unix_ms\": 1700000000123,\n"
      "      \"codepoints\": [\n"
      "        983041,\n"
      "        983043\n"
      "      ]\n"
      "    }}\n"
      "  ]\n"
      "}}",
      b.string(), fs::file_size(b), a.string(), fs::file_size(a));
  EXPECT_EQ(read_file(cache()), expected);
}

TEST_F(ExternalScan, UnchangedFilesAreNotReadAgain) {
  fs::path a = system_fonts() / "a.ttf";
  write_file(a, build_pua_font({0xF0001}));
  set_mtime(a, 1700000000000);
  ASSERT_EQ(scan(), Set{0xF0001});
  // Same size and time, other content: the cache answers.
  write_file(a, build_pua_font({0xF0002}));
  // Writing the file moved its time, so it must be set back for the cache entry to match again.
  set_mtime(a, 1700000000000);
  EXPECT_EQ(scan(), Set{0xF0001});
  // A new time: read again.
  set_mtime(a, 1700000000001);
  EXPECT_EQ(scan(), Set{0xF0002});
}

TEST_F(ExternalScan, CacheEntryIsTrustedAsStored) {
  fs::path a = system_fonts() / "a.ttf";
  write_file(a, "garbage");
  set_mtime(a, 1700000000000);
  // "garbage" is 7 bytes long, so the first entry matches and the font is never parsed; even 65,
  // an ordinary letter, is passed on. The second entry leaves out codepoints, which is allowed,
  // and disappears because no such file is found.
  write_file(cache(), fmt::format(R"({{"version": 1, "entries": [
      {{"path": "{}", "size_bytes": 7, "modified_unix_ms": 1700000000000, "codepoints": [65, 983050]}},
      {{"path": "/gone.ttf", "size_bytes": 1, "modified_unix_ms": 1}}]}})",
                                  a.string()));
  EXPECT_EQ(scan(), (Set{65, 0xF000A}));
  EXPECT_EQ(cached_paths(), std::vector<std::string>{a.string()});
}

TEST_F(ExternalScan, UnusableCachesAreReplacedByFreshReads) {
  fs::path a = system_fonts() / "a.ttf";
  write_file(a, build_pua_font({0xF0001}));
  set_mtime(a, 1700000000000);
  // Matches the real font in path, size and time, so only the state of the cache file around it
  // can keep it from being used. Its code point 983999 is not in the font and would show up in the
  // result.
  const std::string stale_entry = fmt::format(
      R"({{"path": "{}", "size_bytes": {}, "modified_unix_ms": 1700000000000, "codepoints": [983999]}})",
      a.string(), fs::file_size(a));
  // In turn: another version, no version, a repeated version, one entry without size_bytes, and
  // cut-off text. A single bad entry discards the whole cache, including the good entry beside it.
  for (const std::string& text :
       {fmt::format(R"({{"version": 2, "entries": [{}]}})", stale_entry),
        fmt::format(R"({{"entries": [{}]}})", stale_entry),
        fmt::format(R"({{"version": 1, "version": 1, "entries": [{}]}})", stale_entry),
        fmt::format(R"({{"version": 1, "entries": [{}, {{"path": "x", "modified_unix_ms": 1}}]}})",
                    stale_entry),
        std::string("{\"version\": 1, \"entries\": [")}) {
    SCOPED_TRACE(text);
    // Needed in each round, because the previous scan replaced the file with a valid one.
    write_file(cache(), text);
    EXPECT_EQ(scan(), Set{0xF0001});
    EXPECT_EQ(cache_file().version, 1u);
  }
}

// Each skipped font carries a code point of its own, so a wrongly scanned one would be visible in
// the result. Names starting with "lastresort" in any case are tried with three extensions.
TEST_F(ExternalScan, SkipRules) {
  write_file(system_fonts() / "shared1.ttf", build_pua_font({0xF0005}));
  write_file(system_fonts() / "deep/er/shared2.otf", build_pua_font({0xF0005, 0xF0006}));
  for (const char* name : {"LastResort.ttf", "LASTRESORT.otf", "lastresort.ttc"}) {
    write_file(system_fonts() / name, build_pua_font({0xF0100}));
  }
  write_file(home_.managed_dir() / "mine.ttf", build_pua_font({0xF0200}));
  // The link adds no new code point, so only the list of cached paths below can show that it was
  // skipped.
  fs::create_symlink(system_fonts() / "shared1.ttf", home_.user_fonts() / "link.ttf");
  // Lies outside the managed folder, but the install record written below names it as an installed
  // font, which excludes it from the scan.
  fs::path installed_elsewhere = home_.user_fonts() / "placed.ttf";
  write_file(installed_elsewhere, build_pua_font({0xF0300}));
  InstalledFontMetadata record{
      "/p/tallowick.toml", "Fam", installed_elsewhere.string(), "0.1.5", "pid", "key", {}};
  write_file(home_.managed_dir() / ".tallowick-install-key.json",
             *serialize_installed_font_metadata(record));

  EXPECT_EQ(scan(), (Set{0xF0005, 0xF0006}));
  EXPECT_EQ(cached_paths(),
            (std::vector<std::string>{(system_fonts() / "deep/er/shared2.otf").string(),
                                      (system_fonts() / "shared1.ttf").string()}));
}

TEST_F(ExternalScan, MalformedNameBytesBecomeOneReplacementCharacterEach) {
  // A truncated three-byte sequence and a stray byte: two characters.
  fs::path odd = system_fonts() / std::string("bad\xE2\x82-\xFF.ttf");
  write_file(odd, build_pua_font({0xF0001}));
  EXPECT_EQ(scan(), Set{0xF0001});
  // The cache stores the converted name, with EF BF BD as the UTF-8 form of the replacement
  // character. The lookup must convert the name on disk in the same way, or the entry would never
  // match.
  EXPECT_EQ(cached_paths(), std::vector<std::string>{system_fonts().string() +
                                                     "/bad\xEF\xBF\xBD-\xEF\xBF\xBD.ttf"});
  EXPECT_EQ(scan(), Set{0xF0001});  // found again through its cache entry
}

TEST_F(ExternalScan, RemovedFilesLeaveTheCache) {
  write_file(system_fonts() / "a.ttf", build_pua_font({0xF0001}));
  write_file(system_fonts() / "b.ttf", build_pua_font({0xF0002}));
  ASSERT_EQ(scan(), (Set{0xF0001, 0xF0002}));
  fs::remove(system_fonts() / "a.ttf");
  EXPECT_EQ(scan(), Set{0xF0002});
  // The rewritten cache holds only files found by the latest scan, so the entry of the deleted
  // font is dropped.
  EXPECT_EQ(cached_paths(), std::vector<std::string>{(system_fonts() / "b.ttf").string()});
}

TEST_F(ExternalScan, MissingRootsAndManagedDirectoryAreAbsorbed) {
  fs::remove_all(system_fonts());
  write_file(home_.user_fonts() / "u.ttf", build_pua_font({0xF0009}));
  fs::remove_all(home_.managed_dir());
  EXPECT_EQ(scan(), Set{0xF0009});  // the cache write fails silently
  EXPECT_FALSE(fs::exists(home_.managed_dir()));
}

TEST_F(ExternalScan, NoHomeFails) {
  // Both variables have to go, since either one could supply the home folder. The scan then fails
  // without leaving a cache file.
  home_.set("HOME", std::nullopt);
  home_.set("USERPROFILE", std::nullopt);
  auto usage = scan_external_pua_usage(home_.managed_dir());
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().full_text(),
            "cannot resolve user home directory from HOME or USERPROFILE");
  EXPECT_FALSE(fs::exists(cache()));
}

// A successful read is summed up as path, size and number of code points. Members may come in any
// order, and codepoints may be left out of both the object and the array form. The time accepts
// values up to 2^128 - 1, while a code point of 2^32 is one too large for u32.
TEST(ExternalPuaCacheRecords, EntryReading) {
  struct Case {
    std::string_view text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"path": "p", "size_bytes": 1, "modified_unix_ms": 2})", "p 1 0"},
      {R"({"modified_unix_ms": 340282366920938463463374607431768211455, "size_bytes": 1, "path": "p", "codepoints": [1, 2]})",
       "p 1 2"},
      {R"(["p", 1, 2])", "p 1 0"},
      {R"({"path": "p", "modified_unix_ms": 2})", "missing field `size_bytes` at line 1 column 36"},
      {R"({"path": "p", "size_bytes": -1, "modified_unix_ms": 2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"path": "p", "size_bytes": 1.5, "modified_unix_ms": 2})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
      {R"({"path": "p", "size_bytes": 1, "modified_unix_ms": 2, "codepoints": [4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json(c.text);
    ASSERT_TRUE(value);
    auto entry = deserialize_external_pua_cache_entry(*value);
    std::string outcome =
        entry ? fmt::format("{} {} {}", entry->path, entry->size_bytes, entry->codepoints.size())
              : entry.error().full_text();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(ExternalPuaCacheRecords, EmptyFileLayout) {
  // The empty list stays on one line as [], unlike a filled one, and the version is written even
  // when there are no entries.
  EXPECT_EQ(*serialize_external_pua_cache_file({}), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

}  // namespace
}  // namespace tallowick
