// Commands at work around the managed fonts folder at the same time, each
// caught by the kernel at a known point: a build making the registry lock
// there, uninstall-all-fonts emptying the folder, the doctor surveying it. No
// command fails or is refused because of what another does meanwhile, and the
// doctor's repair changes only what its report shows.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install/install_paths.h"
#include "install/unicode_registry.h"
#include "platform/atomic_write.h"
#include "support/doctor_json_report.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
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

const char* locks_text(KernelLocks locks) {
  return locks == KernelLocks::Taken ? "kernel locks" : "no kernel locks";
}

// Whether process `pid` has the file `file` open.
bool has_open(pid_t pid, const fs::path& file) {
  const fs::path wanted = fs::canonical(file);
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
  }
  return false;
}

// The temporary files (an atomic write's, or a lock's making) in `dir`.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : testing::entry_names(dir)) {
    if (is_atomic_write_temporary_name(name)) found.push_back(name);
  }
  return found;
}

// The registry's ranges, by their start.
std::vector<std::string> registered_starts(const HermeticHome& home) {
  std::vector<std::string> starts;
  const Result<UnicodeRegistryFile> registry =
      load_unicode_registry(unicode_registry_path(home.managed_dir()));
  EXPECT_TRUE(registry) << registry.error().full_text();
  if (registry) {
    for (const UnicodeRegistryRange& range : registry->assignments) {
      starts.push_back(range.range_start);
    }
  }
  return starts;
}

std::string binary_path() { return fs::canonical(TALLOWICK_BINARY).string(); }

std::string already_absent(const HermeticHome& home) {
  return fmt::format(
      "tallowick: tool state already absent\n  install-dir:         {}\n\ntallowick binary is "
      "at: {}\n  remove with: rm {}\n",
      home.managed_dir().string(), binary_path(), binary_path());
}

std::string uninstalled(const HermeticHome& home, int ttfs, int records, int states) {
  return fmt::format(
      "tallowick: tool state uninstalled\n  removed-ttfs:        {}\n"
      "  removed-metadata:    {}\n  removed-state-files: {}\n  install-dir:         {}\n"
      "\ntallowick binary is at: {}\n  remove with: rm {}\n",
      ttfs, records, states, home.managed_dir().string(), binary_path(), binary_path());
}

// A build stopped where it makes the registry lock from a hidden file of its
// own (FUSE mounts make no unnamed files): the file made and its line written,
// not yet linked to the lock's name.
::testing::AssertionResult stop_with_its_lock_file_made(testing::StoppableRun& build,
                                                        const HermeticHome& home) {
  if (!build.started()) return ::testing::AssertionFailure() << "the build did not start";
  if (auto made = build.stop_at(home.managed_dir(), DN_CREATE); !made) return made;
  if (auto written = build.stop_at(home.managed_dir(), DN_MODIFY); !written) return written;
  const std::vector<std::string> made = temporary_files(home.managed_dir());
  if (made.size() != 1 || testing::entry_names(home.managed_dir()) != made) {
    return ::testing::AssertionFailure()
           << "the managed folder holds " << testing::entry_names(home.managed_dir()).size()
           << " entries";
  }
  return ::testing::AssertionSuccess();
}

// The mounts where a build's lock is made from a hidden file of its own, with
// kernel locks and without.
constexpr testing::Place kMounts[] = {
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"bindfs without kernel locks", testing::FuseKind::Bindfs, KernelLocks::Refused},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken},
    {"exFAT without kernel locks", testing::FuseKind::Exfat, KernelLocks::Refused}};

// A test in one place, with a font cache refresh that does nothing (made
// before the mount: exFAT keeps no file modes).
class ManagedFolderRace : public testing::InPlace<> {
 protected:
  ManagedFolderRace() { fakes_.add("fc-cache"); }

 private:
  testing::FakePrograms fakes_;
};

// On bindfs and exFAT, with kernel locks and without: a build waits between
// making its registry lock's hidden file and linking it to the lock's name.
// uninstall-all-fonts, run meanwhile, judges that file's maker at work and
// leaves it (it is nobody else's), and the build goes on to reserve its range.
using UninstallAllFontsBesideALockMaking = ManagedFolderRace;

