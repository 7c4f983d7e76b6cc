// The checks of one project: manifest, sources, glyph lock entries, registry range.
#include <gtest/gtest.h>

#include "doctor_fixture.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;

// The findings that the project checks made after the sources finding, minus
// the info ones, as whole lines with {L} for the lock path and {I} for the
// input folder.
std::vector<std::string> project_issue_lines(const DoctorFixture& fx, const DoctorReport& report) {
  // Lines come back in the order of the findings, so callers that compare the whole vector also
  // check the order in which the doctor made them.
  std::vector<std::string> out;
  for (const std::string& line : finding_lines(report)) {
    // finding_lines writes "code Severity/Status: message", so this text drops info findings
    // whatever their status.
    if (line.find(" Info/") != std::string::npos) continue;
    std::string l = line;
    // The first pair is spelt out because a type cannot be deduced from a nested braced list
    // alone; the second then converts to it.
    for (auto [token, value] : {std::pair<std::string, std::string>{fx.lock.string(), "{L}"},
                                {(fx.project_dir / "images").string(), "{I}"}}) {
      // The search starts again from the front after each replacement. It ends because neither {L}
      // nor {I} contains the path it stands for.
      for (size_t at; (at = l.find(token)) != std::string::npos;)
        l.replace(at, token.size(), value);
    }
    out.push_back(l);
  }
  return out;
}

// Each case writes its own lock and registry, runs report mode and expects exactly the listed
// issues in that order. An empty list means the input must pass without a warning or an error.
TEST(DoctorProject, GlyphLockEntryChecks) {
  struct Case {
    const char* name;
    std::string lock;
    // Appended as text inside the assignments list, so a value that is not empty has to begin with
    // a comma.
    std::string registry;  // extra assignments after demo's
    std::vector<std::string> issues;
  };
  const std::string healthy(kHealthyLockEntries);
  // Ranges include both ends: U+F000F is the last code point of demo-id and passes, while U+FFFFF
  // is both outside the range and a noncharacter, which gives two findings. One entry can fail
  // several checks at once: the second a.png repeats a source, and its U+F0100 lies past U+F000F
  // and inside the range of "other". Code points are compared after parsing, so "u+f0000"
  // duplicates U+F0000.
  const std::vector<Case> cases = {
      {"version 2 and no project_id, entry checks still run",
       R"j({"version": 2, "entries": [{"source_file": "gone.png", "codepoint": "U+F0004"}]})j",
       "",
       {"glyph_lock_version Error/Issue: unsupported glyph lock version in {L}: Some(2)",
        "glyph_lock_project_id Error/Issue: glyph lock project_id mismatch in {L} "
        "(manifest=demo-id, lock=None)",
        "glyph_lock_missing_source Warning/Issue: source_file gone.png is missing from {I}"}},
      {"project_id in debug form",
       R"j({"version": 1, "project_id": "a\"b\\c\nd"})j",
       "",
       {"glyph_lock_project_id Error/Issue: glyph lock project_id mismatch in {L} "
        "(manifest=demo-id, lock=Some(\"a\\\"b\\\\c\\nd\"))"}},
      {"project_id with C0 and C1 control characters in debug form",
       "{\"version\": 1, \"project_id\": \"\\u0001\\t\\u007f\\u0085'\\u00e9\"}",
       "",
       {"glyph_lock_project_id Error/Issue: glyph lock project_id mismatch in {L} "
        "(manifest=demo-id, lock=Some(\"\\u{1}\\t\\u{7f}\\u{85}'\xC3\xA9\"))"}},
      {"one entry, several findings",
       R"j({"version": 1, "project_id": "demo-id", "entries": [
         {"source_file": "a.png", "codepoint": "U+F0000"},
         {"source_file": "a.png", "codepoint": "U+F0100"}]})j",
       R"j(, {"project_id": "other", "range_start": "U+F0100", "range_end": "U+F01FF"})j",
       {"glyph_lock_duplicate_source Error/Issue: duplicate source_file a.png in {L}",
        "registry_project_range_conflict Error/Issue: codepoint U+F0100 outside owned range "
        "U+F0000..U+F000F in {L}",
        "registry_cross_project_conflict Error/Issue: codepoint U+F0100 owned by other "
        "(U+F0100..U+F01FF) in {L}"}},
      {"duplicate code point, lower-case prefix, empty code point",
       R"j({"version": 1, "project_id": "demo-id", "entries": [
         {"source_file": "a.png", "codepoint": "u+f0000"},
         {"source_file": "sub/c.png", "codepoint": "U+F0000"},
         {"source_file": "logo.png", "codepoint": ""}]})j",
       "",
       {"glyph_lock_duplicate_codepoint Error/Issue: duplicate codepoint U+F0000 in {L}",
        "glyph_lock_invalid_codepoint Error/Issue: invalid codepoint  in {L}: codepoint_start "
        "cannot be empty"}},
      {"a key with a backslash counts as missing",
       R"j({"version": 1, "project_id": "demo-id", "entries": [
         {"source_file": "sub\\c.png", "codepoint": "U+F0001", "active": false}]})j",
       "",
       {"glyph_lock_missing_source Warning/Issue: source_file sub\\c.png is missing from {I}"}},
      {"a code point no terminal draws, and a range that only holds one",
       R"j({"version": 1, "project_id": "demo-id", "entries": [
         {"source_file": "a.png", "codepoint": "U+F000F"},
         {"source_file": "logo.png", "codepoint": "U+FFFFF"}]})j",
       R"j(, {"project_id": "x", "range_start": "U+10FFF0", "range_end": "U+10FFFF"})j",
       {"registry_project_range_conflict Error/Issue: codepoint U+FFFFF outside owned range "
        "U+F0000..U+F000F in {L}",
        "glyph_lock_noncharacter Warning/Issue: codepoint U+FFFFF in {L} is a noncharacter that "
        "terminals do not draw (rebuild the project with `--force-remap`)"}},
      {"lock without entries", R"j({"version": 1, "project_id": "demo-id"})j", "", {}},
      {"healthy lock with grid tiles and a retired entry",
       R"j({"version": 1, "project_id": "demo-id", "entries": [)j" + healthy + "]}",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorFixture fx;
    // Written whole rather than through fx.write_lock, which takes only the entries, because the
    // cases also vary the version and the project_id.
    write_file(fx.lock, c.lock);
    // demo-id keeps its 16 code points U+F0000..U+F000F in every case, so the out-of-range
    // findings come from the lock alone.
    fx.write_registry(
        R"j({ "project_id": "demo-id", "range_start": "U+F0000", "range_end": "U+F000F" })j" +
        c.registry);
    Result<DoctorReport> report = fx.run(false);
    ASSERT_OK(report);
    EXPECT_EQ(project_issue_lines(fx, *report), c.issues);
    // The range finding comes last and is still ok, so bad lock entries neither stop the registry
    // check nor change its verdict.
    EXPECT_EQ(finding_codes(*report).back(), "registry_project_range_ok");
  }
}

