// The user's fonts folder on a FUSE mount (a home on bindfs, or on a USB
// stick's exFAT through exfat-fuse) while a program that uses an installed
// font, a terminal drawing with it, keeps the font file open: a removal of
// that file leaves the file system's hidden name for it in the managed folder
// until the program closes it. That name is nobody's: no command stops at it,
// counts it, moves it or removes it, and the folder goes once it is gone.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "install/font_registration.h"
#include "install/install_paths.h"
#include "install/unicode_registry.h"
#include "platform/file_facts.h"
#include "support/doctor_json_report.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "support/working_folder.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::Ran;
using testing::WorkingFolder;

// The single font file of the managed folder.
fs::path installed_font(const HermeticHome& home) {
  std::vector<fs::path> fonts;
  for (const std::string& name : testing::entry_names(home.managed_dir())) {
    if (name.ends_with(".ttf")) fonts.push_back(home.managed_dir() / name);
  }
  EXPECT_EQ(fonts.size(), 1u);
  return fonts.empty() ? fs::path() : fonts.front();
}

// Whether the managed folder holds one entry, the file system's hidden name
// of a removed file still open.
::testing::AssertionResult holds_only_a_hidden_name(const HermeticHome& home) {
  const std::vector<std::string> names = testing::entry_names(home.managed_dir());
  if (names.size() == 1 && names_a_removed_open_file(names.front())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the managed folder holds " << fmt::format("{}", fmt::join(names, ", "));
}

// What a command prints with the test's home.
using Text = std::function<std::string(const HermeticHome&)>;

// The path of the built program, as the uninstall of the tool's state names it.
std::string binary_path() { return fs::canonical(TALLOWICK_BINARY).string(); }

// What uninstall-all-fonts prints when it removed the tool's state.
Text uninstalled(int ttfs, int records, int states) {
  return [=](const HermeticHome& home) {
    const std::string binary = binary_path();
    return fmt::format(
        "tallowick: tool state uninstalled\n  removed-ttfs:        {}\n"
        "  removed-metadata:    {}\n  removed-state-files: {}\n  install-dir:         {}\n"
        "\ntallowick binary is at: {}\n  remove with: rm {}\n",
        ttfs, records, states, home.managed_dir().string(), binary, binary);
  };
}

// What uninstall-all-fonts prints when there was nothing to remove.
std::string already_absent(const HermeticHome& home) {
  const std::string binary = binary_path();
  return fmt::format(
      "tallowick: tool state already absent\n  install-dir:         {}\n\ntallowick binary is "
      "at: {}\n  remove with: rm {}\n",
      home.managed_dir().string(), binary, binary);
}

struct Mount {
  const char* name;
  testing::FuseKind kind;
};
struct Step {
  std::vector<std::string> args;
  Text out;  // compared whole; empty: not compared
};
// How the font held open is removed.
struct Removal {
  const char* what;
  const char* id;  // the test's name
  KernelLocks locks;
  std::vector<Step> removal;  // with the font held open
  bool doctor_repairs_first;
};

std::vector<Removal> removals() {
  const Text uninstalled_p1 = [](const HermeticHome&) -> std::string {
    return "tallowick: uninstalled 1 managed font(s)\n  - P1\n";
  };
  return {
      {"uninstall-all-fonts",
       "UninstallAllFonts",
       KernelLocks::Taken,
       {{{"uninstall-all-fonts"}, uninstalled(1, 1, 3)}},
       false},
      {"uninstall-font",
       "UninstallFont",
       KernelLocks::Taken,
       {{{"uninstall-font", "P1"}, uninstalled_p1},
        {{"uninstall-all-fonts"}, uninstalled(0, 0, 3)}},
       true},
      {"install-font replacing the font",
       "InstallFontReplacingTheFont",
       KernelLocks::Taken,
       {{{"use-project", "p1", "install-font"}, {}},
        {{"uninstall-all-fonts"}, uninstalled(1, 1, 3)}},
       false},
      {"uninstall-all-fonts without kernel locks",
       "UninstallAllFontsWithoutKernelLocks",
       KernelLocks::Refused,
       {{{"uninstall-all-fonts"}, uninstalled(1, 1, 3)}},
       true},
  };
}

// One mount and one removal: each runs the program some ten times, so each
// pair is a test of its own.
class FontHeldOpen : public ::testing::TestWithParam<std::tuple<Mount, Removal>> {};

// A font held open while it is removed by uninstall-all-fonts, by
// uninstall-font, or replaced by an install of the same project (its picture
// changed between), with kernel locks and without: each command says what it
// says on any file system, and the hidden name left behind blocks none that
// follow. While the font is still open, uninstall-all-fonts finds nothing
// more to remove, an install meanwhile is uninstalled and unregistered whole,
// and the doctor's view of the fonts folder is a healthy one. Once the
// program ends, the doctor's repair finds nothing to repair and changes
// nothing, and uninstall-all-fonts removes the managed folder.
TEST_P(FontHeldOpen, LeavesNothingThatBlocksALaterCommand) {
  const auto& [mount, c] = GetParam();
  SCOPED_TRACE(mount.name);
  SCOPED_TRACE(c.what);
  const std::string binary = binary_path();
  // Off the mount: exFAT keeps no file modes.
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  testing::FuseTempFolder fuse(mount.kind);
  if (fuse.skip_reason()) GTEST_SKIP() << mount.name << ": " << *fuse.skip_reason();
  HermeticHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  const auto run = [&](const std::vector<std::string>& args) {
    const Ran ran = testing::run_tallowick_in_child(args, c.locks);
    EXPECT_EQ(ran.err, "") << fmt::format("{}", fmt::join(args, " "));
    return ran;
  };
  // What the doctor says with no project in view (the only warning).
  const auto doctor = [&](bool repair) {
    const WorkingFolder in(elsewhere);
    std::vector<std::string> args{"doctor", "--json"};
    if (repair) args.push_back("--repair");
    const Ran ran = run(args);
    EXPECT_EQ(ran.status, 0);
    return json::parse(ran.out, nullptr, false)["data"];
  };
  const auto doctor_findings = [&](bool repair) {
    return testing::doctor_data_without_project(
        home.managed_dir(), elsewhere, repair,
        json::array({testing::doctor_finding("registry_readable", "info", "ok",
                                             "Unicode registry is readable with 0 assignment(s)"),
                     testing::doctor_finding("install_metadata_consistent", "info", "ok",
                                             "install metadata references existing TTF files"),
                     testing::doctor_finding("installed_ttfs_tracked", "info", "ok",
                                             "all installed TTF files are tracked by metadata")}));
  };

  for (const char* name : {"p1", "p2"}) ASSERT_EQ(run({"new-project", name}).status, 0);
  testing::write_picture_png(home.work() / "p1/images/g1.png", {"#."}, 1);
  testing::write_picture_png(home.work() / "p2/images/g1.png", {".#"}, 1);
  ASSERT_EQ(run({"use-project", "p1", "install-font"}).status, 0);
  // A picture of another shape: an install now makes another font file.
  testing::write_picture_png(home.work() / "p1/images/g1.png", {"##"}, 1);

  // A terminal drawing with the font.
  testing::HeldOpenFile terminal(installed_font(home));
  ASSERT_TRUE(terminal.opened());
  for (const Step& step : c.removal) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(step.args, " ")));
    const Ran ran = run(step.args);
    EXPECT_EQ(ran.status, 0);
    if (step.out) {
      EXPECT_EQ(ran.out, step.out(home));
    }
  }
  EXPECT_TRUE(holds_only_a_hidden_name(home));
  EXPECT_FALSE(fs::exists(fontconfig_conf_path().value()));
  EXPECT_EQ(doctor(false), doctor_findings(false));

  // Still open: nothing more to remove.
  const Ran again = run({"uninstall-all-fonts"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, already_absent(home));
  EXPECT_TRUE(holds_only_a_hidden_name(home));

  // Another font installed meanwhile goes whole, its code points with it.
  ASSERT_EQ(run({"use-project", "p2", "install-font"}).status, 0);
  const Ran p2 = run({"uninstall-all-fonts", "--json"});
  EXPECT_EQ(p2.status, 0);
  EXPECT_EQ(json::parse(p2.out, nullptr, false)["data"],
            json({{"platform", "linux"},
                  {"install_dir", home.managed_dir().string()},
                  {"outcome", "removed"},
                  {"removed_ttf_count", 1},
                  {"removed_metadata_count", 1},
                  {"removed_state_file_count", 3},
                  {"binary_path", binary}}))
      << p2.out;
  ASSERT_TRUE(holds_only_a_hidden_name(home));
  EXPECT_EQ(doctor(false), doctor_findings(false));

  // The program ends; the file system removes the hidden name once it
  // learns of the close.
  terminal.close();
  ASSERT_TRUE(testing::eventually([&] { return fs::is_empty(home.managed_dir()); }));
  if (c.doctor_repairs_first) {
    // Nothing to repair: the emptied folder is no finding, and stays.
    EXPECT_EQ(doctor(true), doctor_findings(true));
    EXPECT_TRUE(fs::is_directory(home.managed_dir()));
  }
  const Ran last = run({"uninstall-all-fonts"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, already_absent(home));
  EXPECT_FALSE(fs::exists(home.managed_dir()));
}

// The test's name for a row: its mount and its removal.
std::string row_name(const ::testing::TestParamInfo<FontHeldOpen::ParamType>& row) {
  const Mount& mount = std::get<0>(row.param);
  return std::string(mount.kind == testing::FuseKind::Bindfs ? "Bindfs" : "Exfat") +
         std::get<1>(row.param).id;
}

INSTANTIATE_TEST_SUITE_P(
    FontsFolderOpenFiles, FontHeldOpen,
    ::testing::Combine(::testing::Values(Mount{"bindfs", testing::FuseKind::Bindfs},
                                         Mount{"exFAT", testing::FuseKind::Exfat}),
                       ::testing::ValuesIn(removals())),
    row_name);

// A build reserves its project's range under the registry lock, which it
// makes inside the managed folder right after making that folder, and
// without the install lock. An uninstall of everything that finds the folder
// empty in between removes it; the build makes it again and reserves its
// range. The doctor's repair leaves the empty folder as it is.
TEST(FontsFolderOpenFiles, RemovingTheEmptyManagedFolderNeverFailsARangeReservation) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool removes_the_folder;
  };
  for (const Case& c : {Case{"uninstall-all-fonts", {"uninstall-all-fonts"}, true},
                        Case{"doctor --repair", {"doctor", "--repair"}, false}}) {
    SCOPED_TRACE(c.what);
    HermeticHome home;
    testing::FakePrograms fakes;
    fakes.add("fc-cache");
    ASSERT_EQ(testing::run_tallowick({"new-project", "p1"}).status, 0);
    testing::write_picture_png(home.work() / "p1/images/g1.png", {"#."}, 1);
    fs::create_directories(home.user_fonts());
    const testing::TempDir outputs;
    const fs::path managed = home.managed_dir();
    // Held as it has made the managed folder, at the making of its lock there.
    testing::RemovalPause build(
        testing::RemovalPause::AtMaking{},
        [&](const fs::path& folder) { return folder == managed; },
        [&] {
          return testing::exec_tallowick({"use-project", "p1", "build"}, outputs / "build",
                                         KernelLocks::Taken);
        });
    ASSERT_TRUE(build.reached());
    ASSERT_EQ(testing::entry_names(managed), std::vector<std::string>{});
    {
      const WorkingFolder in(home.root() / "elsewhere");
      const Ran removal = testing::run_tallowick(c.args);
      EXPECT_EQ(removal.status, 0) << removal.err;
    }
    EXPECT_EQ(fs::exists(managed), !c.removes_the_folder);

    const Ran built = testing::outputs_of_run(build.finish(), outputs / "build");
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(built.err, "");
    const Result<UnicodeRegistryFile> registry =
        load_unicode_registry(unicode_registry_path(home.managed_dir()));
    ASSERT_TRUE(registry) << registry.error().full_text();
    std::vector<std::string> starts;
    for (const UnicodeRegistryRange& range : registry->assignments) {
      starts.push_back(range.range_start);
    }
    EXPECT_EQ(starts, std::vector<std::string>{"U+100000"});
  }
}

}  // namespace
}  // namespace tallowick