TEST_P(UninstallAllFontsBesideALockMaking, LeavesTheLockFileABuildIsMaking) {
  HermeticHome home;
  ASSERT_EQ(testing::run_tallowick({"new-project", "p1"}).status, 0);
  testing::write_picture_png(home.work() / "p1/images/g1.png", {"#."}, 1);
  fs::create_directories(home.managed_dir());
  testing::StoppableRun build({"use-project", "p1", "build"}, locks());
  ASSERT_TRUE(stop_with_its_lock_file_made(build, home));
  const std::vector<std::string> making = temporary_files(home.managed_dir());

  const Ran removal = testing::run_tallowick_in_child({"uninstall-all-fonts"}, locks());
  EXPECT_EQ(removal.status, 0);
  EXPECT_EQ(removal.err, "");
  EXPECT_EQ(removal.out, already_absent(home));
  EXPECT_EQ(testing::entry_names(home.managed_dir()), making);

  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.err, "");
  EXPECT_EQ(registered_starts(home), std::vector<std::string>{"U+100000"});
}

INSTANTIATE_TEST_SUITE_P(ManagedFolderRaces, UninstallAllFontsBesideALockMaking,
                         ::testing::ValuesIn(kMounts), testing::place_row_name);

// On bindfs and exFAT, with kernel locks and without: a build waits between
// making its registry lock's hidden file and linking it; meanwhile that file
// goes (the folder's files cleared by hand), and a build of another project
// takes the lock and reserves its range. The first build's making of its
// lock failed for a file gone meanwhile: it tries once more, whatever stands
// there now (the folder, as the file system keeps it while the file is still
// open), and reserves its own range beside the other's.
using ALockMakingThatLostItsFile = ManagedFolderRace;

TEST_P(ALockMakingThatLostItsFile, TriesAgain) {
  HermeticHome home;
  for (const char* name : {"p1", "p2"}) {
    ASSERT_EQ(testing::run_tallowick({"new-project", name}).status, 0);
    testing::write_picture_png(home.work() / name / "images/g1.png", {"#."}, 1);
  }
  fs::create_directories(home.managed_dir());
  testing::StoppableRun build({"use-project", "p1", "build"}, locks());
  ASSERT_TRUE(stop_with_its_lock_file_made(build, home));

  for (const std::string& name : temporary_files(home.managed_dir())) {
    fs::remove(home.managed_dir() / name);
  }
  const Ran other = testing::run_tallowick_in_child({"use-project", "p2", "build"}, locks());
  ASSERT_EQ(other.status, 0) << other.err;

  const Ran built = build.resume();
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.err, "");
  EXPECT_EQ(registered_starts(home), (std::vector<std::string>{"U+100000", "U+100001"}));
}

INSTANTIATE_TEST_SUITE_P(ManagedFolderRaces, ALockMakingThatLostItsFile,
                         ::testing::ValuesIn(kMounts), testing::place_row_name);

class UninstallAllFontsPassesOverAnEntry : public ::testing::TestWithParam<KernelLocks> {};

// Installs the font of project p1, one glyph; the install's record in the
// managed folder, empty when any step failed.
fs::path install_one_glyph_font(const HermeticHome& home) {
  if (testing::run_tallowick({"new-project", "p1"}).status != 0) return {};
  testing::write_picture_png(home.work() / "p1/images/g1.png", {"#."}, 1);
  if (testing::run_tallowick({"use-project", "p1", "install-font"}).status != 0) return {};
  for (const std::string& name : testing::entry_names(home.managed_dir())) {
    if (name.starts_with(".tallowick-install-")) return home.managed_dir() / name;
  }
  return {};
}

// The test's name for a row: its lock mode.
std::string locks_row_name(const ::testing::TestParamInfo<KernelLocks>& row) {
  return testing::row_name_of(locks_text(row.param));
}

