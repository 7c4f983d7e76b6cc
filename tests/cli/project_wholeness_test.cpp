// The built program run for real, killed in the middle of making or deleting a
// project: a project is whole at its name or not there at all, what the killed
// run leaves is never listed as a project nor stands in the way of its name,
// and a later command removes it; while the run that made it still goes on,
// it is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::Ran;
using testing::run_tallowick;
using testing::StoppableRun;

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::string> entries_beginning(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : entry_names(folder)) {
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

std::string created_text(const fs::path& folder) {
  return "tallowick: project created\n  manifest: " + (folder / "tallowick.toml").string() + "\n";
}

std::string not_found_text(const std::string& name, const fs::path& work) {
  return "project `" + name + "` was not found within depth 2 of " + work.string() + "\n";
}

// A deletion killed after it began removing the project's files leaves no
// folder at the project's name: the project is not listed, not found, and its
// name is free; a later listing or creation beside it removes what is left.
TEST(ProjectWholeness, AKilledDeletionLeavesNoProjectBehind) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  struct Case {
    std::string name;
    std::vector<std::string> later;
    Ran expected;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a listing", {"list", "projects"}, {0, "projects:\n", ""}, {}},
      {"a creation of the name", {"new-project", "p1"}, {0, created_text(work / "p1"), ""}, {"p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
    testing::write_file(work / "p1" / "images" / "a.png", "picture");
    {
      StoppableRun deletion({"delete-project", "p1"});
      ASSERT_TRUE(deletion.started());
      ASSERT_TRUE(deletion.stop_at(work / "p1", DN_DELETE));
      deletion.kill();
    }
    ASSERT_EQ(entry_names(work).size(), 1u);
    EXPECT_EQ(entries_beginning(work, ".p1.tallowick-deleting-").size(), 1u)
        << entry_names(work)[0];

    const Ran again = run_tallowick({"delete-project", "p1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, not_found_text("p1", work));
    const Ran later = run_tallowick(c.later);
    EXPECT_EQ(later.status, c.expected.status) << later.err;
    EXPECT_EQ(later.out, c.expected.out);
    EXPECT_EQ(later.err, c.expected.err);
    EXPECT_EQ(entry_names(work), c.left);
    if (!c.left.empty()) {
      ASSERT_EQ(run_tallowick({"delete-project", "p1"}).status, 0);
    }
  }
}

// A creation killed before the project took its name, whether as its folder
// was made or with its manifest written, leaves no folder at the name: the
// project is not found, the name is free, and that creation removes what is
// left.
TEST(ProjectWholeness, AKilledCreationLeavesNoProjectBehind) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  for (const bool manifest_written : {false, true}) {
    SCOPED_TRACE(manifest_written ? "with its manifest written" : "as its folder was made");
    {
      StoppableRun creation({"new-project", "p4"});
      ASSERT_TRUE(creation.started());
      ASSERT_TRUE(creation.stop_at(work, DN_CREATE));
      const std::vector<std::string> made = entries_beginning(work, ".p4.tallowick-creating-");
      ASSERT_EQ(made.size(), 1u) << testing::entry_names(work)[0];
      if (manifest_written) {
        // The manifest takes its name by a rename, whole.
        ASSERT_TRUE(creation.stop_at(work / made[0], DN_RENAME));
        EXPECT_TRUE(fs::is_regular_file(work / made[0] / "tallowick.toml"));
      }
      creation.kill();
    }
    EXPECT_EQ(entries_beginning(work, ".p4.tallowick-creating-").size(), 1u);
    EXPECT_EQ(entry_names(work).size(), 1u);

    const Ran deleted = run_tallowick({"delete-project", "p4"});
    EXPECT_EQ(deleted.status, 1);
    EXPECT_EQ(deleted.err, not_found_text("p4", work));
    const Ran created = run_tallowick({"new-project", "p4"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, created_text(work / "p4"));
    EXPECT_EQ(entry_names(work), std::vector<std::string>{"p4"});
    EXPECT_EQ(entry_names(work / "p4"), (std::vector<std::string>{"build", "images",
                                                                  "tallowick.toml"}));
    ASSERT_EQ(run_tallowick({"delete-project", "p4"}).status, 0);
  }
}

// A creation or a deletion that still runs (here stopped part way) keeps what
// it works on through a listing and a creation beside it, and then ends well;
// the listing takes neither for a project, though both hold a manifest.
TEST(ProjectWholeness, ARunningCreationOrDeletionIsLeftAlone) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  StoppableRun creation({"new-project", "p4"});
  ASSERT_TRUE(creation.started());
  ASSERT_TRUE(creation.stop_at(work, DN_CREATE));
  const std::vector<std::string> made = entries_beginning(work, ".p4.tallowick-creating-");
  ASSERT_EQ(made.size(), 1u);
  // Stopped with its manifest written, holding the new folder's lock.
  ASSERT_TRUE(creation.stop_at(work / made[0], DN_RENAME));
  ASSERT_TRUE(fs::is_regular_file(work / made[0] / "tallowick.toml"));
  StoppableRun deletion({"delete-project", "p1"});
  ASSERT_TRUE(deletion.started());
  ASSERT_TRUE(deletion.stop_at(work / "p1", DN_DELETE));
  const std::vector<std::string> aside = entries_beginning(work, ".p1.tallowick-deleting-");
  ASSERT_EQ(aside.size(), 1u);

  const Ran listed = run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "projects:\n");
  const Ran beside = run_tallowick({"new-project", "p5"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(entry_names(work), (std::vector<std::string>{aside[0], made[0], "p5"}));

  const Ran created = creation.resume();
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, created_text(work / "p4"));
  const Ran deleted = deletion.resume();
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(entry_names(work), (std::vector<std::string>{"p4", "p5"}));
  EXPECT_EQ(entry_names(work / "p4"), (std::vector<std::string>{"build", "images",
                                                                "tallowick.toml"}));
}

// A creation whose manifest cannot be written (the disk is full) fails with
// the write's error and leaves nothing behind.
TEST(ProjectWholeness, ACreationThatCannotWriteItsManifestLeavesNothing) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  std::optional<StoppableRun> creation;
  {
    // Taken by the program from the test, which writes nothing meanwhile.
    const testing::FileSizeLimit full(16);
    creation.emplace(std::vector<std::string>{"new-project", "p4"});
  }
  ASSERT_TRUE(creation->started());
  const Ran failed = creation->resume();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "failed to write " + (work / "p4" / "tallowick.toml").string() +
                            ": File too large (os error 27)\n");
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
  const Ran created = run_tallowick({"new-project", "p4"});
  EXPECT_EQ(created.status, 0) << created.err;
}

}  // namespace
}  // namespace tallowick
