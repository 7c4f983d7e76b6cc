// The machine-wide checks and the selection of projects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "doctor_fixture.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "support/result_matchers.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole list of findings is compared, so this also pins their order and rules out extra ones.
// With no manifest given, the doctor searches for a project itself, and finding none counts as an
// issue, which alone makes the report unhealthy: the other two findings are Ok.
TEST(DoctorChecks, NothingInstalledAndNoProject) {
  HermeticHome home;
  Result<DoctorReport> report = run_doctor(false, std::nullopt);
  ASSERT_OK(report);
  EXPECT_EQ(finding_lines(*report),
            (std::vector<std::string>{
                "install_dir_missing Info/Ok: managed install directory does not exist yet: " +
                    home.managed_dir().string(),
                "registry_readable Info/Ok: Unicode registry is readable with 0 assignment(s)",
                "manifest_auto_detect Warning/Issue: no project context selected for project "
                "checks: no tallowick project detected in " +
                    home.work().string() + " (run `tallowick new-project <name>`)",
            }));
  EXPECT_EQ(report->manifest, std::nullopt);
  EXPECT_EQ(report->project_id, std::nullopt);
  EXPECT_FALSE(report->healthy);
  // Looking must not create the directory it reports as missing.
  EXPECT_FALSE(fs::exists(home.managed_dir()));
}

// Each case gets a fresh home holding only its registry file, so no case sees another's ranges.
// Only the first finding is compared, because the missing project adds findings of its own after
// it.
TEST(DoctorChecks, RegistryValidation) {
  struct Case {
    const char* name;
    std::string json;
    // The whole expected line of the first finding. {R} stands for the registry's path, which is
    // known only once the case has made its home.
    std::string message;
  };
  // Both ends of a range belong to it, so this one holds the 16 code points U+F0000 to U+F000F. A
  // second range starting at U+F000F shares one of them and is refused; one starting at U+F0010
  // shares none and is accepted.
  const std::string a = R"j({"project_id":"a","range_start":"U+F0000","range_end":"U+F000F"})j";
  const std::vector<Case> cases = {
      {"no version", R"j({"assignments":[]})j",
       "registry_invalid Error/Issue: Unicode registry is invalid: unsupported registry version "
       "in {R}: expected 1, got None"},
      {"version 2", R"j({"version":2})j",
       "registry_invalid Error/Issue: Unicode registry is invalid: unsupported registry version "
       "in {R}: expected 1, got Some(2)"},
      {"second starts on the first one's end",
       R"j({"version":1,"assignments":[)j" + a +
           R"j(,{"project_id":"b","range_start":"U+F000F","range_end":"U+F001F"}]})j",
       "registry_invalid Error/Issue: Unicode registry is invalid: overlapping project ranges "
       "found in Unicode registry"},
      {"one code point apart",
       R"j({"version":1,"assignments":[)j" + a +
           R"j(,{"project_id":"b","range_start":"U+F0010","range_end":"U+F001F"}]})j",
       "registry_readable Info/Ok: Unicode registry is readable with 2 assignment(s)"},
      {"start above end",
       R"j({"version":1,"assignments":[{"project_id":"a","range_start":"U+F0010","range_end":"u+f0000"}]})j",
       "registry_invalid Error/Issue: Unicode registry is invalid: invalid registry range for a: "
       "U+F0010..u+f0000"},
      {"duplicate id", R"j({"version":1,"assignments":[)j" + a + "," + a + "]}",
       "registry_invalid Error/Issue: Unicode registry is invalid: duplicate registry project_id "
       "a"},
      {"bad range_end",
       R"j({"version":1,"assignments":[{"project_id":"a","range_start":"U+F0000","range_end":""}]})j",
       "registry_invalid Error/Issue: Unicode registry is invalid: invalid range_end for project "
       "a: codepoint_start cannot be empty"},
      {"not JSON", "nope",
       "registry_invalid Error/Issue: Unicode registry is invalid: failed to parse {R}: expected "
       "ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HermeticHome home;
    const fs::path registry = home.managed_dir() / ".unicode-registry.json";
    fs::create_directories(home.managed_dir());
    write_file(registry, c.json);
    Result<DoctorReport> report = run_doctor(false, std::nullopt);
    ASSERT_OK(report);
    std::string expected = c.message;
    // Replaces the 3 characters of the first {R} only, which is enough because no message holds
    // more than one. Messages without it stay as they are.
    if (auto at = expected.find("{R}"); at != std::string::npos) {
      expected.replace(at, 3, registry.string());
    }
    // Stops the test here on an empty report, since the next line indexes the first finding.
    ASSERT_GE(report->findings.size(), 1u);
    EXPECT_EQ(finding_lines(*report)[0], expected);
  }
}

// The fixture's registry is overwritten whole, so the range of demo-id goes with it and the
// project shows as unassigned, although its manifest and glyph lock are still healthy.
TEST(DoctorChecks, InvalidRegistryLeavesEveryProjectUnassigned) {
  DoctorFixture fx;
  write_file(fx.registry, "{\"version\": 3}");
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "registry_project_missing").size(), 1u);
  // A registry that cannot be used offers no ranges of other projects to compare with, so the code
  // points in the glyph lock must not be reported as conflicts.
  EXPECT_EQ(lines_with_code(*report, "registry_cross_project_conflict").size(), 0u);
  // Repair would fail on the registry itself: the advice names the file instead.
  EXPECT_EQ(lines_with_code(*report, "registry_project_missing")[0],
            "registry_project_missing Warning/Issue: project has no Unicode range assignment in "
            "registry (`tallowick doctor --repair` cannot fix the registry file " +
                fx.registry.string() + "; correct or remove it by hand)");
}

