// The project hold between two processes of which one gets the kernel's locks
// and the other is refused them (as one that reaches the project through
// another mount, or a file system whose lock service is down): whichever form
// each holds the project by, the other's hold keeps it off as one of its own
// would. A deletion under way keeps an import out, an import at work keeps a
// deletion off, and a writer stopped past the lock's age and overtaken by a
// deletion writes nothing once it goes on. On the temporary folder, bindfs
// and exFAT.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_test_names.h"
#include "project/project_hold.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/project_in_place.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

// Which of the two processes is refused the kernel's locks.
struct Modes {
  const char* what;
  KernelLocks import;
  KernelLocks deletion;
};
constexpr Modes kModes[] = {
    {"import without kernel locks, deletion with them", KernelLocks::Refused, KernelLocks::Taken},
    {"import with kernel locks, deletion without them", KernelLocks::Taken, KernelLocks::Refused},
};

// What `create glyph` says when its import fails with `cause`.
std::string import_failure_text(const std::string& cause) {
  return "creation workflow failed during `import` after completing [resolve]: " + cause +
         ". Imported files and manifest changes were retained; fix the error and rerun the "
         "project build or install command.\n";
}

// The project "alpha" with one picture, and a picture to import into it.
class MixedLockModes : public testing::ProjectInPlace<Modes> {
 protected:
  void SetUp() override {
    ProjectInPlace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    input_ = home_->root() / "second.png";
    testing::write_picture_png(input_, {"#"}, 1);
  }
  const Modes& modes() const { return std::get<1>(GetParam()); }
  std::vector<std::string> import_args() const {
    return {"use-project", "alpha", "create", "glyph", "--input", input_.string()};
  }
  Ran delete_alpha() const {
    return testing::run_tallowick_in_child({"delete-project", "alpha"}, modes().deletion);
  }
  std::string deleted_text() const {
    return "tallowick: project deleted\n  manifest:  " + (project_ / "tallowick.toml").string() +
           "\n  directory: " + project_.string() + "\n";
  }
  // The deletion held at its move, let go: it deletes the whole project.
  void expect_deleted_once_let_go(testing::RemovalPause& deletion) const {
    deletion.let_go();
    const Ran deleted = testing::outputs_of_run(deletion.finish(), home_->root() / "deletion");
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.err, "");
    EXPECT_EQ(deleted.out, deleted_text());
    EXPECT_EQ(entry_names(home_->work()), std::vector<std::string>{});
  }
  // The names of the project hold's own lock files in the project.
  std::vector<std::string> hold_files() const {
    std::vector<std::string> names;
    for (const std::string& name : entry_names(project_)) {
      if (name.starts_with(".tallowick-hold")) names.push_back(name);
    }
    return names;
  }

  fs::path input_;
};

// A deletion held right before it moves the project aside, once it has
// looked for writers: an import of the other form started then does not
// write into the project under it. It waits for the deletion's hold and runs
// out of time, having written nothing; the deletion, let go, deletes the
// project whole.
TEST_P(MixedLockModes, AnImportStaysOutWhileADeletionMovesTheProject) {
  testing::RemovalPause deletion(
      testing::RemovalPause::AtMove{}, testing::RemovalPause::named_as(project_), [&] {
        return testing::exec_tallowick({"delete-project", "alpha"}, home_->root() / "deletion",
                                       modes().deletion);
      });
  ASSERT_TRUE(deletion.reached());
  const std::string manifest = testing::read_file(project_ / "tallowick.toml");

  const Ran imported = testing::run_tallowick_in_child(import_args(), modes().import);
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(imported.err,
            import_failure_text("timed out waiting for project folder lock " + project_.string()));
  EXPECT_EQ(entry_names(project_ / "images"), std::vector<std::string>{"first.png"});
  EXPECT_EQ(testing::read_file(project_ / "tallowick.toml"), manifest);

  expect_deleted_once_let_go(deletion);
}

// An import held at its look at the picture to import holds the project: a
// deletion of the other form is refused, names the import and leaves the
// project as it is; let go, the import records its picture.
TEST_P(MixedLockModes, ADeletionIsRefusedWhileAnImportOfTheOtherFormRuns) {
  testing::RemovalPause import(
      testing::RemovalPause::AtLook{}, testing::RemovalPause::named_as(input_), [&] {
        return testing::exec_tallowick(import_args(), home_->root() / "import", modes().import);
      });
  ASSERT_TRUE(import.reached());
  const std::vector<std::string> held = hold_files();
  ASSERT_EQ(held.size(), 1u);
  const std::string after = held[0].substr(std::string(".tallowick-hold-import-").size());
  const std::string pid = after.substr(0, after.find('-'));

  const Ran refused = delete_alpha();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "an import into this project is running (process " + pid +
                             "); wait before deleting a project\n");
  EXPECT_EQ(entry_names(home_->work()), std::vector<std::string>{"alpha"});

  import.let_go();
  const Ran imported = testing::outputs_of_run(import.finish(), home_->root() / "import");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_EQ(hold_files(), std::vector<std::string>{});
}

// An import stopped (Ctrl-Z) past the lock's age once it holds the project
// (its lock file made, the gate let go), before it reads the manifest: a deletion of the other form
// takes its lock files over and is held right before it moves the project aside. Let go, the import
// places and records nothing, and says that its project went away; the deletion then deletes the
// project whole.
TEST_P(MixedLockModes, AnImportStoppedPastTheAgeWritesNothingOnceADeletionOvertookIt) {
  testing::StoppableRun import(import_args(), modes().import);
  ASSERT_TRUE(import.started());
  const auto holds = [&] {
    const std::vector<std::string> names = hold_files();
    return names.size() == 1 && names[0].starts_with(".tallowick-hold-import-");
  };
  do {
    ASSERT_TRUE(import.stop_at(project_, DN_CREATE | DN_RENAME | DN_DELETE));
  } while (!holds());
  for (const std::string& name : hold_files()) {
    testing::set_file_times(project_ / name, fs::file_time_type::clock::now() - 121s);
  }
  const std::string manifest = testing::read_file(project_ / "tallowick.toml");
  testing::RemovalPause deletion(
      testing::RemovalPause::AtMove{}, testing::RemovalPause::named_as(project_), [&] {
        return testing::exec_tallowick({"delete-project", "alpha"}, home_->root() / "deletion",
                                       modes().deletion);
      });
  ASSERT_TRUE(deletion.reached());

  const Ran overtaken = import.resume();
  EXPECT_EQ(overtaken.status, 1) << overtaken.out;
  EXPECT_EQ(overtaken.err, import_failure_text("project folder " + project_.string() +
                                               " was deleted or moved during the import"));
  EXPECT_EQ(entry_names(project_ / "images"), std::vector<std::string>{"first.png"});
  EXPECT_EQ(testing::read_file(project_ / "tallowick.toml"), manifest);

  expect_deleted_once_let_go(deletion);
}

INSTANTIATE_TEST_SUITE_P(Places, MixedLockModes,
                         ::testing::Combine(::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                                            ::testing::ValuesIn(kModes)),
                         testing::place_case_row_name<Modes>);

}  // namespace
}  // namespace tallowick
