// A command writes only into the project folder it held and checked. Stopped
// by the kernel right after it took its project (the first file it makes
// there beyond its hold) or, for an import, right after it placed its picture,
// while another terminal moves the project away and makes a new one of its
// name, or swaps it with another project, and then let go: the project now at
// the name is left exactly as it was, and the folder held keeps the edit or,
// for an import that can no longer be recorded and a build or an install
// whose outputs could no longer be found by the project's name, nothing of
// it. An install held at its read of the project right after its hold (by a
// system call filter) builds and installs nothing of the project that took
// the name, and `create --install` held at its read of the sample it built
// reads it in the folder held. On the test's own file system with and without
// kernel locks, and on bindfs and exFAT through exfat-fuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_write.h"
#include "support/doctor_tree_snapshot.h"
#include "support/fuse_mount.h"
#include "support/held_projects.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::held_by_writer;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::Ran;
using testing::TreeSnapshot;

// What the command does to the project `alpha`.
enum class Writer {
  CreateGlyph,  // imports a picture and records it
  Configure,    // edits the manifest alone
  Build,        // builds its outputs into a staging folder and swaps it in
  InstallFont,  // builds and installs the font of that build
};

// What the other terminal does while the command is stopped.
using Change = testing::ProjectChange;

// Where the kernel stops the command.
enum class Stop {
  AfterHold,     // the first entry it makes in the project beyond its hold (the
                 // manifest's lock, a build's staging folder)
  AfterPicture,  // the first entry it makes in images/ (an import only)
};

struct Row {
  Writer writer;
  Stop stop;
  Change change;
  KernelLocks locks;
  std::optional<testing::FuseKind> mount;  // none: the test's own file system
};

std::string writer_name(Writer writer) {
  switch (writer) {
    case Writer::CreateGlyph:
      return "CreateGlyph";
    case Writer::Configure:
      return "Configure";
    case Writer::Build:
      return "Build";
    case Writer::InstallFont:
      return "InstallFont";
  }
  return "";
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  const Row& row = info.param;
  std::string name = writer_name(row.writer);
  if (row.stop == Stop::AfterPicture) name += "_AtItsPicture";
  return name + '_' + testing::held_row_name(info);
}

std::vector<std::string> writer_args(Writer writer, const fs::path& picture) {
  switch (writer) {
    case Writer::CreateGlyph:
      return {"use-project", "alpha", "create", "glyph", "--input", picture.string()};
    case Writer::Configure:
      return {"use-project", "alpha", "configure", "glyph", "a.png", "--threshold", "7"};
    case Writer::Build:
      return {"use-project", "alpha", "build"};
    case Writer::InstallFont:
      return {"use-project", "alpha", "install-font"};
  }
  return {};
}

// Whether the project folder `project` holds an entry that is not part of a
// writer's hold (its lock files, and where no unnamed file can be made, as on
// FUSE mounts, the hidden temporary file each is made through) and was not
// there `before`.
bool made_beyond_hold(const fs::path& project, const std::vector<std::string>& before) {
  for (const std::string& name : testing::entry_names(project)) {
    if (name.starts_with(".tallowick-hold") || is_atomic_write_temporary_name(name)) continue;
    if (std::find(before.begin(), before.end(), name) == before.end()) return true;
  }
  return false;
}

using HeldProjectWrites = testing::HeldProjectTest<Row>;

