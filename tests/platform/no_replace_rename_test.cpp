/*
 * Checks renames that refuse a taken name, and the sweep that clears abandoned name claims from a
 * folder. The tests build their entries in a fresh temporary folder, make the calls, then look at
 * both source and target, since a refusal must leave both as they were. The two main calls report
 * a taken name differently: rename_unless_taken succeeds with false, while rename_no_replace fails
 * with the system's "File exists" error. The in-place test wraps its two ways of moving into one
 * result shape, so that the same steps judge both.
 */
#include "platform/no_replace_rename.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/places.h"
#include "support/process_state.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(RenameNoReplace, MovesFilesFoldersAndLinksToFreeNames) {
  testing::TempDir root;
  testing::write_file(root / "a.ttf", "font");
  fs::create_directories(root / "project/images");
  testing::write_file(root / "project/images/x.png", "x");
  // The link's target does not exist, so a rename that looked at the target instead of the link
  // would find nothing to move.
  fs::create_symlink("nowhere", root / "dangling");

  ASSERT_OK(rename_no_replace(root / "a.ttf", root / "b.ttf"));
  ASSERT_OK(rename_no_replace(root / "project", root / "renamed"));
  ASSERT_OK(rename_no_replace(root / "dangling", root / "moved-link"));

  EXPECT_EQ(testing::entry_names(root.path()),
            (std::vector<std::string>{"b.ttf", "moved-link", "renamed"}));
  EXPECT_EQ(testing::read_file(root / "b.ttf"), "font");
  EXPECT_EQ(testing::read_file(root / "renamed/images/x.png"), "x");
  // The link itself moved; it was not followed.
  EXPECT_EQ(fs::read_symlink(root / "moved-link"), "nowhere");
}

TEST(RenameNoReplace, RefusesEveryKindOfTakenNameAndMovesNothing) {
  struct Case {
    std::string name;
    bool from_is_folder;
    std::string taken_by;  // "file", "folder", "empty folder", "dangling link"
  };
  // A plain POSIX rename would succeed in three of these rows: a file onto a file, a file onto a
  // dangling link, and a folder onto an empty folder. The other three it refuses by itself, but it
  // may do so with other errors than the one expected below, such as "Is a directory" for a file
  // onto a folder.
  const std::vector<Case> cases = {
      {"file onto a file", false, "file"},
      {"file onto an empty folder", false, "empty folder"},
      {"file onto a dangling link", false, "dangling link"},
      {"folder onto an empty folder", true, "empty folder"},
      {"folder onto a folder", true, "folder"},
      {"folder onto a file", true, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path from = root / "from";
    const fs::path to = root / "to";
    if (c.from_is_folder) {
      fs::create_directories(from);
      testing::write_file(from / "inside", "moving");
    } else {
      testing::write_file(from, "moving");
    }
    if (c.taken_by == "file") {
      testing::write_file(to, "kept");
    } else if (c.taken_by == "empty folder") {
      fs::create_directories(to);
    } else if (c.taken_by == "folder") {
      fs::create_directories(to);
      testing::write_file(to / "kept", "kept");
    } else {
      fs::create_symlink("nowhere", to);
    }

    // Both calls run on the same pair in turn. Had the first one moved the source, the second
    // would fail with "No such file or directory" rather than the expected message.
    const Result<bool> taken = rename_unless_taken(from, to);
    ASSERT_OK(taken);
    EXPECT_FALSE(*taken);
    Status moved = rename_no_replace(from, to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "File exists (os error 17)");
    EXPECT_TRUE(fs::exists(c.from_is_folder ? from / "inside" : from));
    if (c.taken_by == "file") {
      EXPECT_EQ(testing::read_file(to), "kept");
    } else if (c.taken_by == "folder") {
      EXPECT_EQ(testing::read_file(to / "kept"), "kept");
    } else if (c.taken_by == "empty folder") {
      EXPECT_TRUE(fs::is_empty(to));
    } else {
      // is_symlink examines the link itself; exists would follow it to the absent "nowhere" and
      // report false although the link is still there.
      EXPECT_TRUE(fs::is_symlink(to));
    }
  }
}

TEST(RenameNoReplace, AMissingSourceIsTheSystemsError) {
  testing::TempDir root;
  Status moved = rename_no_replace(root / "missing", root / "to");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "to")));
}

