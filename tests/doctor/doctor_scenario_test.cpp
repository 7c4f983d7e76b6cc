// One scenario per kind of damage the doctor knows, built on disk: report mode
// finds it and leaves the tree byte-identical, repair mode fixes it, and a
// second report finds the state healthy.
#include <gtest/gtest.h>

#include <functional>

#include "doctor_fixture.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Report and repair mode must give the same five findings here: three on the global state, then
// two on the project.
TEST(DoctorScenario, HealthyStateReportsOnlyInfoFindings) {
  DoctorFixture fx;
  // Taken once, before both runs, so the repair run is also held to leaving every byte as it was,
  // with no lock or temporary file left behind.
  const TreeSnapshot before = snapshot_tree(fx.home.root());
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "report");
    Result<DoctorReport> report = fx.run(repair);
    ASSERT_OK(report);
    // The three sources are a.png, sub/c.png and logo.png. Tiles and retired entries of the glyph
    // lock add none, because the count is of picture files.
    EXPECT_EQ(finding_lines(*report),
              (std::vector<std::string>{
                  "registry_readable Info/Ok: Unicode registry is readable with 1 assignment(s)",
                  "install_metadata_consistent Info/Ok: install metadata references existing "
                  "TTF files",
                  "installed_ttfs_tracked Info/Ok: all installed TTF files are tracked by metadata",
                  "project_sources_visible Info/Ok: project has 3 source image(s) in " +
                      (fx.project_dir / "images").string(),
                  "registry_project_range_ok Info/Ok: project owns Unicode range "
                  "U+F0000..U+F000F",
              }));
    EXPECT_TRUE(report->healthy);
    EXPECT_EQ(report->repaired, 0u);
    EXPECT_EQ(report->repair, repair);
    EXPECT_EQ(report->manifest, fx.manifest.string());
    EXPECT_EQ(report->project_id, "demo-id");
    EXPECT_EQ(report->install_dir, fx.managed.string());
    EXPECT_EQ(report->registry_path, fx.registry.string());
    EXPECT_EQ(describe_tree_changes(before, snapshot_tree(fx.home.root())), "");
  }
}

// One row of the table below. The expected lines are functions of the fixture because each
// scenario gets a fresh one, whose paths are known only once it exists.
struct Scenario {
  const char* name;
  // Damages the healthy state.
  std::function<void(DoctorFixture&)> damage;
  // The report-mode findings that speak of the damage, whole.
  std::function<std::vector<std::string>(const DoctorFixture&)> issues;
  // The repair-mode findings of status repaired, whole, and the repaired count.
  std::function<std::vector<std::string>(const DoctorFixture&)> repairs;
  // Counts what was changed, not the findings: two orphan fonts make one finding and count 2,
  // while a glyph lock that loses two entries is one rewritten file and counts 1.
  uint64_t repaired;
  // Glyph-lock entry findings are made in both modes, before the rewrite, so a
  // repair run still lists them (and is not healthy); the next report is.
  bool repair_run_lists_issues;
  // What the repaired tree must look like.
  std::function<void(const DoctorFixture&)> check_repaired;
};

std::vector<std::string> lines_with_status(const DoctorReport& report, FindingStatus status) {
  std::vector<std::string> out;
  // finding_lines takes a whole report, so the filter works on a copy and leaves the caller's
  // report as it was. The counts in the copy are not brought up to date, which does no harm as
  // only its findings are read.
  DoctorReport only = report;
  std::erase_if(only.findings, [&](const DoctorFinding& f) { return f.status != status; });
  return finding_lines(only);
}

// Ends the report-mode findings that a repair can deal with. The lines of a finished repair do not
// carry it.
const std::string kAdvice = " (run `tallowick doctor --repair`)";

