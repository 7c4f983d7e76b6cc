// Repair mode: what it changes, what it leaves alone, and how failures show.
#include <gtest/gtest.h>

#include "doctor/doctor_internal.h"
#include "doctor_fixture.h"
#include "install/install_paths.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The written layout is fixed: version, project_id and entries come first, then the other
// top-level keys in sorted order, so alpha precedes zeta although zeta was read first. Within an
// entry source_file, codepoint and active lead and unknown keys follow. Nested values keep their
// own key order (b before a), numbers keep their spelling (1.50), and a missing version or
// project_id is written as null.
TEST(DoctorRepairs, RepairedLockLayout) {
  Result<GlyphLockRaw> lock = deserialize_glyph_lock_raw(std::string_view(R"j({
    "zeta": {"b": [1, {}, []], "a": {"x": null}},
    "entries": [{"codepoint": "U+F0000", "source_file": "q\"\\\u0001.png", "extra": 1.50,
                 "active": false}],
    "alpha": "t\ta"})j"));
  ASSERT_OK(lock);
  EXPECT_EQ(doctor_detail::serialize_repaired_glyph_lock(*lock), R"j({
  "version": null,
  "project_id": null,
  "entries": [
    {
      "source_file": "q\"\\\u0001.png",
      "codepoint": "U+F0000",
      "active": false,
      "extra": 1.50
    }
  ],
  "alpha": "t\ta",
  "zeta": {
    "b": [
      1,
      {},
      []
    ],
    "a": {
      "x": null
    }
  }
})j");
  // An empty entries list stays on one line, and the text ends at the closing brace without a
  // newline.
  GlyphLockRaw empty;
  empty.version = 2;
  empty.project_id = "p";
  EXPECT_EQ(doctor_detail::serialize_repaired_glyph_lock(empty),
            "{\n  \"version\": 2,\n  \"project_id\": \"p\",\n  \"entries\": []\n}");
}

// The source is what stands before the suffixes: a tile, a retired glyph and a retired tile all
// lead back to the picture file they came from. A key that is nothing but a suffix gives an empty
// source.
TEST(DoctorRepairs, GlyphKeySource) {
  for (auto [key, source] : std::vector<std::pair<std::string, std::string>>{
           {"a.png", "a.png"},
           {"d/logo.png#compose:2x6:1:5", "d/logo.png"},
           {"a.png#retired:0F0003", "a.png"},
           {"logo.png#compose:1x2:0:0#retired:0F0003", "logo.png"},
           {"#compose:1x2:0:0", ""}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(doctor_detail::glyph_key_source(key), source);
  }
}

// Repair does not touch a version it does not support, and the error stays in the report.
TEST(DoctorRepairs, VersionOnlyProblemIsNotRewritten) {
  DoctorFixture fx;
  // This one-line text differs from the indented layout a repair writes, so even a rewrite with
  // the same content would fail the comparison below.
  const std::string text = "{\"version\": 7, \"project_id\": \"demo-id\", \"entries\": []}";
  write_file(fx.lock, text);
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(read_file(fx.lock), text);
  EXPECT_EQ(report->repaired, 0u);
  EXPECT_EQ(report->errors, 1u);
  EXPECT_FALSE(report->healthy);
}

// Of two entries with the same code point the earlier in the file wins: a.png keeps U+F0000 and
// sub/c.png is dropped, although its picture exists. The rewrite fills in active as true where the
// entry had none.
TEST(DoctorRepairs, DuplicateCodepointKeepsTheFirstEntryAndVersion2Stays) {
  DoctorFixture fx;
  write_file(fx.lock, R"j({"version": 2, "project_id": "demo-id", "entries": [
    {"source_file": "a.png", "codepoint": "U+F0000"},
    {"source_file": "sub/c.png", "codepoint": "U+F0000"}]})j");
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(read_file(fx.lock), R"j({
  "version": 2,
  "project_id": "demo-id",
  "entries": [
    {
      "source_file": "a.png",
      "codepoint": "U+F0000",
      "active": true
    }
  ]
})j");
  // The count is of rewritten lock files, not of dropped entries.
  EXPECT_EQ(report->repaired, 1u);
}