TEST_P(HeldProjectWrites, TheProjectNowAtTheNameIsLeftAsItWas) {
  const Row& row = GetParam();
  const fs::path& alpha = first();
  const fs::path picture = home().root() / "star.png";
  testing::write_tui_image(picture, 1);
  const std::vector<std::string> names_before = testing::entry_names(alpha);

  testing::StoppableRun command(writer_args(row.writer, picture), row.locks);
  ASSERT_TRUE(command.started());
  // The first entry it makes in the project beyond its hold comes after its
  // hold and check; without kernel locks the hold itself is made of files in
  // the project, which come before.
  do {
    ASSERT_TRUE(command.stop_at(alpha, DN_CREATE));
  } while (!made_beyond_hold(alpha, names_before));
  if (row.stop == Stop::AfterPicture) {
    ASSERT_TRUE(command.stop_at(alpha / "images", DN_CREATE));
  }

  change_the_project();

  const Ran ran = command.resume();
  EXPECT_TRUE(name_left_as_it_was());

  TreeSnapshot expected = first_before();
  if (row.writer == Writer::Configure) {
    EXPECT_EQ(ran.status, 0) << ran.err;
    expected["tallowick.toml"] += "\n[threshold_overrides]\n\"a.png\" = 7\n";
  } else {
    // An import cannot be recorded, nor a build's outputs be found, by a
    // name that leads elsewhere now: it fails and takes back what it placed.
    const std::string work = row.writer == Writer::CreateGlyph ? "import"
                             : row.writer == Writer::Build     ? "build"
                                                               : "install";
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find("project folder " + alpha.string() +
                           " was deleted or moved during the " + work),
              std::string::npos)
        << ran.err;
  }
  EXPECT_TRUE(held_folder_is(expected));
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (auto [writer, stop] :
       {std::pair{Writer::CreateGlyph, Stop::AfterHold},
        std::pair{Writer::CreateGlyph, Stop::AfterPicture},
        std::pair{Writer::Configure, Stop::AfterHold}, std::pair{Writer::Build, Stop::AfterHold},
        std::pair{Writer::InstallFont, Stop::AfterHold}}) {
    for (Change change : {Change::MovedAwayAndRemade, Change::SwappedWithAnother}) {
      for (KernelLocks locks : {KernelLocks::Taken, KernelLocks::Refused}) {
        out.push_back({writer, stop, change, locks, std::nullopt});
      }
      for (testing::FuseKind kind : {testing::FuseKind::Bindfs, testing::FuseKind::Exfat}) {
        out.push_back({writer, stop, change, KernelLocks::Taken, kind});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writers, HeldProjectWrites, ::testing::ValuesIn(rows()), row_name);

// Where an install runs and what the other terminal does meanwhile.
using InstallRow = testing::HeldRow;

using HeldProjectInstall = testing::HeldProjectTest<InstallRow>;

// install-font is held by the kernel right after its hold and check, at its
// next look at the project by its name, while the other terminal puts another
// project there: it builds nothing of that project, installs no font, and
// says that the project it held was replaced.
TEST_P(HeldProjectInstall, BuildsAndInstallsNothingOfTheProjectThatTookTheName) {
  const InstallRow& row = GetParam();
  const fs::path& alpha = first();
  const fs::path outputs = home().root() / "install";

  // Its first open of the project folder, or of the manifest in it, by the
  // project's name once it holds the project.
  testing::RemovalPause install(
      testing::RemovalPause::AtOpen{},
      [&, named = fs::weakly_canonical(alpha)](const fs::path& opened) {
        return (opened == named || opened == named / "tallowick.toml") && held_by_writer(alpha);
      },
      [&] {
        return testing::exec_tallowick({"use-project", "alpha", "install-font"}, outputs,
                                       row.locks);
      });
  ASSERT_TRUE(install.reached());
  change_the_project();

  const Ran ran = testing::outputs_of_run(install.finish(), outputs);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "project folder " + alpha.string() +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "built\n");
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(held_folder_is(first_before()));
  EXPECT_FALSE(fs::exists(home().managed_dir()));
}

std::vector<InstallRow> install_rows() {
  std::vector<InstallRow> out;
  for (Change change : {Change::MovedAwayAndRemade, Change::SwappedWithAnother}) {
    out.push_back({change, KernelLocks::Taken, std::nullopt});
    out.push_back({change, KernelLocks::Refused, std::nullopt});
    out.push_back({change, KernelLocks::Taken, testing::FuseKind::Bindfs});
    out.push_back({change, KernelLocks::Taken, testing::FuseKind::Exfat});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Places, HeldProjectInstall, ::testing::ValuesIn(install_rows()),
                         testing::held_row_name<InstallRow>);

// `create --install` holding alpha is held by the kernel at its open of the
// sample it built, in the output folder by the project's name, while the other
// terminal puts another project at the name (never built): it reads the
// sample of the folder it held and built, and succeeds; the other project is
// left as it was.
struct ReadRow {
  Change change;
  KernelLocks locks;
};

using HeldProjectSample = testing::HeldProjectTest<ReadRow>;

TEST_P(HeldProjectSample, IsReadInTheFolderHeldNotInTheProjectAtTheName) {
  const ReadRow& row = GetParam();
  const fs::path& alpha = first();
  const fs::path picture = home().root() / "star.png";
  testing::write_tui_image(picture, 1);
  const fs::path outputs = home().root() / "command";

  // The sample in the output folder (not the one the build writes into its
  // staging folder), once the project is held.
  testing::RemovalPause command(
      testing::RemovalPause::AtOpen{},
      [&](const fs::path& opened) {
        const fs::path named = opened.lexically_normal();
        return named.lexically_relative(named.parent_path().parent_path()) ==
                   "build/glyph-sample.txt" &&
               held_by_writer(alpha);
      },
      [&] {
        return testing::exec_tallowick(
            {"use-project", "alpha", "create", "glyph", "--input", picture.string(), "--install"},
            outputs, row.locks);
      });
  ASSERT_TRUE(command.reached());
  change_the_project();

  const Ran ran = testing::outputs_of_run(command.finish(), outputs);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(ran.out.find("  stages:  resolve, import, configure, build, install, sample\n"),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(fs::is_regular_file(held() / "images" / "star.png"));
  EXPECT_TRUE(fs::is_regular_file(held() / "build" / "glyph-sample.txt"));
}

std::vector<ReadRow> read_rows() {
  std::vector<ReadRow> out;
  for (Change change : {Change::MovedAwayAndRemade, Change::SwappedWithAnother}) {
    for (KernelLocks locks : {KernelLocks::Taken, KernelLocks::Refused}) {
      out.push_back({change, locks});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Places, HeldProjectSample, ::testing::ValuesIn(read_rows()),
                         testing::held_row_name<ReadRow>);

}  // namespace
}  // namespace tallowick
