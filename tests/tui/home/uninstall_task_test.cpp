// The uninstall starter over a real installed-font scan.
#include "tui/home/uninstall_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "platform/clock.h"
#include "support/cmap_test_fonts.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/installed_fonts.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::write_file;

// The install record the program writes, with `ttf` spliced in as raw bytes:
// the writer itself cannot hold a name that is not UTF-8.
std::string record_naming(const std::string& ttf) {
  InstalledFontMetadata metadata;
  metadata.manifest_path = "/nowhere/tallowick.toml";
  metadata.font_name = "Font";
  metadata.installed_ttf = "@TTF@";
  metadata.version = "0.1.5";
  std::string text = serialize_installed_font_metadata(metadata).value();
  text.replace(text.find("@TTF@"), 5, ttf);
  return text;
}

TEST(UninstallFromTheScan, AFontWhoseFileNameIsNotUtf8IsNeverListedSoNeverRemoved) {
  // An install record is JSON, which holds only UTF-8: a record naming a file
  // whose name is not UTF-8 (raw bytes, or a lone surrogate escape) does not
  // read, so the scan passes the font over and no uninstall can reach it. The
  // label "unknown.ttf" for such a name (see the starter's state test) is
  // therefore never shown for a scanned font; the neighbours still are.
  HermeticHome home;
  const fs::path managed = home.managed_dir();
  const std::string font = testing::build_pua_font({0xF0000, 0xF0001});
  const fs::path odd = managed / "b\xff.ttf";
  write_file(odd, font);
  write_file(managed / "ok.ttf", font);
  write_file(managed / ".tallowick-install-a.json", record_naming(odd.string()));
  write_file(managed / ".tallowick-install-b.json",
             record_naming((managed / "b\\udcff.ttf").string()));
  write_file(managed / ".tallowick-install-c.json", record_naming((managed / "ok.ttf").string()));

  TuiApp app;
  app.workspace_root = home.work();
  ASSERT_OK(scan_installed_fonts(app));
  ASSERT_EQ(app.installed_fonts.size(), 1u);
  EXPECT_EQ(app.installed_fonts[0].file_name, "ok.ttf");
  EXPECT_FALSE(app.status.has_value() && app.status->starts_with("font scan warning"));

  // The uninstall of the one listed font targets its own file.
  TuiJobFunctions jobs;
  jobs.uninstall_installed_font = [](const fs::path&,
                                     std::string_view name) -> Result<FontTaskOutcome> {
    return FontTaskOutcome{FontTaskOutcome::Done{"removed " + std::string(name)}};
  };
  ScopedJobFunctions scoped(jobs);
  app.selected_installed_font = 0;
  ASSERT_OK(start_font_uninstall_task(app));
  EXPECT_EQ(app.install_task.target, managed / "ok.ttf");
  testing::eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.install_task.busy();
  });
  EXPECT_EQ(app.status, "removed ok.ttf");
  EXPECT_TRUE(fs::exists(odd));
}

// Without kernel locks, the uninstall of one font stopped between removing
// the font file and its record, for longer than a lock may age: an install of
// the same project takes the install lock over and installs the font again.
// Let go, the uninstall removes nothing more (the new font and its record
// stay, listed) and fails with the take-over text.
TEST(UninstallJob, WithoutKernelLocksAnUninstallPausedPastTheAgeRemovesNothingOnceOvertaken) {
  using namespace std::chrono_literals;
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  ASSERT_EQ(testing::run_tallowick({"new-project", "p1"}).status, 0);
  testing::write_picture_png(home.work() / "p1/images/a.png", {"#."}, 1);
  const testing::Ran installed = testing::run_tallowick({"use-project", "p1", "install-font"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const fs::path managed = home.managed_dir();
  const std::vector<fs::path> records = list_install_metadata_paths(managed).value();
  ASSERT_EQ(records.size(), 1u);
  const fs::path record = records[0];
  // The font file a record names; empty without the record.
  const auto recorded_font = [](const fs::path& file) -> fs::path {
    if (!fs::is_regular_file(file)) return {};
    Result<InstalledFontMetadata> read =
        deserialize_installed_font_metadata(testing::read_file(file));
    EXPECT_TRUE(read) << file;
    return read ? fs::path(read->installed_ttf) : fs::path();
  };
  const fs::path ttf = recorded_font(record);
  ASSERT_TRUE(fs::is_regular_file(ttf));

  // The job the Uninstall Font button starts, as the program runs it; it
  // prints the status line's text.
  testing::StoppableRun paused(
      [&] {
        const Result<FontTaskOutcome> outcome =
            job_functions().uninstall_installed_font(ttf, ttf.filename().string());
        if (!outcome) {
          std::fputs(job_failure_text(outcome.error()).c_str(), stdout);
        } else if (const auto* done = std::get_if<FontTaskOutcome::Done>(&outcome->outcome)) {
          std::fputs(done->message.c_str(), stdout);
        }
        return 0;
      },
      testing::KernelLocks::Refused);
  ASSERT_TRUE(paused.started());
  ASSERT_TRUE(paused.stop_at(managed, DN_DELETE));  // the font file's removal
  ASSERT_FALSE(fs::exists(ttf));
  ASSERT_TRUE(fs::exists(record));
  const fs::path lock = install_lock_path(home.user_fonts());
  ASSERT_TRUE(fs::exists(lock));
  testing::set_file_times(lock, fs::file_time_type::clock::now() - 121s);
  const testing::Ran again = testing::run_tallowick_in_child({"use-project", "p1", "install-font"},
                                                             testing::KernelLocks::Refused);
  ASSERT_EQ(again.status, 0) << again.out << again.err;

  const testing::Ran ran = paused.resume();
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, testing::taken_over_text(kInstallLockLabel, lock));
  EXPECT_TRUE(fs::is_regular_file(recorded_font(record))) << "the new record and its font";
  TuiApp app;
  app.workspace_root = home.work();
  ASSERT_OK(scan_installed_fonts(app));
  ASSERT_EQ(app.installed_fonts.size(), 1u);
  EXPECT_EQ(app.installed_fonts[0].ttf_path, recorded_font(record));
}

}  // namespace
}  // namespace tallowick