TEST(DoctorRepairs, AllEntriesFailAndNoRangeAsksForOneGlyph) {
  DoctorFixture fx;
  // The search for other fonts of the machine goes to this folder, which does not exist, so fonts
  // installed on the test machine cannot shift the code points expected below.
  fx.home.set("WINDIR", (fx.home.root() / "windows").string());
  // Only "other" has a range, so the repair has to reserve one for demo-id as well as rewrite the
  // lock.
  fx.write_registry(
      R"j({ "project_id": "other", "range_start": "U+F8000", "range_end": "U+F80FF" })j");
  fx.write_lock(
      R"j({ "source_file": "gone.png", "codepoint": "U+F0005", "image_fingerprint": "f" })j");
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(read_file(fx.lock),
            "{\n  \"version\": 1,\n  \"project_id\": \"demo-id\",\n  \"entries\": [],\n"
            "  \"codepoint_start\": \"U+F0000\"\n}");
  // One glyph, but the dropped entry's code point still has to fit.
  EXPECT_EQ(lines_with_code(*report, "registry_project_assignment"),
            std::vector<std::string>{"registry_project_assignment Warning/Repaired: created "
                                     "project Unicode assignment U+F0005..U+F0005"});
  // One for the rewritten lock and one for the new assignment.
  EXPECT_EQ(report->repaired, 2u);
}

// With neither a lock nor a registry the doctor reserves a single code point, although the project
// has three pictures. The lock itself is left for a build to create.
TEST(DoctorRepairs, MissingLockReservesOneGlyph) {
  DoctorFixture fx;
  fx.home.set("WINDIR", (fx.home.root() / "windows").string());
  fs::remove(fx.lock);
  fs::remove(fx.registry);
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "registry_project_assignment"),
            std::vector<std::string>{"registry_project_assignment Warning/Repaired: created "
                                     "project Unicode assignment U+F0000..U+F0000"});
  EXPECT_FALSE(fs::exists(fx.lock));
}

// It takes two repairs. The first drops the a.png entry from the lock, but the range it then
// reserves still has to cover U+F0010, which lies inside U+F0000..U+F00FF of "other", so the
// reservation fails. The second reads the lock without that entry and is free to pick another
// range.
TEST(DoctorRepairs, CrossProjectCodepointIsDroppedButStillLocked) {
  DoctorFixture fx;
  fx.home.set("WINDIR", (fx.home.root() / "windows").string());
  fx.write_registry(
      R"j({ "project_id": "other", "range_start": "U+F0000", "range_end": "U+F00FF" })j");
  fx.write_lock(
      R"j({ "source_file": "a.png", "codepoint": "U+F0010", "image_fingerprint": "f" })j");
  Result<DoctorReport> first = fx.run(true);
  ASSERT_OK(first);
  ASSERT_EQ(lines_with_code(*first, "registry_project_assignment").size(), 1u);
  EXPECT_EQ(first->findings.back().severity, FindingSeverity::Error);
  EXPECT_TRUE(
      first->findings.back().message.starts_with("failed to repair project registry assignment: "))
      << first->findings.back().message;
  // The lock was rewritten although the reservation after it failed: a failed step does not undo
  // the earlier one.
  EXPECT_EQ(read_file(fx.lock),
            "{\n  \"version\": 1,\n  \"project_id\": \"demo-id\",\n  \"entries\": [],\n"
            "  \"codepoint_start\": \"U+F0000\"\n}");

  // The codepoint_start kept in the lock, U+F0000, also belongs to "other", yet it does not hinder
  // this reservation.
  Result<DoctorReport> second = fx.run(true);
  ASSERT_OK(second);
  EXPECT_EQ(second->findings.back().status, FindingStatus::Repaired)
      << ::testing::PrintToString(finding_lines(*second));
}