TEST(DoctorChecks, LockStalenessIsStrictlyOver600Seconds) {
  HermeticHome home;
  // The wall clock stands still at this instant. With a running clock, the time between setting
  // the file's age and checking it would push the case of exactly 600 s over the limit.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  Clock fixed_clock;
  fixed_clock.now_wall = [now] { return now; };
  ScopedClock fixed(std::move(fixed_clock));
  const fs::path lock = home.root() / "x.lock";
  // The lock is empty and so names no owner: its age alone decides.
  write_file(lock, "");
  struct Case {
    const char* name;
    // Must be able to hold single nanoseconds: chrono does not convert 600s + 1ns implicitly to a
    // coarser duration.
    std::chrono::system_clock::duration age;
    bool stale;
  };
  // The limit itself is still fresh, and ages are not cut to whole seconds: 600.5 s and 600 s plus
  // 1 ns are both stale. The last of these needs a temporary folder that keeps file times to the
  // nanosecond.
  for (const Case& c : {Case{"exactly 600 s", 600s, false}, Case{"600.5 s", 600500ms, true},
                        Case{"600 s and 1 ns", 600s + 1ns, true}, Case{"10 s", 10s, false},
                        Case{"in the future", -30s, false}}) {
    SCOPED_TRACE(c.name);
    // from_sys converts to the file clock, whose epoch may differ from the system clock's. An age
    // of -30 s puts the file's time 30 s after now, and such a lock counts as fresh.
    testing::set_file_times(lock, std::chrono::file_clock::from_sys(now - c.age));
    EXPECT_EQ(is_lock_stale(lock), c.stale);
  }
  EXPECT_FALSE(is_lock_stale(home.root() / "absent.lock"));
}

TEST(DoctorChecks, InstallLockIsLookedForInTheFontsFolderOnly) {
  DoctorFixture fx;
  write_file(fx.managed / ".tallowick-install.lock", "");
  // At 900 s the lock is well past the 600 s limit, so only its folder can be the reason that the
  // repair leaves it and the report stays healthy.
  DoctorFixture::age(fx.managed / ".tallowick-install.lock", 900s);
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_TRUE(report->healthy);
  EXPECT_TRUE(fs::exists(fx.managed / ".tallowick-install.lock"));
}

// The locks are empty and just written, so they have no owner to look up and an age near zero.
// They lie where the doctor does look, and even a repair must neither report nor remove them,
// since other work may hold them.
TEST(DoctorChecks, FreshLocksAreLeftAlone) {
  DoctorFixture fx;
  write_file(fx.managed / ".unicode-registry.lock", "");
  write_file(fx.fonts / ".tallowick-install.lock", "");
  write_file(fx.build_lock, "");
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_TRUE(report->healthy);
  EXPECT_EQ(report->repaired, 0u);
  EXPECT_TRUE(fs::exists(fx.fonts / ".tallowick-install.lock"));
  EXPECT_TRUE(fs::exists(fx.build_lock));
}

