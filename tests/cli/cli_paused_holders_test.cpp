// A command stopped (Ctrl-Z, a debugger) while it holds a lock, where the file
// system takes no kernel lock: stopped longer than a lock may age, its lock is
// taken over by another command, and when it goes on it must write nothing
// more of what it read before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "font_build/build_lock.h"
#include "font_build/glyph_lock.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "platform/advisory_lock.h"
#include "project/manifest.h"
#include "project/project_hold.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KernelLocks;
using testing::Ran;
using testing::read_file;
using testing::run_tallowick;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Keeps the process `pid` on one core: it then does all its work on its main
// thread, which a stop's signal reaches first, so no worker thread runs on past
// the stop.
::testing::AssertionResult keep_on_one_core(pid_t pid) {
  cpu_set_t one_core;
  if (::sched_getaffinity(pid, sizeof one_core, &one_core) != 0) {
    return ::testing::AssertionFailure() << "sched_getaffinity failed";
  }
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &one_core) && kept++ > 0) CPU_CLR(cpu, &one_core);
  }
  if (::sched_setaffinity(pid, sizeof one_core, &one_core) != 0) {
    return ::testing::AssertionFailure() << "sched_setaffinity failed";
  }
  return ::testing::AssertionSuccess();
}

// The rows of the test below, in the order of its cases: each runs the
// program some five times, in a home of its own.
constexpr const char* kPausedHolders[] = {
    "RegistryLockABuildOfAnotherProject",
    "BuildLockAnotherBuildOfTheProject",
    "InstallLockTheDoctorsRepair",
    "ManifestLockAnotherEdit",
    "InstallLockUninstallFontAndAReinstallOfTheFamily",
    "RegistryLockUninstallAllFontsAndABuildOfAnotherProject",
    "InstallAndRegistryLocksUninstallAllFontsAndAnInstallOfAnotherProject",
    "BuildLockABuildOfTheProjectInTheFolderItWasMovedTo",
};

class WithoutKernelLocksAHolderPausedPastTheAge : public ::testing::TestWithParam<size_t> {};