// With no entries to judge the doctor stops at the parse error: it is the last finding, and no
// registry_project_range_ok follows as it does for a lock that parses. The project_id is still
// reported, since it comes from the manifest.
TEST(DoctorProject, UnparsableLockEndsTheProjectsChecks) {
  DoctorFixture fx;
  write_file(fx.lock, "{\"version\": 1,");
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_EQ(finding_lines(*report).back(), "glyph_lock_invalid Error/Issue: failed to parse " +
                                               fx.lock.string() + ": failed to parse " +
                                               fx.lock.string() +
                                               ": EOF while parsing an object at line 1 column 14");
  EXPECT_EQ(report->project_id, "demo-id");
}

// A missing lock is a warning, not an error, and the registry range is still checked after it.
TEST(DoctorProject, MissingLockAndFailingSourceListing) {
  DoctorFixture fx;
  fs::remove(fx.lock);
  fs::remove_all(fx.project_dir / "images");
  // The folder exists again but is empty, unlike in the next test, where it is gone altogether.
  fs::create_directories(fx.project_dir / "images");
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_EQ(project_issue_lines(fx, *report),
            std::vector<std::string>{"glyph_lock_missing Warning/Issue: glyph lock is missing at "
                                     "{L} (run a build to create it)"});
  // The whole list of codes shows what the issue lines cannot: there is no project_sources_visible
  // finding for a folder without images.
  EXPECT_EQ(finding_codes(*report),
            (std::vector<std::string>{"registry_readable", "install_metadata_consistent",
                                      "installed_ttfs_tracked", "glyph_lock_missing",
                                      "registry_project_range_ok"}));
}

// Without a source listing the doctor cannot tell a missing image from one it failed to see, so it
// says nothing about gone.png, and the report stays healthy.
TEST(DoctorProject, SourcesNotListedMeansNoMissingSourceFinding) {
  DoctorFixture fx;
  fs::remove_all(fx.project_dir / "images");
  fx.write_lock(
      R"j({ "source_file": "gone.png", "codepoint": "U+F0004", "image_fingerprint": "f" })j");
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_TRUE(report->healthy) << ::testing::PrintToString(finding_lines(*report));
}

// A manifest that does not load ends the checks of its project. The report still names the
// manifest it tried, but has no project_id, which only a loaded manifest could give.
TEST(DoctorProject, ManifestThatFailsToLoad) {
  DoctorFixture fx;
  write_file(fx.manifest, "glyph_size = \"big\"\n");
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  ASSERT_EQ(report->findings.back().code, "manifest_invalid");
  // Only the start is compared, because the rest is the loader's own account of the error.
  EXPECT_TRUE(report->findings.back().message.starts_with("failed to load manifest " +
                                                          fx.manifest.string() + ": "));
  EXPECT_EQ(report->manifest, fx.manifest.string());
  EXPECT_EQ(report->project_id, std::nullopt);
}

}  // namespace
}  // namespace tallowick::testing
