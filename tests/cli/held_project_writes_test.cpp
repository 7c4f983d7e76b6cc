// A command writes only into the project folder it held and checked. Stopped
// by the kernel right after it took its project (the first file it makes
// there) or, for an import, right after it placed its picture, while another
// terminal moves the project away and makes a new one of its name, or swaps it
// with another project, and then let go: the project now at the name is left
// exactly as it was, and the folder held keeps the edit or, for an import that
// can no longer be recorded, nothing of it. On the test's own file system with and without kernel
// locks, and on bindfs and exFAT through exfat-fuse.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/doctor_tree_snapshot.h"
#include "support/fuse_mount.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::Ran;
using testing::TreeSnapshot;

// What the command does to the project `alpha`.
enum class Writer {
  CreateGlyph,  // imports a picture and records it
  Configure,    // edits the manifest alone
};

// What the other terminal does while the command is stopped.
enum class Change {
  MovedAwayAndRemade,  // `mv alpha alpha-old`, then a new project `alpha`
  SwappedWithAnother,  // alpha and beta exchange names
};

// Where the kernel stops the command.
enum class Stop {
  AfterHold,     // the first file it makes in the project (the manifest's lock)
  AfterPicture,  // the first entry it makes in images/ (an import only)
};

struct Row {
  Writer writer;
  Stop stop;
  Change change;
  KernelLocks locks;
  std::optional<testing::FuseKind> mount;  // none: the test's own file system
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  const Row& row = info.param;
  std::string name = row.writer == Writer::CreateGlyph ? "CreateGlyph" : "Configure";
  if (row.stop == Stop::AfterPicture) name += "_AtItsPicture";
  name += row.change == Change::MovedAwayAndRemade ? "_MovedAwayAndRemade" : "_Swapped";
  name += row.locks == KernelLocks::Taken ? "_KernelLocks" : "_NoKernelLocks";
  if (row.mount) name += *row.mount == testing::FuseKind::Bindfs ? "_Bindfs" : "_Exfat";
  return name;
}

std::vector<std::string> writer_args(Writer writer, const fs::path& picture) {
  if (writer == Writer::CreateGlyph) {
    return {"use-project", "alpha", "create", "glyph", "--input", picture.string()};
  }
  return {"use-project", "alpha", "configure", "glyph", "a.png", "--threshold", "7"};
}

// The tree below `root` without the manifest's lock files, which a command
// makes in the folder it holds and leaves there.
TreeSnapshot without_lock_files(const fs::path& root) {
  TreeSnapshot tree = testing::snapshot_tree(root);
  std::erase_if(
      tree, [](const auto& entry) { return entry.first.starts_with(".tallowick-manifest.lock"); });
  return tree;
}

bool manifest_lock_made(const fs::path& project) {
  for (const std::string& name : testing::entry_names(project)) {
    if (name.starts_with(".tallowick-manifest.lock")) return true;
  }
  return false;
}

class HeldProjectWrites : public ::testing::TestWithParam<Row> {};

TEST_P(HeldProjectWrites, TheProjectNowAtTheNameIsLeftAsItWas) {
  const Row& row = GetParam();
  std::optional<testing::FuseTempFolder> fuse;
  if (row.mount) {
    fuse.emplace(*row.mount);
    if (fuse->skip_reason()) GTEST_SKIP() << *fuse->skip_reason();
  }
  HermeticHome home;
  const fs::path alpha = home.work() / "alpha";
  const fs::path beta = home.work() / "beta";
  const fs::path picture = home.root() / "star.png";
  testing::write_tui_image(picture, 1);
  testing::write_tui_manifest(alpha, "Alpha", "project_id = \"alpha-id\"\n");
  testing::write_tui_image(alpha / "images/a.png");
  testing::write_tui_manifest(beta, "Beta", "project_id = \"beta-id\"\n");
  testing::write_tui_image(beta / "images/a.png");
  testing::write_tui_image(beta / "images/b.png", 1);
  const TreeSnapshot alpha_before = testing::snapshot_tree(alpha);

  testing::StoppableRun command(writer_args(row.writer, picture), row.locks);
  ASSERT_TRUE(command.started());
  // The hold itself makes files in the project (its lock file, or with
  // kernel locks the record of its work), so the stop is at the manifest's
  // lock, which comes after the hold and its check.
  do {
    ASSERT_TRUE(command.stop_at(alpha, DN_CREATE));
  } while (!manifest_lock_made(alpha));
  if (row.stop == Stop::AfterPicture) {
    ASSERT_TRUE(command.stop_at(alpha / "images", DN_CREATE));
  }

  fs::path held;
  if (row.change == Change::MovedAwayAndRemade) {
    held = home.work() / "alpha-old";
    fs::rename(alpha, held);
    testing::write_tui_manifest(alpha, "Other", "project_id = \"other-id\"\n");
    testing::write_tui_image(alpha / "images/a.png", 1);
  } else {
    held = beta;
    fs::rename(alpha, home.work() / "swapping");
    fs::rename(beta, alpha);
    fs::rename(home.work() / "swapping", beta);
  }
  const TreeSnapshot at_name = testing::snapshot_tree(alpha);

  const Ran ran = command.resume();
  const TreeSnapshot at_name_after = testing::snapshot_tree(alpha);
  EXPECT_EQ(at_name_after, at_name) << testing::describe_tree_changes(at_name, at_name_after);

  TreeSnapshot expected = alpha_before;
  if (row.writer == Writer::CreateGlyph) {
    // The import cannot be recorded in a project that no longer has its
    // name: it fails and takes back the picture it placed.
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find("project folder " + alpha.string() +
                           " was deleted or moved during the import"),
              std::string::npos)
        << ran.err;
  } else {
    EXPECT_EQ(ran.status, 0) << ran.err;
    expected["tallowick.toml"] += "\n[threshold_overrides]\n\"a.png\" = 7\n";
  }
  const TreeSnapshot held_after = without_lock_files(held);
  EXPECT_EQ(held_after, expected) << testing::describe_tree_changes(expected, held_after);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (auto [writer, stop] : {std::pair{Writer::CreateGlyph, Stop::AfterHold},
                              std::pair{Writer::CreateGlyph, Stop::AfterPicture},
                              std::pair{Writer::Configure, Stop::AfterHold}}) {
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

}  // namespace
}  // namespace tallowick