// Each row breaks one thing in an otherwise healthy project, so the issues it lists are all that
// the report may contain. A new row needs damage that a single repair run can put right, since the
// third run has to be healthy.
std::vector<Scenario> scenarios() {
  return {
      {"stale global locks",
       [](DoctorFixture& fx) {
         for (const fs::path& p :
              {fx.managed / ".unicode-registry.lock", fx.fonts / ".tallowick-install.lock"}) {
           // The line names process 1, which is running on any Unix system, and a creation time at
           // the very start of 1970. A live process of that number does not keep the lock from
           // being judged stale.
           write_file(p, "pid=1 created_unix_ms=1\n");
           // Aged after the write, which would otherwise set the modification time back to now.
           DoctorFixture::age(p, 700s);
         }
       },
       [](const DoctorFixture& fx) {
         // Each lock gets a finding of its own, the registry lock before the install lock, unlike
         // orphans, which are summed up in one line.
         return std::vector<std::string>{
             "stale_global_lock Warning/Issue: stale global lock file detected: " +
                 (fx.managed / ".unicode-registry.lock").string() + kAdvice,
             "stale_global_lock Warning/Issue: stale global lock file detected: " +
                 (fx.fonts / ".tallowick-install.lock").string() + kAdvice};
       },
       [](const DoctorFixture& fx) {
         return std::vector<std::string>{
             "stale_global_lock Warning/Repaired: removed stale global lock file " +
                 (fx.managed / ".unicode-registry.lock").string(),
             "stale_global_lock Warning/Repaired: removed stale global lock file " +
                 (fx.fonts / ".tallowick-install.lock").string()};
       },
       2, false,
       [](const DoctorFixture& fx) {
         EXPECT_FALSE(fs::exists(fx.managed / ".unicode-registry.lock"));
         EXPECT_FALSE(fs::exists(fx.fonts / ".tallowick-install.lock"));
       }},
      {"stale build lock",
       [](DoctorFixture& fx) {
         write_file(fx.build_lock, "pid=1 created_unix_ms=1\n");
         // A lock 601 s old is already stale; the global locks above are given a wider margin.
         DoctorFixture::age(fx.build_lock, 601s);
       },
       [](const DoctorFixture& fx) {
         return std::vector<std::string>{
             "stale_project_lock Warning/Issue: stale project build lock detected: " +
             fx.build_lock.string() + kAdvice};
       },
       [](const DoctorFixture& fx) {
         return std::vector<std::string>{
             "stale_project_lock Warning/Repaired: removed stale project lock " +
             fx.build_lock.string()};
       },
       1, false, [](const DoctorFixture& fx) { EXPECT_FALSE(fs::exists(fx.build_lock)); }},
      {"orphan metadata",
       [](DoctorFixture& fx) {
         // The last argument leaves out the font file, so the record points to a font that is not
         // there.
         fx.write_install("gone1", "Gone One", false);
         fx.write_install("gone2", "Gone Two", false);
       },
       [](const DoctorFixture&) {
         return std::vector<std::string>{
             "orphan_install_metadata Warning/Issue: found 2 orphan install metadata file(s)" +
             kAdvice};
       },
       [](const DoctorFixture&) {
         return std::vector<std::string>{
             "orphan_install_metadata Warning/Repaired: removed 2 orphan install metadata "
             "file(s)"};
       },
       2, false,
       [](const DoctorFixture& fx) {
         // Only the two records without a font go. The healthy install next to them keeps both its
         // record and its font.
         EXPECT_FALSE(fs::exists(fx.managed / ".tallowick-install-gone1.json"));
         EXPECT_FALSE(fs::exists(fx.managed / ".tallowick-install-gone2.json"));
         EXPECT_TRUE(fs::exists(fx.managed / ".tallowick-install-demo.json"));
         EXPECT_TRUE(fs::exists(fx.managed / "demo.ttf"));
       }},
      {"orphan TrueType files",
       [](DoctorFixture& fx) {
         // No install record names these two fonts, which is what makes them orphans.
         write_file(fx.managed / "stray.ttf", "x");
         write_file(fx.managed / "old.ttf", "y");
       },
       [](const DoctorFixture&) {
         return std::vector<std::string>{
             "orphan_ttf_files Warning/Issue: found 2 orphan TTF file(s)" + kAdvice};
       },
       [](const DoctorFixture&) {
         return std::vector<std::string>{
             "orphan_ttf_files Warning/Repaired: removed 2 orphan TTF file(s)"};
       },
       2, false,
       [](const DoctorFixture& fx) {
         EXPECT_FALSE(fs::exists(fx.managed / "stray.ttf"));
         EXPECT_FALSE(fs::exists(fx.managed / "old.ttf"));
         // The contents are compared too, so a font that was removed and written anew with other
         // bytes would not pass.
         EXPECT_EQ(read_file(fx.managed / "demo.ttf"), "ttf bytes of demo");
       }},
      {"glyph-lock entries whose sources are gone",
       [](DoctorFixture& fx) {
         // The added text starts with a comma because it continues the healthy entries. One new
         // entry names a picture directly and the other a tile of grid.png; neither picture
         // exists, so both must be found.
         fx.write_lock(std::string(kHealthyLockEntries) +
                       R"j(,
    { "source_file": "gone.png", "codepoint": "U+F0004", "image_fingerprint": "fnv1a64:0000000000000005" },
    { "source_file": "grid.png#compose:1x2:0:1", "codepoint": "U+F0005", "image_fingerprint": "fnv1a64:0000000000000006", "active": true })j");
       },
       [](const DoctorFixture& fx) {
         const std::string input = (fx.project_dir / "images").string();
         // The message gives the full key of the tile, not just grid.png, so the entry can be
         // found in the lock.
         return std::vector<std::string>{
             "glyph_lock_missing_source Warning/Issue: source_file gone.png is missing from " +
                 input,
             "glyph_lock_missing_source Warning/Issue: source_file grid.png#compose:1x2:0:1 is "
             "missing from " +
                 input};
       },
       [](const DoctorFixture& fx) {
         // Two entries are dropped, but the repair is reported once, for the file.
         return std::vector<std::string>{"glyph_lock_repaired Warning/Repaired: repaired " +
                                         fx.lock.string()};
       },
       1, true,
       [](const DoctorFixture& fx) {
         // The entries at U+F0004 and U+F0005 are gone and the five healthy ones keep their order
         // and code points. The retired entry stays, because its source a.png still exists. In
         // each entry active now stands before image_fingerprint, as the repaired layout puts
         // unknown keys last.
         EXPECT_EQ(read_file(fx.lock), R"j({
  "version": 1,
  "project_id": "demo-id",
  "entries": [
    {
      "source_file": "a.png",
      "codepoint": "U+F0000",
      "active": true,
      "image_fingerprint": "fnv1a64:0000000000000001"
    },
    {
      "source_file": "sub/c.png",
      "codepoint": "U+F0001",
      "active": true,
      "image_fingerprint": "fnv1a64:0000000000000002"
    },
    {
      "source_file": "logo.png#compose:1x2:0:0",
      "codepoint": "U+F0002",
      "active": true,
      "image_fingerprint": "fnv1a64:0000000000000003"
    },
    {
      "source_file": "logo.png#compose:1x2:0:1",
      "codepoint": "U+F0003",
      "active": true,
      "image_fingerprint": "fnv1a64:0000000000000003"
    },
    {
      "source_file": "a.png#retired:0F0009",
      "codepoint": "U+F0009",
      "active": false,
      "image_fingerprint": "fnv1a64:0000000000000004"
    }
  ],
  "codepoint_start": "U+F0000"
})j");
       }},
      {"project missing from the registry",
       [](DoctorFixture& fx) {
         // Replaces the whole list, so demo-id loses its range while its glyph lock still holds
         // code points up to U+F0009.
         fx.write_registry(
             R"j({ "project_id": "other", "range_start": "U+F8000", "range_end": "U+F80FF" })j");
       },
       [](const DoctorFixture&) {
         return std::vector<std::string>{
             "registry_project_missing Warning/Issue: project has no Unicode range assignment "
             "in registry (run `tallowick doctor --repair`)"};
       },
       [](const DoctorFixture&) {
         // The range has to cover every code point in the lock, the retired one included. The
         // entries use U+F0000 to U+F0003 and U+F0009, so five entries need ten code points,
         // U+F0000..U+F0009.
         return std::vector<std::string>{
             "registry_project_assignment Warning/Repaired: created project Unicode assignment "
             "U+F0000..U+F0009"};
       },
       1, false,
       [](const DoctorFixture& fx) {
         // Both names must be there: the new assignment is added to the registry and the one of
         // "other" is kept.
         const std::string registry = read_file(fx.registry);
         EXPECT_NE(registry.find("\"other\""), std::string::npos) << registry;
         EXPECT_NE(registry.find("\"demo-id\""), std::string::npos) << registry;
       }},
  };
}

