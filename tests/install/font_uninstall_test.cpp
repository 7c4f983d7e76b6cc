/*
 * Checks the removal of installed fonts by family name, by font path, and for the managed
 * directory as a whole. Tests place metadata records and font files in a test home, call the
 * uninstaller, then compare its report or error text with what is left on disk. Fake command-line
 * programs log their arguments, so a test can tell whether a font cache refresh ran and how often.
 * Steps within a test often build on files left by earlier steps, so their order matters.
 */
#include "install/font_uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "install/font_install.h"
#include "install/install_metadata.h"
#include "platform/clock.h"
#include "support/fake_programs.h"
#include "support/install_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;
using Calls = std::vector<std::vector<std::string>>;

// Members initialise in declaration order, so `home` must stay above `managed` and `conf`, which
// take their paths from it.
class Uninstall : public ::testing::Test {
 protected:
  testing::HermeticHome home;
  FakePrograms fakes{FakePrograms::PathMode::Replace};
  fs::path managed = home.managed_dir();
  fs::path conf = home.home() / ".config/fontconfig/conf.d/99-tallowick.conf";
  // Gives each metadata file its own number. Otherwise two records for one family would overwrite
  // each other and the ambiguous case could not be set up.
  int next = 0;

  void SetUp() override { fakes.add("fc-cache"); }

  // A metadata record (and, when `with_file`, its TrueType file) in the managed dir.
  fs::path record(const std::string& family, const fs::path& ttf, bool with_file = true) {
    fs::create_directories(managed);
    if (with_file) testing::write_test_ttf(ttf);
    InstalledFontMetadata m{.manifest_path = "/p/tallowick.toml",
                            .font_name = family,
                            .installed_ttf = ttf.string(),
                            .version = "0.1.5",
                            .project_id = "pid",
                            .install_key = "k",
                            .animation_snapshots = {}};
    fs::path file = managed / (".tallowick-install-" + std::to_string(next++) + ".json");
    testing::write_file(file, serialize_installed_font_metadata(m).value());
    return file;
  }

  std::string error_of(const Status& s) { return s ? std::string("ok") : s.error().full_text(); }
};

TEST_F(Uninstall, NamesMustResolveExactlyOnce) {
  EXPECT_EQ(error_of(uninstall_font({"Alpha"})),
            "managed installed family not found: Alpha; candidates: (none)");
  record("Alpha", managed / "a1.ttf");
  record("beta", managed / "b.ttf");
  record("Alpha", managed / "a2.ttf");
  EXPECT_EQ(error_of(uninstall_font({"Alpha"})),
            "managed installed family is ambiguous: Alpha; 2 metadata records match");
  // The candidate list names a family once: three records give two names.
  EXPECT_EQ(error_of(uninstall_font({"gamma"})),
            "managed installed family not found: gamma; candidates: Alpha, beta");
  EXPECT_EQ(error_of(uninstall_font({"alpha"})),
            "managed installed family not found: alpha; candidates: Alpha, beta");
  EXPECT_EQ(error_of(uninstall_font({"beta", "beta"})),
            "duplicate managed install target resolved during uninstall preflight");
  EXPECT_TRUE(fs::exists(managed / "b.ttf"));
}

TEST_F(Uninstall, PreflightRefusesBeforeRemovingAnything) {
  // Two families and two records share one font file. The names differ, so the clash shows only
  // when the targets are compared.
  fs::path a = record("A", managed / "shared.ttf");
  record("B", managed / "shared.ttf", false);
  EXPECT_EQ(error_of(uninstall_font({"A", "B"})),
            "duplicate managed install target resolved during uninstall preflight");
  fs::path c = record("C", managed / "folder.ttf", false);
  fs::create_directories(managed / "folder.ttf");
  // A alone could be removed and comes first, but the folder behind C stops the whole request. A's
  // record and font surviving below shows that targets are checked before the first removal.
  EXPECT_EQ(error_of(uninstall_font({"A", "C"})),
            "blocked uninstall: expected file but found non-file at " +
                (managed / "folder.ttf").string());
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(managed / "shared.ttf"));

  // One unparsable record blocks a removal by name although A's own record is sound: while it is
  // unread, nobody can tell whether it also names A.
  testing::write_file(managed / ".tallowick-install-z.json", "not json");
  EXPECT_TRUE(error_of(uninstall_font({"A"}))
                  .starts_with("failed to parse " +
                               (managed / ".tallowick-install-z.json").string() + ": "));
}