// uninstall-all-fonts lists the managed folder, then reaches each entry in
// turn: a temporary file another process was writing there (its lock held,
// or, without kernel locks, young), listed and then named or removed by its
// maker before the uninstall reaches it, is passed over; every font listed
// after it is uninstalled all the same.
TEST_P(UninstallAllFontsPassesOverAnEntry, GoneMeanwhile) {
  const KernelLocks locks = GetParam();
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  const fs::path record = install_one_glyph_font(home);
  ASSERT_FALSE(record.empty());
  // Another process's write at work.
  const fs::path written = home.managed_dir() / ".tallowick-Live01.tmp";
  testing::write_file(written, "in use");
  testing::HeldDescriptor writer(written);
  ASSERT_EQ(::flock(writer.fd(), LOCK_EX), 0);

  testing::StoppableRun removal({"uninstall-all-fonts"}, locks);
  ASSERT_TRUE(removal.started());
  // Stopped reading the font's record: the folder is listed.
  do {
    ASSERT_TRUE(removal.stop_at(home.managed_dir(), DN_ACCESS));
  } while (!has_open(removal.pid(), record));
  // The write ends.
  fs::remove(written);
  writer.close();

  const Ran ran = removal.resume();
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, uninstalled(home, 1, 1, 3));
  EXPECT_FALSE(fs::exists(home.managed_dir()));
}

INSTANTIATE_TEST_SUITE_P(ManagedFolderRaces, UninstallAllFontsPassesOverAnEntry,
                         ::testing::Values(KernelLocks::Taken, KernelLocks::Refused),
                         locks_row_name);

// uninstall-all-fonts finds another process's temporary file still there,
// then looks at what it is: the file goes in between (its maker named or
// removed it), and the uninstall passes it over as an entry gone meanwhile,
// never as a non-file.
TEST(ManagedFolderRaces, UninstallAllFontsPassesOverAnEntryGoneAsItLooksAtIt) {
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  ASSERT_EQ(testing::run_tallowick({"new-project", "p1"}).status, 0);
  testing::write_picture_png(home.work() / "p1/images/g1.png", {"#."}, 1);
  ASSERT_EQ(testing::run_tallowick({"use-project", "p1", "install-font"}).status, 0);
  // Another process's write at work.
  const fs::path written = home.managed_dir() / ".tallowick-Live02.tmp";
  testing::write_file(written, "in use");
  testing::HeldDescriptor writer(written);
  ASSERT_EQ(::flock(writer.fd(), LOCK_EX), 0);

  const fs::path outputs = home.root() / "removal";
  // Its second look through links at the file: the first is the search for
  // the records, the second the look at the entry's turn.
  const auto second_look =
      [looks = 0, named = testing::RemovalPause::named_as(written)](const fs::path& path) mutable {
        return named(path) && ++looks == 2;
      };
  testing::RemovalPause removal(testing::RemovalPause::AtLook{}, second_look, [&] {
    return testing::exec_tallowick({"uninstall-all-fonts"}, outputs, KernelLocks::Taken);
  });
  ASSERT_TRUE(removal.reached());
  // The write ends.
  fs::remove(written);
  writer.close();
  removal.let_go();

  const Ran ran = testing::outputs_of_run(removal.finish(), outputs);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, uninstalled(home, 1, 1, 3));
  EXPECT_FALSE(fs::exists(home.managed_dir()));
}

// The doctor in repair mode (true) or in report mode.
class TheDoctor : public ::testing::TestWithParam<bool> {};