// The holder is stopped where it holds the lock and has read what the lock
// guards (at the first change of `events` in `folder`, in turn); its lock's
// time is set back past the age a taker judges by (a long pause); `taker`
// takes the lock over and completes. Let go, the holder fails with the text
// and leaves what the taker wrote. What a case needs from an earlier command
// (a project built, a font installed), its `before` makes.
TEST_P(WithoutKernelLocksAHolderPausedPastTheAge, WritesNothingOnceOvertaken) {
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  fs::create_directories(home.managed_dir());
  for (const char* name : {"p1", "p2"}) {
    ASSERT_EQ(run_tallowick({"new-project", name}).status, 0);
    testing::write_picture_png(home.work() / name / "images" / "a.png", {"#."}, 1);
  }
  const fs::path p1 = home.work() / "p1";
  const auto id_of = [&](const char* name) {
    return load_manifest(home.work() / name / "tallowick.toml").value().project_id.value();
  };
  const fs::path registry = unicode_registry_path(home.managed_dir());
  const fs::path manifest = p1 / "tallowick.toml";
  const fs::path manifest_lock = manifest_lock_path(manifest);
  testing::write_file(manifest_lock, "");
  // Each change of `events` in `folder` until `reached` (the first when none).
  struct Stop {
    fs::path folder;
    long events;
    std::function<bool()> reached = nullptr;
  };
  struct Case {
    std::string name;
    std::vector<std::string> paused;
    std::vector<Stop> stops;
    fs::path lock;
    std::chrono::seconds age;
    std::function<void()> meanwhile;  // before the taker runs
    std::vector<std::string> taker;
    std::string label;
    std::function<void()> after;
    std::function<void()> before = [] {};  // before the holder starts
    std::vector<fs::path> also_aged = {};  // other locks the taker takes over
  };
  const fs::path install_lock = install_lock_path(home.user_fonts());
  const fs::path record = install_metadata_path(home.managed_dir(), id_of("p1"), "P1");
  const auto build = [](const char* name) {
    const Ran built = run_tallowick({"use-project", name, "build"});
    EXPECT_EQ(built.status, 0) << built.err;
  };
  const auto install = [](const char* name) {
    const Ran installed = run_tallowick({"use-project", name, "install-font"});
    EXPECT_EQ(installed.status, 0) << installed.err;
  };
  // The font file a record names; empty (a failure) without the record.
  const auto recorded_font = [](const fs::path& file) -> fs::path {
    if (!fs::is_regular_file(file)) {
      ADD_FAILURE() << "no record " << file;
      return {};
    }
    Result<InstalledFontMetadata> read = deserialize_installed_font_metadata(read_file(file));
    EXPECT_TRUE(read) << file;
    return read ? fs::path(read->installed_ttf) : fs::path();
  };
  // Where a moved project is: the build names its lock by the folder's path
  // as the system gives it.
  const fs::path moved = fs::weakly_canonical(home.work()) / "p1-moved";
  const Case cases[] = {
      // Stopped after reading the registry (no range yet), before writing it.
      {"registry lock: a build of another project",
       {"use-project", "p1", "build"},
       {{home.managed_dir(), DN_RENAME}},
       registry_lock_path(home.managed_dir()),
       121s,
       [] {},
       {"use-project", "p2", "build"},
       std::string(kRegistryLockLabel),
       [&] {
         const std::string text = read_file(registry);
         EXPECT_TRUE(contains(text, id_of("p2"))) << text;
         EXPECT_FALSE(contains(text, id_of("p1"))) << text;
       }},
      // Stopped with the code points assigned (the registry lock let go),
      // before writing the glyph lock; another build adds a picture.
      {"build lock: another build of the project",
       {"use-project", "p1", "build"},
       {{home.managed_dir(), DN_DELETE,
         [&] { return !fs::exists(registry_lock_path(home.managed_dir())); }}},
       p1 / kBuildLockFileName,
       121s,
       [&] { testing::write_picture_png(p1 / "images" / "b.png", {".#"}, 1); },
       {"use-project", "p1", "build"},
       std::string(kBuildLockLabel),
       [&] {
         for (const fs::path& written : {p1 / kGlyphLockFileName, p1 / "build/glyph-map.json"}) {
           EXPECT_TRUE(contains(read_file(written), "b.png")) << read_file(written);
         }
       }},
      // Stopped with the font copied, before recording it; the doctor removes
      // the lock held over its own limit and the font, unrecorded, as an
      // orphan.
      {"install lock: the doctor's repair",
       {"use-project", "p1", "install-font"},
       {{home.user_fonts(), DN_CREATE}, {home.managed_dir(), DN_RENAME}},
       install_lock_path(home.user_fonts()),
       601s,
       [] {},
       {"doctor", "--repair"},
       std::string(kInstallLockLabel),
       [&] {
         EXPECT_FALSE(fs::exists(install_metadata_path(home.managed_dir(), id_of("p1"), "P1")));
         for (const std::string& name : testing::entry_names(home.managed_dir())) {
           EXPECT_FALSE(name.ends_with(".ttf")) << name;
         }
       },
       [&] { build("p1"); }},
      // Stopped after reading the manifest, before saving it; another edit
      // saves its own.
      {"manifest lock: another edit",
       {"use-project", "p1", "configure", "glyph", "a.png", "--threshold", "100"},
       {{p1, DN_CREATE,
         [&] { return fs::exists(AdvisoryLock::fallback_lock_path(manifest_lock)); }},
        {p1, DN_ACCESS}},
       AdvisoryLock::fallback_lock_path(manifest_lock),
       121s,
       [] {},
       {"use-project", "p1", "configure", "glyph", "a.png", "--invert", "on"},
       "manifest",
       [&] {
         const std::string text = read_file(manifest);
         EXPECT_FALSE(contains(text, "= 100")) << text;
         EXPECT_TRUE(contains(text, "[invert_overrides]\n\"a.png\" = true")) << text;
       }},
      // Stopped with the records read, before removing the font; the family
      // is installed again from another picture, a new font file.
      {"install lock: uninstall-font, and a reinstall of the family",
       {"uninstall-font", "P1"},
       {{home.managed_dir(), DN_ACCESS}},
       install_lock,
       121s,
       [&] { testing::write_picture_png(p1 / "images" / "c.png", {"##"}, 1); },
       {"use-project", "p1", "install-font"},
       std::string(kInstallLockLabel),
       [&] { EXPECT_TRUE(fs::is_regular_file(recorded_font(record))); },
       [&] { install("p1"); }},
      // Stopped with both of its locks and nothing removed yet; another
      // project is built, its range reserved.
      {"registry lock: uninstall-all-fonts, and a build of another project",
       {"uninstall-all-fonts"},
       {{home.managed_dir(), DN_ACCESS}},
       registry_lock_path(home.managed_dir()),
       121s,
       [] {},
       {"use-project", "p2", "build"},
       std::string(kRegistryLockLabel),
       [&] {
         ASSERT_TRUE(fs::exists(registry));
         const std::string text = read_file(registry);
         EXPECT_TRUE(contains(text, id_of("p1")) && contains(text, id_of("p2"))) << text;
         EXPECT_TRUE(fs::is_regular_file(recorded_font(record)));
       },
       [&] { install("p1"); }},
      // The same, and the other project is installed too.
      {"install and registry locks: uninstall-all-fonts, and an install of another project",
       {"uninstall-all-fonts"},
       {{home.managed_dir(), DN_ACCESS}},
       install_lock,
       121s,
       [&] {
         testing::write_picture_png(home.work() / "p2" / "images" / "d.png", {"#", "#"}, 1);
       },
       {"use-project", "p2", "install-font"},
       std::string(kInstallLockLabel),
       [&] {
         ASSERT_TRUE(fs::exists(registry));
         const std::string text = read_file(registry);
         EXPECT_TRUE(contains(text, id_of("p1")) && contains(text, id_of("p2"))) << text;
         for (const fs::path& kept :
              {record, install_metadata_path(home.managed_dir(), id_of("p2"), "P2")}) {
           EXPECT_TRUE(fs::is_regular_file(recorded_font(kept))) << kept;
         }
       },
       [&] { install("p1"); },
       {registry_lock_path(home.managed_dir())}},
      // Stopped with the code points assigned, before writing the glyph lock;
      // the project folder is moved, a picture added, and the project built
      // there.
      {"build lock: a build of the project in the folder it was moved to",
       {"use-project", "p1", "build"},
       {{home.managed_dir(), DN_DELETE,
         [&] { return !fs::exists(registry_lock_path(home.managed_dir())); }}},
       moved / kBuildLockFileName,
       121s,
       [&] {
         fs::rename(p1, moved);
         testing::write_picture_png(moved / "images" / "e.png", {"#.", ".#"}, 1);
       },
       {"use-project", "p1-moved", "build"},
       std::string(kBuildLockLabel),
       [&] {
         for (const fs::path& written :
              {moved / kGlyphLockFileName, moved / "build/glyph-map.json"}) {
           EXPECT_TRUE(contains(read_file(written), "e.png")) << read_file(written);
         }
       }},
  };
  ASSERT_EQ(std::size(cases), std::size(kPausedHolders));
  const Case& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  c.before();
  testing::StoppableRun paused(c.paused, KernelLocks::Refused);
  ASSERT_TRUE(paused.started());
  ASSERT_TRUE(keep_on_one_core(paused.pid()));
  for (const Stop& stop : c.stops) {
    do {
      ASSERT_TRUE(paused.stop_at(stop.folder, stop.events));
    } while (stop.reached && !stop.reached());
  }
  c.meanwhile();
  ASSERT_TRUE(fs::exists(c.lock));
  testing::set_file_times(c.lock, fs::file_time_type::clock::now() - c.age);
  for (const fs::path& lock : c.also_aged) {
    ASSERT_TRUE(fs::exists(lock));
    testing::set_file_times(lock, fs::file_time_type::clock::now() - c.age);
  }
  const Ran taker = testing::run_tallowick_in_child(c.taker, KernelLocks::Refused);
  EXPECT_EQ(taker.status, 0) << taker.out << taker.err;
  const Ran ran = paused.resume();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.err, testing::taken_over_text(c.label, c.lock) + "\n");
  c.after();
}