// A registry of an unsupported version is never replaced by a fresh one, since that would lose the
// assignments of other projects. The project then gets no range, and the finding says why.
TEST(DoctorRepairs, InvalidRegistryIsLeftAloneAndReservationFails) {
  DoctorFixture fx;
  const std::string text = "{\"version\": 3, \"assignments\": []}";
  write_file(fx.registry, text);
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(read_file(fx.registry), text);
  EXPECT_EQ(finding_lines(*report).back(),
            "registry_project_assignment Error/Issue: failed to repair project registry "
            "assignment: unsupported Unicode registry version in " +
                fx.registry.string() + ": expected 1, got 3");
}

// Each reservation must see the one before it in the same run. The second project gets U+F0001
// because U+F0000 has just gone to the first; working from a registry read once at the start would
// give both the same code point.
TEST(DoctorRepairs, TwoProjectsWithoutRangesBothGetOne) {
  HermeticHome home;
  home.set("WINDIR", (home.root() / "windows").string());
  for (const char* dir : {"one", "two"}) {
    DoctorFixture::write_manifest(home.work() / dir, std::string(dir) + "-id");
    write_file(home.work() / dir / "images/a.png", "x");
  }
  // No manifest is named, so the doctor looks for the projects itself.
  Result<DoctorReport> report = run_doctor(true, std::nullopt);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "registry_project_assignment"),
            (std::vector<std::string>{"registry_project_assignment Warning/Repaired: created "
                                      "project Unicode assignment U+F0000..U+F0000",
                                      "registry_project_assignment Warning/Repaired: created "
                                      "project Unicode assignment U+F0001..U+F0001"}));
  Result<DoctorReport> again = run_doctor(false, std::nullopt);
  ASSERT_OK(again);
  EXPECT_EQ(lines_with_code(*again, "registry_project_range_ok").size(), 2u);
}

TEST(DoctorRepairs, BuildLockThatCannotBeRemoved) {
  DoctorFixture fx;
  // A folder with content stands where the lock file would be.
  fs::create_directories(fx.build_lock / "inside");
  // The age is set last, because creating the inner folder renews the modification time of the
  // outer one.
  DoctorFixture::age(fx.build_lock, 700s);
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  const std::vector<std::string> lines = lines_with_code(*report, "stale_project_lock");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("stale_project_lock Warning/Issue: failed to remove stale lock " +
                           fx.build_lock.string() + ": "))
      << lines[0];
  // A removal that failed does not count as a repair, and the finding keeps the status Issue.
  EXPECT_EQ(report->repaired, 0u);
  // The run went on.
  EXPECT_EQ(finding_codes(*report).back(), "registry_project_range_ok");
}

// Calls the removal step directly with a path that a scan of the managed directory would not
// produce, to show that the step checks each path itself before deleting.
TEST(DoctorRepairs, RemovalsStayInsideTheirFolders) {
  doctor_detail::DoctorRun run;
  testing::TempDir outside;
  write_file(outside / "victim.ttf", "x");
  HermeticHome home;
  fs::create_directories(home.managed_dir());
  run.managed_dir = home.managed_dir();
  run.fonts_dir = home.user_fonts();
  // A path that climbs out of the managed directory.
  const fs::path sneaky = home.managed_dir() / ".." / ".." / ".." / ".." / ".." /
                          outside.path().relative_path() / "victim.ttf";
  // repair_orphan_ttfs takes the guard as an argument, so a caller has to hold the install lock
  // before it can remove fonts.
  Result<LockFileGuard> install_lock =
      acquire_lock_file(install_lock_path(run.fonts_dir), kInstallLockLabel);
  ASSERT_TRUE(install_lock);
  Status removed = doctor_detail::repair_orphan_ttfs(run, {sneaky}, *install_lock);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("failed to remove orphan TTF "));
  EXPECT_TRUE(fs::exists(outside / "victim.ttf"));
  // The same rule on plain paths: a file in the managed directory is inside it, one in the user's
  // fonts folder is not.
  EXPECT_TRUE(doctor_detail::entry_is_inside(home.managed_dir() / "x.ttf", home.managed_dir()));
  EXPECT_FALSE(doctor_detail::entry_is_inside(home.user_fonts() / "x.ttf", home.managed_dir()));
}

}  // namespace
}  // namespace tallowick::testing