// On every file system, exFAT's (no no-replace rename, no hard links) among
// them, a file moves to a free name and leaves nothing else behind (no claim
// of the name), and a taken name refuses it, both files as they were.
using RenameNoReplaceInPlace = testing::InPlace<>;

TEST_P(RenameNoReplaceInPlace, AFileTakesOnlyAFreeNameAndLeavesNoClaim) {
  struct Way {
    const char* what;
    std::function<Result<bool>(const fs::path&, const fs::path&)> move;
  };
  // Both ways answer alike here: true for moved, false for a taken name, an error for anything
  // else.
  const std::vector<Way> ways = {
      {"rename_unless_taken",
       [](const fs::path& from, const fs::path& to) { return rename_unless_taken(from, to); }},
      {"rename_no_replace_never_linking",
       [](const fs::path& from, const fs::path& to) -> Result<bool> {
         Status moved = rename_no_replace_never_linking(from, to);
         if (moved) return true;
         // Only the taken-name error turns into false. Any other failure stays an error, so
         // ASSERT_OK stops on it instead of counting it as a proper refusal.
         if (moved.error().message() == "File exists (os error 17)") return false;
         return fail(std::move(moved).error());
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    testing::TempDir root;
    testing::write_file(root / "from", "moving");
    const Result<bool> moved = way.move(root / "from", root / "to");
    ASSERT_OK(moved);
    EXPECT_TRUE(*moved);
    EXPECT_EQ(testing::entry_names(root.path()), std::vector<std::string>{"to"});
    EXPECT_EQ(testing::read_file(root / "to"), "moving");

    // The first move left "to" in place, so it now serves as the taken name for the second file.
    testing::write_file(root / "again", "refused");
    const Result<bool> refused = way.move(root / "again", root / "to");
    ASSERT_OK(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(testing::entry_names(root.path()), (std::vector<std::string>{"again", "to"}));
    EXPECT_EQ(testing::read_file(root / "again"), "refused");
    EXPECT_EQ(testing::read_file(root / "to"), "moving");
  }
}

INSTANTIATE_TEST_SUITE_P(Places, RenameNoReplaceInPlace,
                         ::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                         testing::place_row_name);

// A sweep takes for a claim only a regular file holding exactly a claim's
// mark, and removes it only once abandoned (here: its lock free and its
// maker gone); a user's file of any other content, a link and a folder stay.
TEST(NameClaims, TheSweepRemovesOnlyAbandonedClaims) {
  const std::string mark(kNameClaimMark);
  const std::string gone = std::to_string(testing::gone_process_id());
  const std::string running = std::to_string(::getppid());
  struct Case {
    const char* name;
    std::string content;
    bool removed;
  };
  // A claim is the mark, a process id and a newline, with nothing after them. Of the well-formed
  // ones, held.png is spared by its lock alone and young.png by its running maker; more.png,
  // no-id.png and unended.png each break the form in one place.
  const std::vector<Case> cases = {
      {"gone.png", mark + gone + "\n", true},
      {"held.png", mark + gone + "\n", false},  // its lock held below
      {"young.png", mark + running + "\n", false},
      {"empty.png", "", false},
      {"more.png", mark + gone + "\nand a user's line\n", false},
      {"no-id.png", mark + "\n", false},
      {"unended.png", mark + gone, false},
  };
  testing::TempDir root;
  const fs::path folder = root / "images";
  fs::create_directories(folder / "a-folder");
  for (const Case& c : cases) testing::write_file(folder / c.name, c.content);
  // The link's target is itself a well-formed abandoned claim, so a sweep that followed links
  // would have reason to delete it.
  testing::write_file(root / "outside.png", mark + gone + "\n");
  fs::create_symlink(root / "outside.png", folder / "link.png");
  // A flock lock belongs to the open file description, so it stands against another open of the
  // same file even within this process. The descriptor must stay open across the sweep, as closing
  // it frees the lock.
  const int holder = ::open((folder / "held.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_EQ(remove_abandoned_name_claims(folder), 1U);
  ::close(holder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(testing::read_file(folder / c.name), c.content);
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  EXPECT_TRUE(fs::is_directory(folder / "a-folder"));
  EXPECT_EQ(testing::read_file(root / "outside.png"), mark + gone + "\n");
}

}  // namespace
}  // namespace tallowick