// A lock no live process can release: its recorded owner has ended, or it has
// no owner line and is old. Reported, then removed by repair.
TEST(DoctorChecks, LocksThatCanNeverBeReleasedAreReported) {
  DoctorFixture fx;
  // Yields the id of a process that has surely ended. The wait below is needed as well, because a
  // child that has exited but has not been waited for still keeps its id.
  const pid_t child = ::fork();
  // _exit leaves without running the exit handlers or flushing the buffers copied from the test
  // process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // This lock is judged by its owner: the line names the ended child. The registry lock below is
  // empty and is judged by its age.
  write_file(fx.build_lock, lock_file_line(static_cast<uint64_t>(child), 1));
  const fs::path registry_lock = fx.managed / ".unicode-registry.lock";
  write_file(registry_lock, "");
  Clock later;
  // Moves the doctor's clock forward instead of the file's time back: a lock written just now
  // appears 601 s old, just over the limit of 600 s.
  later.now_wall = [] { return std::chrono::system_clock::now() + 601s; };
  ScopedClock scoped(std::move(later));

  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_FALSE(report->healthy);
  EXPECT_EQ(
      lines_with_code(*report, "stale_global_lock"),
      std::vector<std::string>{"stale_global_lock Warning/Issue: stale global lock file "
                               "detected: " +
                               registry_lock.string() + " (run `tallowick doctor --repair`)"});
  EXPECT_EQ(lines_with_code(*report, "stale_project_lock").size(), 1u);

  // Runs on the same files as the report before it, which must have removed nothing: both locks
  // are still there to make up the count of 2.
  Result<DoctorReport> repaired = fx.run(true);
  ASSERT_OK(repaired);
  EXPECT_EQ(repaired->repaired, 2u);
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(registry_lock)));
  EXPECT_FALSE(fs::exists(fx.build_lock));
}

// State files that are not regular files are findings; the doctor never waits
// on one or reads one without end.
TEST(DoctorChecks, StateFilesThatAreNotRegularFilesAreFindings) {
  DoctorFixture fx;
  fs::create_directories(fx.registry.parent_path());
  fs::remove(fx.registry);
  fs::remove(fx.lock);
  // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here, so a
  // doctor that opened it that way would hang.
  ASSERT_EQ(::mkfifo(fx.registry.c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end. It is reached through a link, so the check has to
  // judge the link's target.
  fs::create_symlink("/dev/zero", fx.lock);
  Result<DoctorReport> report = fx.run(false);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "registry_invalid"),
            std::vector<std::string>{"registry_invalid Error/Issue: Unicode registry is invalid: "
                                     "failed to read " +
                                     fx.registry.string() + ": not a regular file"});
  EXPECT_EQ(lines_with_code(*report, "glyph_lock_invalid"),
            std::vector<std::string>{"glyph_lock_invalid Error/Issue: failed to parse " +
                                     fx.lock.string() + ": failed to read " + fx.lock.string() +
                                     ": not a regular file"});
}

// Run with repair, so that a file or folder wrongly taken for an orphan would show up as a finding
// and make the report unhealthy.
TEST(DoctorChecks, UpperCaseTtfExtensionIsNeitherTrackedNorOrphan) {
  DoctorFixture fx;
  write_file(fx.managed / "SHOUT.TTF", "x");
  // This one has the lower-case extension but is a folder, so it is no installed font either.
  fs::create_directories(fx.managed / "folder.ttf");
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_TRUE(report->healthy);
  EXPECT_TRUE(fs::exists(fx.managed / "SHOUT.TTF"));
}

TEST(DoctorChecks, TtfNamedThroughAnotherSpellingIsTracked) {
  DoctorFixture fx;
  fs::create_directory_symlink(fx.managed, fx.home.root() / "alias");
  // The only metadata names demo.ttf through a link and a "..".
  fs::remove(fx.managed / ".tallowick-install-demo.json");
  // The path leads through work, back up, and through the link to the managed directory, so it
  // ends at the same demo.ttf. Compared as plain text it would match nothing, and the font would
  // pass for an orphan.
  fx.write_metadata("demo", (fx.home.root() / "work" / ".." / "alias" / "." / "demo.ttf").string(),
                    "Demo");
  Result<DoctorReport> report = fx.run(true);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "installed_ttfs_tracked").size(), 1u);
  EXPECT_EQ(report->repaired, 0u);
  EXPECT_TRUE(fs::exists(fx.managed / "demo.ttf"));
}