// The doctor, in report and in repair mode, surveys the installed fonts while
// uninstall-all-fonts removes them and the managed folder: stopped as it
// reads the font's record, it finishes with the folder counted as missing
// (the survey gives no finding), never fails.
TEST_P(TheDoctor, CountsAManagedFolderGoneMeanwhileAsMissing) {
  const bool repair = GetParam();
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  const fs::path record = install_one_glyph_font(home);
  ASSERT_FALSE(record.empty());

  const fs::path elsewhere = home.root() / "elsewhere";
  const WorkingFolder in(elsewhere);
  std::vector<std::string> args{"doctor", "--json"};
  if (repair) args.push_back("--repair");
  testing::StoppableRun doctor(args);
  ASSERT_TRUE(doctor.started());
  do {
    ASSERT_TRUE(doctor.stop_at(home.managed_dir(), DN_ACCESS));
  } while (!has_open(doctor.pid(), record));
  const Ran removal = testing::run_tallowick({"uninstall-all-fonts"});
  ASSERT_EQ(removal.status, 0) << removal.err;
  ASSERT_FALSE(fs::exists(home.managed_dir()));

  const Ran ran = doctor.resume();
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(json::parse(ran.out, nullptr, false)["data"],
            testing::doctor_data_without_project(
                home.managed_dir(), elsewhere, repair,
                json::array({testing::doctor_finding(
                    "registry_readable", "info", "ok",
                    "Unicode registry is readable with 1 assignment(s)")})))
      << ran.out;
}

INSTANTIATE_TEST_SUITE_P(ManagedFolderRaces, TheDoctor, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "Repair" : "Report");
                         });

// The doctor's repair, on any file system, removes no folder and no link its
// report does not show as repaired: an empty managed folder, and a link in
// its place to an empty folder elsewhere (fonts kept on another disk), stay
// as they are, with nothing repaired. The next uninstall-all-fonts removes
// the empty folder.
using TheDoctorsRepair = ManagedFolderRace;

TEST_P(TheDoctorsRepair, LeavesAnEmptyManagedFolderOrLink) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    HermeticHome home;
    const fs::path other_disk = home.root() / "other-disk/fonts";
    fs::create_directories(other_disk);
    fs::create_directories(home.user_fonts());
    if (link) {
      std::error_code ec;
      fs::create_directory_symlink(other_disk, home.managed_dir(), ec);
      // exFAT has no links.
      if (ec) continue;
    } else {
      fs::create_directories(home.managed_dir());
    }
    {
      const WorkingFolder in(home.root() / "elsewhere");
      const Ran ran = testing::run_tallowick({"doctor", "--repair", "--json"});
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.err, "");
      EXPECT_EQ(json::parse(ran.out, nullptr, false)["data"]["repaired"], 0) << ran.out;
    }
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(home.managed_dir())), link);
    EXPECT_TRUE(fs::is_directory(home.managed_dir()));
    EXPECT_TRUE(fs::is_directory(other_disk));
    if (!link) {
      const Ran removal = testing::run_tallowick({"uninstall-all-fonts"});
      EXPECT_EQ(removal.status, 0);
      EXPECT_EQ(removal.out, already_absent(home));
      EXPECT_FALSE(fs::exists(home.managed_dir()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ManagedFolderRaces, TheDoctorsRepair,
    ::testing::Values(testing::Place{"local", std::nullopt, KernelLocks::Taken},
                      testing::Place{"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
                      testing::Place{"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken}),
    testing::place_row_name);

// On bindfs and exFAT, only a regular file named as the file system names a
// removed file still open is passed over in the managed folder: a folder of
// that name, or a link, is refused as any other non-file is, and stays.
using UninstallAllFontsRefusesAFolderOrLink = ManagedFolderRace;

TEST_P(UninstallAllFontsRefusesAFolderOrLink, NamedLikeARemovedOpenFile) {
  constexpr const char* kHiddenName = ".fuse_hidden0000000a00000001";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    HermeticHome home;
    const fs::path hidden = home.managed_dir() / kHiddenName;
    fs::create_directories(home.managed_dir());
    if (link) {
      std::error_code ec;
      fs::create_symlink("elsewhere", hidden, ec);
      // exFAT has no links.
      if (ec) continue;
    } else {
      testing::write_file(hidden / "kept.txt", "x");
    }
    const Ran ran = testing::run_tallowick({"uninstall-all-fonts"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "blocked tool uninstall for " + home.managed_dir().string() +
                           ": expected file but found non-file at " + hidden.string() + "\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(hidden)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ManagedFolderRaces, UninstallAllFontsRefusesAFolderOrLink,
    ::testing::Values(testing::Place{"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
                      testing::Place{"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken}),
    testing::place_row_name);

}  // namespace
}  // namespace tallowick