TEST_F(Uninstall, RemovesFilesMetadataAndRefreshes) {
  fs::path a = record("A", managed / "a.ttf");
  fs::path gone = record("Gone", managed / "gone.ttf", false);
  fs::path keep = record("Keep", managed / "keep.ttf");
  fs::path outside = home.work() / "outside.ttf";
  fs::path forged = record("Forged", outside);

  ASSERT_EQ(error_of(uninstall_font({"A", "Gone", "Forged"})), "ok");

  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(managed / "a.ttf"));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(forged));
  EXPECT_TRUE(fs::exists(outside));  // a record never causes a deletion outside
  EXPECT_TRUE(fs::exists(keep));
  // Three families go in one request, yet the cache is refreshed once, for the user font directory
  // rather than the managed one.
  EXPECT_EQ(fakes.calls("fc-cache"), (Calls{{"-f", home.user_fonts().string()}}));
  // Keep is still installed, so the fontconfig file remains. It lists Test Family, not Keep, so
  // the name does not come from the record's `font_name`.
  EXPECT_NE(testing::read_file(conf).find("<family>Test Family</family>"), std::string::npos);
}

TEST_F(Uninstall, ProjectFont) {
  {
    // Must run before the first record() call, which creates the directory. A missing directory
    // counts as success with nothing to do.
    SCOPED_TRACE("no managed directory");
    auto absent = uninstall_project_font(managed / "x.ttf");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent,
              (FontUninstallResult{managed, 0, UninstallOutcome::AlreadyAbsent, Platform::Linux}));
  }
  fs::path outside = testing::write_test_ttf(home.work() / "outside.ttf");
  record("A", managed / "a.ttf");
  {
    SCOPED_TRACE("outside");
    auto result = uninstall_project_font(outside);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              std::vector<std::string>{"blocked uninstall outside " + managed.string() + ": " +
                                       outside.string()});
  }
  {
    SCOPED_TRACE("file already gone: its records still go");
    fs::path gone = record("G", managed / "gone.ttf", false);
    auto result = uninstall_project_font(managed / "gone.ttf");
    ASSERT_TRUE(result);
    // The outcome speaks of the font file, so it is AlreadyAbsent although a record was deleted.
    // No font changed, so no cache refresh follows.
    EXPECT_EQ(result->outcome, UninstallOutcome::AlreadyAbsent);
    EXPECT_EQ(result->removed_ttf_count, 0u);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fakes.calls("fc-cache").empty());
  }
  {
    SCOPED_TRACE("last file: the directory goes");
    auto result = uninstall_project_font(managed / "a.ttf");
    ASSERT_OK(result);
    EXPECT_EQ(*result,
              (FontUninstallResult{managed, 1, UninstallOutcome::Removed, Platform::Linux}));
    EXPECT_FALSE(fs::exists(managed));
    EXPECT_FALSE(fs::exists(conf));
    EXPECT_EQ(fakes.calls("fc-cache").size(), 1u);
  }
}

TEST_F(Uninstall, AllManagedStopsAtForeignFiles) {
  fs::create_directories(managed);
  testing::write_file(managed / "notes.txt", "mine");
  auto unexpected = uninstall_all_managed();
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(unexpected.error().chain(),
            std::vector<std::string>{"blocked tool uninstall for " + managed.string() +
                                     ": unexpected file " + (managed / "notes.txt").string()});
  fs::remove(managed / "notes.txt");
  fs::create_directories(managed / "sub");
  auto folder = uninstall_all_managed();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "blocked tool uninstall for " + managed.string() +
                                          ": expected file but found non-file at " +
                                          (managed / "sub").string());
}

TEST_F(Uninstall, AllManagedRemovesStateFilesAndTheDirectory) {
  fs::create_directories(managed);
  testing::write_file(managed / "first-install.json", "{}");
  testing::write_file(managed / ".unicode-registry.json", "{}");
  auto report = uninstall_all_managed();
  ASSERT_OK(report);
  // The numbers are fonts, metadata records and state files removed. With no font among them, no
  // cache refresh is due.
  EXPECT_EQ(*report,
            (ManagedUninstallReport{managed, 0, 0, 2, UninstallOutcome::Removed, Platform::Linux}));
  EXPECT_TRUE(fakes.calls("fc-cache").empty());
  EXPECT_FALSE(fs::exists(managed));

  auto again = uninstall_all_managed();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ManagedUninstallReport{managed, 0, 0, 0, UninstallOutcome::AlreadyAbsent,
                                            Platform::Linux}));
}