// A metadata file that cannot be parsed might name any of the fonts, so a repair must not treat an
// unnamed font as unowned. The finding stays, with a message saying why the font was kept.
TEST(DoctorChecks, UnreadableMetadataIsAFindingAndKeepsTtfs) {
  DoctorFixture fx;
  const fs::path broken = fx.managed / ".tallowick-install-broken.json";
  // The 5 stands where a string is expected. It is the 19th character of the line, hence column 19
  // in the message.
  write_file(broken, "{\"installed_ttf\": 5}");
  write_file(fx.managed / "stray.ttf", "x");
  // Both passes use the same tree, the report first. Neither may change it, so the second finds
  // the same files.
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "report");
    Result<DoctorReport> report = fx.run(repair);
    ASSERT_OK(report);
    EXPECT_EQ(lines_with_code(*report, "install_metadata_invalid"),
              std::vector<std::string>{"install_metadata_invalid Error/Issue: failed to parse " +
                                       broken.string() +
                                       ": invalid type: integer `5`, expected a string at line 1 "
                                       "column 19"});
    EXPECT_EQ(lines_with_code(*report, "orphan_ttf_files"),
              std::vector<std::string>{
                  repair ? "orphan_ttf_files Warning/Issue: found 1 orphan TTF file(s); kept while "
                           "install metadata is unreadable"
                         : "orphan_ttf_files Warning/Issue: found 1 orphan TTF file(s) (run "
                           "`tallowick doctor --repair`)"});
    // The run went on to the project.
    EXPECT_EQ(lines_with_code(*report, "registry_project_range_ok").size(), 1u);
    // Only the metadata finding is an error; the orphan counts as a warning.
    EXPECT_EQ(report->errors, 1u);
    EXPECT_TRUE(fs::exists(fx.managed / "stray.ttf"));
    EXPECT_TRUE(fs::exists(broken));
  }
}

// Unlike a bad state file, which becomes a finding, a managed directory that cannot be listed
// makes run_doctor return an error and no report.
TEST(DoctorChecks, UnlistableManagedDirectoryEndsTheRun) {
  HermeticHome home;
  fs::create_directories(home.user_fonts());
  // A file where the managed directory should be: its metadata reads, its listing fails.
  write_file(home.managed_dir(), "not a folder");
  Result<DoctorReport> report = run_doctor(false, std::nullopt);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "failed to read " + home.managed_dir().string());
}

TEST(DoctorChecks, DiscoveredProjectsAreAllCheckedInOrder) {
  HermeticHome home;
  // Created out of order on purpose: the report has to list alpha, beta, group/gamma, whatever the
  // order of creation. The last lies one folder deeper, so the search must go below the first
  // level.
  for (const char* dir : {"beta", "alpha", "group/gamma"}) {
    DoctorFixture::write_manifest(home.work() / dir, std::string(dir) + "-id");
    write_file(home.work() / dir / "images/a.png", "x");
  }
  Result<DoctorReport> report = run_doctor(false, std::nullopt);
  ASSERT_OK(report);
  EXPECT_EQ(lines_with_code(*report, "project_sources_visible"),
            (std::vector<std::string>{
                "project_sources_visible Info/Ok: project has 1 source image(s) in " +
                    (home.work() / "alpha/images").string(),
                "project_sources_visible Info/Ok: project has 1 source image(s) in " +
                    (home.work() / "beta/images").string(),
                "project_sources_visible Info/Ok: project has 1 source image(s) in " +
                    (home.work() / "group/gamma/images").string(),
            }));
  // These two fields stay empty when no manifest was given, even though projects were found and
  // checked.
  EXPECT_EQ(report->manifest, std::nullopt);
  EXPECT_EQ(report->project_id, std::nullopt);
}

// A manifest named by the caller that cannot be loaded is a finding, not a failed run. The report
// still repeats its path, but has no project id, as the id would come from the manifest.
TEST(DoctorChecks, GivenManifestThatDoesNotExist) {
  HermeticHome home;
  const fs::path manifest = home.work() / "nowhere/tallowick.toml";
  Result<DoctorReport> report = run_doctor(false, manifest);
  ASSERT_OK(report);
  EXPECT_EQ(report->manifest, manifest.string());
  EXPECT_EQ(report->project_id, std::nullopt);
  // The first two findings come from the machine-wide checks, which run before the manifest is
  // loaded. The exact count also makes the index 2 below valid.
  ASSERT_EQ(report->findings.size(), 3u);
  EXPECT_EQ(report->findings[2].code, "manifest_invalid");
  // Only the start is compared: what follows the last colon is the reason for the failed read,
  // which is left open here and printed if the check fails.
  EXPECT_TRUE(report->findings[2].message.starts_with("failed to load manifest " +
                                                      manifest.string() + ": failed to read " +
                                                      manifest.string() + ": "))
      << report->findings[2].message;
}

}  // namespace
}  // namespace tallowick::testing
