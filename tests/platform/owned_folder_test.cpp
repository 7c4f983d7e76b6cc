/*
 * Checks how a folder is owned by holding a lock on it: taking the lock, claiming a folder its
 * owner has abandoned, and removing a held folder with its contents. Holding has three outcomes
 * that the tests tell apart: an error, a success without a folder, and a success with the held
 * folder. The lock lasts as long as that held object, which removal takes over by move.
 */
#include "platform/owned_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/process_state.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OwnedFolder, HoldingTakesTheLockOnceAndNeverThroughALink) {
  testing::TempDir root;
  const fs::path folder = root / "folder";
  fs::create_directory(folder);
  fs::create_directory_symlink(folder, root / "link");

  auto held = hold_owned_folder(folder);
  ASSERT_OK(held);
  ASSERT_TRUE(*held);
  EXPECT_EQ((*held)->path(), folder);
  // Another open description (another process's, or a judge's) cannot take it.
  auto again = hold_owned_folder(folder);
  ASSERT_OK(again);
  EXPECT_FALSE(*again);
  // Destroying the held folder frees its lock, so the next hold succeeds.
  held->reset();
  auto after = hold_owned_folder(folder);
  ASSERT_OK(after);
  EXPECT_TRUE(*after);

  // A link makes the call itself fail, whereas the missing folder below gives a success with
  // nothing in it.
  EXPECT_FALSE(hold_owned_folder(root / "link"));
  // Removed by a judge before its maker held it: make another.
  auto gone = hold_owned_folder(root / "missing");
  ASSERT_OK(gone);
  EXPECT_FALSE(*gone);
}

TEST(OwnedFolder, AFolderIsClaimedOnlyWhenItsOwnerIsKnownGoneOrItIsOld) {
  testing::TempDir root;
  const fs::path outside = root / "outside";
  testing::write_file(outside / "keep.txt", "mine");
  const uint64_t gone = testing::gone_process_id();
  // A process that runs here, other than this one.
  const uint64_t here = static_cast<uint64_t>(::getppid());
  // This process's own users hold the lock of what they use: a free lock
  // tells that none of them does.
  const uint64_t own = current_process_id();
  enum class Kind { Folder, Link, File, Nothing };
  struct Case {
    const char* what;
    Kind kind;
    bool held;  // its lock held through another open description
    uint64_t owner;
    bool old;  // the clock more than 120 s past the entry's time
    bool claimed;
  };
  // The lock decides first: a held folder is not claimed, however old it is. A free one is claimed
  // if its owner is gone or is this process, or if it is old. The last three rows pair a gone
  // owner with old age, so only the kind of entry can be the reason for refusing them.
  const std::vector<Case> cases = {
      {"held, owner unknown here", Kind::Folder, true, gone, false, false},
      {"held, owner runs, old", Kind::Folder, true, here, true, false},
      {"free, owner gone", Kind::Folder, false, gone, false, true},
      {"free, owner runs, fresh", Kind::Folder, false, here, false, false},
      {"free, owner runs, old", Kind::Folder, false, here, true, true},
      {"held, this process's own id", Kind::Folder, true, own, true, false},
      {"free, this process's own id, fresh", Kind::Folder, false, own, false, true},
      {"a link to a folder", Kind::Link, false, gone, true, false},
      {"a file", Kind::File, false, gone, true, false},
      {"nothing", Kind::Nothing, false, gone, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = root / "entry";
    // Clears the previous row's entry; where that was a link, only the link goes and the outside
    // folder stays.
    fs::remove_all(path);
    // Declared outside the switch so that a held row's lock outlives the setup and is still in
    // force when the claim is tried.
    std::optional<NoFollowFolder> holder;
    switch (c.kind) {
      case Kind::Folder:
        fs::create_directory(path);
        if (c.held) {
          auto held = hold_owned_folder(path);
          ASSERT_TRUE(held && *held);
          holder = std::move(**held);
        }
        break;
      case Kind::Link:
        fs::create_directory_symlink(outside, path);
        break;
      case Kind::File:
        testing::write_file(path, "x");
        break;
      case Kind::Nothing:
        break;
    }
    // Only the wall clock is shifted, not the entry's time. In an old row it reads 200 s ahead, so
    // a folder made just now seems about 200 s old, past the 120 s limit.
    Clock later = clock();
    later.now_wall = [old = c.old] { return std::chrono::system_clock::now() + (old ? 200s : 0s); };
    ScopedClock scoped(later);
    std::optional<NoFollowFolder> claimed = claim_abandoned_folder(path, c.owner);
    EXPECT_EQ(claimed.has_value(), c.claimed);
    if (claimed) {
      EXPECT_EQ(claimed->path(), path);
      // The claim holds the lock: the owner's hold (or another judge) is refused.
      auto owner = hold_owned_folder(path);
      ASSERT_OK(owner);
      EXPECT_FALSE(*owner);
    }
  }
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "mine");
}

TEST(OwnedFolder, RemovalTakesEverythingInsideAndFollowsNoLink) {
  testing::TempDir root;
  const fs::path outside = root / "outside";
  testing::write_file(outside / "keep.txt", "mine");
  const fs::path folder = root / "folder";
  testing::write_file(folder / "000001.png", "frame");
  testing::write_file(folder / "sub/000002.png", "frame");
  // One link sits at the top and one inside a sub-folder, so the removal meets links at both
  // levels.
  fs::create_directory_symlink(outside, folder / "escape");
  fs::create_symlink(outside / "keep.txt", folder / "sub/file-link");

  auto held = hold_owned_folder(folder);
  ASSERT_TRUE(held && *held);
  ASSERT_OK(remove_owned_folder(std::move(**held)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(testing::entry_names(outside), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "mine");
}

}  // namespace
}  // namespace tallowick