INSTANTIATE_TEST_SUITE_P(CliPausedHolders, WithoutKernelLocksAHolderPausedPastTheAge,
                         ::testing::Range(size_t{0}, std::size(kPausedHolders)),
                         [](const ::testing::TestParamInfo<size_t>& row) {
                           return std::string(kPausedHolders[row.param]);
                         });

// Where a deletion is stopped.
enum class Stopped { BeforeTheMove, InsideTheMove, InsideTheMoveAndTheNameTakenAgain };

class WithoutKernelLocksADeletionPausedPastTheAge : public ::testing::TestWithParam<Stopped> {};

// A deletion stopped where it holds the project's build lock: before it moves
// the folder aside, or inside that move (after its last check of the lock).
// Another deletion takes the lock over and deletes the project, a new project
// of the same name is made, a picture saved into it and the project built.
// Let go, the first deletion fails with the text and leaves the new project
// whole at its name: stopped inside the move, it moves the new project aside,
// finds the lock lost and puts the folder back; where the name was taken once
// more meanwhile, beside it, under a name the failure gives.
TEST_P(WithoutKernelLocksADeletionPausedPastTheAge, LeavesTheNextProjectOfItsName) {
  const Stopped stopped = GetParam();
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path alpha = home.work() / "alpha";
  const fs::path build_lock = alpha / kBuildLockFileName;
  testing::StoppableRun paused({"delete-project", "alpha"}, KernelLocks::Refused);
  ASSERT_TRUE(paused.started());
  ASSERT_TRUE(keep_on_one_core(paused.pid()));
  if (stopped == Stopped::BeforeTheMove) {
    // The build lock taken, in the project folder.
    ASSERT_TRUE(paused.stop_at(alpha, DN_CREATE));
  } else {
    // The folder's age restarted, right before its move aside.
    ASSERT_TRUE(paused.stop_at(home.work(), DN_MODIFY));
  }
  ASSERT_TRUE(fs::exists(build_lock));
  testing::set_file_times(build_lock, fs::file_time_type::clock::now() - 121s);
  // Without kernel locks a deletion also keeps the project's writers off by
  // the hold's gate once it has its build lock: stopped as long, aged as much.
  if (stopped != Stopped::BeforeTheMove) {
    testing::set_file_times(alpha / kProjectHoldGateName, fs::file_time_type::clock::now() - 121s);
  }
  // Its record too, once made, judged by its age here.
  if (fs::exists(alpha / ".tallowick-deletion")) {
    testing::set_file_times(alpha / ".tallowick-deletion", fs::file_time_type::clock::now() - 121s);
  }
  for (const std::vector<std::string>& meanwhile :
       {std::vector<std::string>{"delete-project", "alpha"}, {"new-project", "alpha"}}) {
    const Ran ran = testing::run_tallowick_in_child(meanwhile, KernelLocks::Refused);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  }
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  const Ran built =
      testing::run_tallowick_in_child({"use-project", "alpha", "build"}, KernelLocks::Refused);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const std::vector<std::string> made = testing::entry_names(alpha);
  const std::vector<std::string> outputs = testing::entry_names(alpha / "build");
  const std::string manifest = read_file(alpha / "tallowick.toml");

  fs::path kept = alpha;
  std::string note;
  if (stopped == Stopped::InsideTheMoveAndTheNameTakenAgain) {
    // The new project moved aside; yet another of its name is made.
    ASSERT_TRUE(paused.stop_at(home.work(), DN_RENAME));
    ASSERT_FALSE(fs::exists(alpha));
    const Ran again = run_tallowick({"new-project", "alpha"});
    ASSERT_EQ(again.status, 0) << again.err;
    kept = fs::weakly_canonical(home.work()) / "restored-alpha-1";
    note = "; the folder it had moved aside for deletion is kept at " + kept.string() + ", since " +
           (fs::weakly_canonical(home.work()) / "alpha").string() + " was taken meanwhile";
  }
  const Ran ran = paused.resume();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.out, "");
  // The name leads to another project now: the deletion says so, and does
  // not ask to be run again, which would delete that one.
  EXPECT_EQ(ran.err, "project folder " + (fs::weakly_canonical(home.work()) / "alpha").string() +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "deleted" +
                         note + "\n");
  EXPECT_EQ(testing::entry_names(home.work()),
            stopped == Stopped::InsideTheMoveAndTheNameTakenAgain
                ? (std::vector<std::string>{"alpha", "restored-alpha-1"})
                : std::vector<std::string>{"alpha"});
  EXPECT_EQ(testing::entry_names(kept), made);
  EXPECT_EQ(testing::entry_names(kept / "build"), outputs);
  EXPECT_FALSE(outputs.empty());
  EXPECT_EQ(read_file(kept / "tallowick.toml"), manifest);
  EXPECT_TRUE(fs::is_regular_file(kept / "images" / "drawing.png"));
  // What the next commands in the folder sweep leaves it all.
  ASSERT_EQ(run_tallowick({"list", "projects"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(kept / "images" / "drawing.png"));
}

INSTANTIATE_TEST_SUITE_P(CliPausedHolders, WithoutKernelLocksADeletionPausedPastTheAge,
                         ::testing::Values(Stopped::BeforeTheMove, Stopped::InsideTheMove,
                                           Stopped::InsideTheMoveAndTheNameTakenAgain),
                         [](const ::testing::TestParamInfo<Stopped>& row) -> std::string {
                           switch (row.param) {
                             case Stopped::BeforeTheMove:
                               return "BeforeTheMove";
                             case Stopped::InsideTheMove:
                               return "InsideTheMove";
                             case Stopped::InsideTheMoveAndTheNameTakenAgain:
                               return "InsideTheMoveAndTheNameTakenAgain";
                           }
                           return "";
                         });

// The same deletion stopped inside its move, overtaken as above; let go once
// it has moved the new project aside, it finds every name its way back tries
// first taken (the project's own, and restored-alpha-1 to -10000). It keeps
// the folder under one more restored name, never under its hidden deleting
// name, so no later sweep removes it or the drawing saved in it.
TEST(CliPausedHolders,
     WithoutKernelLocksADeletionThatCannotPutTheFolderBackAtItsNameKeepsItVisible) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path alpha = home.work() / "alpha";
  testing::StoppableRun paused({"delete-project", "alpha"}, KernelLocks::Refused);
  ASSERT_TRUE(paused.started());
  ASSERT_TRUE(keep_on_one_core(paused.pid()));
  // The folder's age restarted, right before its move aside.
  ASSERT_TRUE(paused.stop_at(home.work(), DN_MODIFY));
  // Its build lock, the hold's gate and its record, judged by their age here.
  for (const std::string_view aged :
       {kBuildLockFileName, kProjectHoldGateName, std::string_view(".tallowick-deletion")}) {
    testing::set_file_times(alpha / aged, fs::file_time_type::clock::now() - 121s);
  }
  for (const std::vector<std::string>& meanwhile :
       {std::vector<std::string>{"delete-project", "alpha"}, {"new-project", "alpha"}}) {
    const Ran ran = testing::run_tallowick_in_child(meanwhile, KernelLocks::Refused);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  }
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  const std::string manifest = read_file(alpha / "tallowick.toml");
  ASSERT_TRUE(paused.stop_at(home.work(), DN_RENAME));
  ASSERT_FALSE(fs::exists(alpha));
  testing::write_file(alpha, "");
  for (int n = 1; n <= 10000; ++n) {
    testing::write_file(home.work() / ("restored-alpha-" + std::to_string(n)), "");
  }
  const Ran ran = paused.resume();
  EXPECT_EQ(ran.status, 1) << ran.out;
  const std::string kept_name = "restored-alpha-" + std::to_string(paused.pid()) + "-";
  std::vector<fs::path> kept;
  for (const std::string& name : testing::entry_names(home.work())) {
    if (name.starts_with(kept_name)) kept.push_back(home.work() / name);
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
  ASSERT_EQ(kept.size(), 1u);
  const fs::path shown = fs::weakly_canonical(kept[0]);
  // The folder it moved is another project: the name no longer leads to its
  // own, so it is not asked to be run again.
  const std::string named = (fs::weakly_canonical(home.work()) / "alpha").string();
  EXPECT_EQ(ran.err, "project folder " + named +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "deleted; the folder it had moved aside for deletion is kept at " +
                         shown.string() + ", since " + named + " was taken meanwhile\n");
  // Aged past the limit, the way a sweep would judge a leftover; listed.
  testing::set_file_times(kept[0], fs::file_time_type::clock::now() - 121s);
  const Ran listed = testing::run_tallowick_in_child({"list", "projects"}, KernelLocks::Refused);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(read_file(kept[0] / "tallowick.toml"), manifest);
  EXPECT_TRUE(fs::is_regular_file(kept[0] / "images" / "drawing.png"));
}

}  // namespace
}  // namespace tallowick