// The three runs share one fixture and their order matters: the first must leave the damage in
// place for the second to repair, and the third judges what the second left on disk.
TEST(DoctorScenario, ReportFindsRepairFixesSecondReportHealthy) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    DoctorFixture fx;
    // Other fonts of the machine are looked for only in this empty folder.
    fx.home.set("WINDIR", (fx.home.root() / "windows").string());
    s.damage(fx);

    // Taken after the damage, so the comparison below shows that report mode changed nothing in
    // the damaged tree.
    const TreeSnapshot before = snapshot_tree(fx.home.root());
    Result<DoctorReport> report = fx.run(false);
    ASSERT_OK(report);
    EXPECT_EQ(lines_with_status(*report, FindingStatus::Issue), s.issues(fx));
    EXPECT_FALSE(report->healthy);
    EXPECT_EQ(describe_tree_changes(before, snapshot_tree(fx.home.root())), "");

    Result<DoctorReport> repaired = fx.run(true);
    ASSERT_OK(repaired);
    EXPECT_EQ(lines_with_status(*repaired, FindingStatus::Repaired), s.repairs(fx));
    // Where the doctor judges and repairs in one step, no issue is left over. The glyph lock is
    // the exception: its entry findings are made before the rewrite and stay in the report.
    EXPECT_EQ(lines_with_status(*repaired, FindingStatus::Issue),
              s.repair_run_lists_issues ? s.issues(fx) : std::vector<std::string>{});
    EXPECT_EQ(repaired->repaired, s.repaired);
    // Follows from the line above: a leftover issue is a warning or an error, and either makes the
    // report unhealthy although the disk is already repaired.
    EXPECT_EQ(repaired->healthy, !s.repair_run_lists_issues);
    s.check_repaired(fx);

    // Reads the repaired tree afresh, so it also shows that the files the repair wrote can be
    // parsed again and pass the checks.
    Result<DoctorReport> after = fx.run(false);
    ASSERT_OK(after);
    EXPECT_TRUE(after->healthy) << ::testing::PrintToString(finding_lines(*after));
    EXPECT_EQ(after->repaired, 0u);
  }
}

}  // namespace
}  // namespace tallowick::testing
