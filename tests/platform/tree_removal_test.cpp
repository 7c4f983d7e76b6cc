// Removing a folder tree: each entry once, never through a link; on a file
// system that keeps a removed file still open as a hidden entry of its folder
// (FUSE here: bindfs), those entries are passed over and the folders holding
// them stay, told apart from a failure; asked to stop, a removal ends at its
// next entry unless it is a guard's, which finishes. Each removal runs in a
// child process of the test, so that one that never ends fails the test at
// the event limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/no_follow_folder.h"
#include "platform/owned_folder.h"
#include "platform/shutdown.h"
#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entries_below;

// How `remove`, run in a child process, ended: "whole", "open files linger"
// or the failure's text; "did not end" when it still ran at the event limit
// (it is killed then).
std::string removal_in_child(const std::function<Result<TreeRemoval>()>& remove) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const Result<TreeRemoval> removed = remove();
    const std::string text = !removed                         ? removed.error().full_text()
                             : *removed == TreeRemoval::Whole ? "whole"
                                                              : "open files linger";
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return "no child process";
  }
  const bool ended = testing::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  return ended ? text : "did not end";
}

// A folder of pictures on bindfs, one of them held open, is removed: all goes
// but the hidden entry the file system keeps of the open picture and the
// folders on its way, and the removal says so (a folder that stays only for
// those is no failure). Once the picture is closed the same removal takes the
// rest. The open picture at the top, and two folders down.
TEST(TreeRemoval, OnAFuseMountAFileHeldOpenIsPassedOverAndItsFoldersStay) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  struct Case {
    const char* what;
    fs::path held;
    std::vector<std::string> folders_left;
  };
  const std::vector<Case> cases = {
      {"at the top", "picture.png", {}},
      {"two folders down", "sub/deeper/picture.png", {"sub", "sub/deeper"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const fs::path folder = root / "folder";
    for (const char* file : {"picture.png", "other.png", "sub/a.png", "sub/deeper/picture.png"}) {
      testing::write_file(folder / file, "picture");
    }
    testing::HeldDescriptor viewer(folder / c.held);
    ASSERT_GE(viewer.fd(), 0);
    Result<NoFollowFolder> parent = NoFollowFolder::open_existing(root.path());
    ASSERT_TRUE(parent);

    EXPECT_EQ(removal_in_child([&] { return parent->remove_folder("folder"); }),
              "open files linger");
    const std::vector<std::string> hidden = testing::removed_open_file_entries(folder);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(fs::path(hidden[0]).parent_path(), c.held.parent_path());
    std::vector<std::string> left = c.folders_left;
    left.push_back(hidden[0]);
    EXPECT_EQ(entries_below(folder), left);

    viewer.close();
    // The file system removes the hidden entry once it learns of the close.
    ASSERT_TRUE(
        testing::eventually([&] { return testing::removed_open_file_entries(folder).empty(); }));
    EXPECT_EQ(removal_in_child([&] { return parent->remove_folder("folder"); }), "whole");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  }
}

// Asked to stop, a removal ends at its first entry and removes nothing; a
// guard removing its own folder (remove_owned_folder as its owner calls it)
// goes on to the end. Where a removed file does not stay (not on FUSE), an
// entry with the name of such a hidden entry is an ordinary one and goes.
TEST(TreeRemoval, AStopEndsARemovalAtItsNextEntryButAGuardsRemovalFinishes) {
  testing::TempDir root;
  const fs::path folder = root / "folder";
  for (const char* file : {"a.png", "sub/b.png", ".fuse_hidden0000000100000002"}) {
    testing::write_file(folder / file, "picture");
  }
  const std::vector<std::string> all = entries_below(folder);
  Result<NoFollowFolder> parent = NoFollowFolder::open_existing(root.path());
  ASSERT_TRUE(parent);

  EXPECT_EQ(removal_in_child([&] {
              request_shutdown();
              return parent->remove_folder("folder");
            }),
            "stopped because tallowick is ending");
  EXPECT_EQ(entries_below(folder), all);
  EXPECT_EQ(removal_in_child([&] {
              request_shutdown();
              return remove_owned_folder(NoFollowFolder::open_existing(folder).value());
            }),
            "whole");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

}  // namespace
}  // namespace tallowick