TEST_F(Uninstall, AllManagedRemovesFontsAndRecords) {
  record("A", managed / "a.ttf");
  testing::write_test_ttf(managed / "FONT.TTF");
  fs::path outside = testing::write_test_ttf(home.work() / "outside.ttf");
  record("Forged", outside);
  // Broken metadata makes a removal by name fail, but here the file is removed without having to
  // be readable.
  testing::write_file(managed / ".tallowick-install-broken.json", "{");
  testing::write_file(managed / ".tallowick-Ab3dE9.tmp", "partial");
  // Old: it records no maker, so only its age tells it abandoned.
  testing::set_file_times(managed / ".tallowick-Ab3dE9.tmp",
                          fs::file_time_type::clock::now() - std::chrono::minutes(5));

  auto report = uninstall_all_managed();

  ASSERT_OK(report);
  // 2 fonts: a.ttf and FONT.TTF, which has no record. 3 records: A, Forged and the broken one. 1
  // state file: the old temporary file.
  EXPECT_EQ(*report,
            (ManagedUninstallReport{managed, 2, 3, 1, UninstallOutcome::Removed, Platform::Linux}));
  EXPECT_FALSE(fs::exists(managed));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(fakes.calls("fc-cache").size(), 1u);
}

TEST_F(Uninstall, AllManagedUnregistersThroughThePlatformInForce) {
  // The fake fails a `query`, as if the registry value were not there, and succeeds for other
  // verbs. The expected list shows that no second reg.exe call follows a failed query.
  fakes.add("reg.exe", "[ \"$1\" = query ] && exit 1\nexit 0");
  fakes.add("powershell");
  record("A", managed / "a.ttf");
  auto report = uninstall_all_managed(Platform::Windows);
  ASSERT_OK(report);
  EXPECT_EQ(report->platform, Platform::Windows);
  EXPECT_EQ(fakes.calls("reg.exe"),
            (Calls{{"query", "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", "/v",
                    "Test Family (TrueType)"}}));
  EXPECT_EQ(fakes.calls("powershell").size(), 1u);

  record("B", managed / "b.ttf");
  // Expects a failure, so it holds when the tests run on a system other than macOS. Record B gives
  // the call a font to unregister.
  auto mac = uninstall_all_managed(Platform::MacOs);
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error().message(), "CoreText font unregistration is only available on macOS");
}

TEST_F(Uninstall, AllManagedWaitsForTheRegistryLock) {
  fs::create_directories(managed);
  testing::write_file(managed / ".unicode-registry.json", "{}");
  // The text gives a creation time of 0, yet the lock counts as live because the file was just
  // written.
  testing::write_file(managed / ".unicode-registry.lock", "pid=1 created_unix_ms=0\n");
  // A clock whose sleeps pass at once, so the 15 s wait ends immediately.
  testing::InstantWaitClock wait;
  ScopedClock scoped(wait.make());

  auto live = uninstall_all_managed();
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().message(), "timed out waiting for Unicode registry lock: " +
                                        (managed / ".unicode-registry.lock").string());
  // A timeout leaves the registry in place: the lock must be obtained before anything is deleted.
  EXPECT_TRUE(fs::exists(managed / ".unicode-registry.json"));

  // A stale lock is taken over and goes with the registry.
  auto old = fs::file_time_type::clock::now() - std::chrono::seconds(121);
  // The lock's text stays the same and its file time moves back 121 s, so it is the file time that
  // makes it stale.
  testing::set_file_times(managed / ".unicode-registry.lock", old);
  auto report = uninstall_all_managed();
  ASSERT_OK(report);
  // Counts the registry but not the lock, which must be gone too, or the directory could not be
  // removed.
  EXPECT_EQ(report->removed_state_file_count, 1u);
  EXPECT_FALSE(fs::exists(managed));
}

}  // namespace
}  // namespace tallowick
