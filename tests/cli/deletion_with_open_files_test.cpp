// The built program deleting a project on a FUSE mount while another program
// (a picture viewer: a child process of the test) keeps a picture of it open.
// There a removed file that is still open stays as a hidden entry of its
// folder until it is closed, and removing that entry again only gives it
// another such name: the deletion removes each entry once and ends at once,
// the project gone from its name and from every listing, its remains under
// the hidden deleting name until a sweep once the file is closed.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "support/doctor_json_report.h"
#include "support/eventually.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entries_below;
using testing::entry_names;
using testing::HeldOpenFile;
using testing::KernelLocks;
using testing::Ran;
using testing::removed_open_file_entries;
using testing::StoppableRun;

constexpr const char* kNoProjects = "projects:\n";

// The mounts the tests run on, where a removed file still open lingers.
constexpr testing::Place kMounts[] = {
    {"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
    {"bindfs without kernel locks", testing::FuseKind::Bindfs, KernelLocks::Refused},
    {"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken}};
// The same, and exFAT without kernel locks.
constexpr testing::Place kEveryMount[] = {
    kMounts[0],
    kMounts[1],
    kMounts[2],
    {"exFAT without kernel locks", testing::FuseKind::Exfat, KernelLocks::Refused}};

// The program with `args` run beside the test to its end, awaited within the
// tests' event limit (a run still going then is killed and fails the test).
Ran run_to_its_end(const std::vector<std::string>& args, KernelLocks locks) {
  StoppableRun run(args, locks);
  EXPECT_TRUE(run.started());
  return run.resume();
}

std::string deleted_text(const fs::path& folder) {
  return "tallowick: project deleted\n  manifest:  " + (folder / "tallowick.toml").string() +
         "\n  directory: " + folder.string() + "\n";
}

// The one entry of `work` left by a deletion of `name`: its hidden deleting
// folder; empty (and a failure) when there is not exactly one.
std::string deleting_folder(const fs::path& work, const std::string& name) {
  const std::vector<std::string> left = entry_names(work);
  EXPECT_EQ(left.size(), 1u);
  if (left.size() != 1u || !left[0].starts_with("." + name + ".tallowick-deleting-")) {
    ADD_FAILURE() << "left: " << (left.empty() ? "nothing" : left[0]);
    return "";
  }
  return left[0];
}

// A listing, which sweeps what deletions left: no project is listed.
void expect_no_projects_listed(KernelLocks locks) {
  const Ran listed = run_to_its_end({"list", "projects"}, locks);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, kNoProjects);
  EXPECT_EQ(listed.err, "");
}

// A picture viewer keeps images/picture.png open while `delete-project`
// runs: it ends with its usual report while the file is still open, the
// project is no longer listed, and what is left (the hidden entry the file
// system keeps of the open picture, in its folder) stays under the hidden
// deleting name through a listing's sweep while the picture is open. Once
// the viewer closes it, the next listing removes the rest at once: the
// deletion's record stays with what is left, and tells its deletion ended
// (its lock free, or, without kernel locks, the process it names gone). On
// bindfs and on exFAT through exfat-fuse, with and without kernel locks.
using ADeletionWhileAPictureIsHeldOpen = testing::InPlace<>;

TEST_P(ADeletionWhileAPictureIsHeldOpen, EndsAndASweepTakesTheRestOnceClosed) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  testing::write_file(work / "demo" / "images" / "picture.png", "picture");
  HeldOpenFile viewer(work / "demo" / "images" / "picture.png");
  ASSERT_TRUE(viewer.opened());

  const Ran deleted = run_to_its_end({"delete-project", "demo"}, locks());
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, deleted_text(work / "demo"));
  EXPECT_EQ(deleted.err, "");
  expect_no_projects_listed(locks());
  const std::string aside = deleting_folder(work, "demo");
  ASSERT_FALSE(aside.empty());
  const std::vector<std::string> hidden = removed_open_file_entries(work / aside);
  ASSERT_EQ(hidden.size(), 1u) << fmt::format("{}", fmt::join(entries_below(work / aside), ", "));
  EXPECT_EQ(fs::path(hidden[0]).parent_path(), "images");
  EXPECT_EQ(entries_below(work / aside),
            (std::vector<std::string>{".tallowick-deletion", "images", hidden[0]}));

  viewer.close();
  // The file system removes the hidden entry once it learns of the close.
  ASSERT_TRUE(testing::eventually([&] { return removed_open_file_entries(work).empty(); }));
  expect_no_projects_listed(locks());
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DeletionWithOpenFiles, ADeletionWhileAPictureIsHeldOpen,
                         ::testing::ValuesIn(kEveryMount), testing::place_row_name);

// What runs after a finished deletion whose remains a viewer's open picture
// kept: each of these sweeps the folder the project was in.
struct FollowUp {
  const char* what;
  std::vector<std::string> args;  // "--input" at the end takes the picture to import
};
const FollowUp kFollowUps[] = {
    {"new-project", {"new-project", "gamma"}},
    {"an import into another project", {"use-project", "beta", "create", "glyph", "--input"}},
    {"another deletion", {"delete-project", "beta"}},
    {"doctor --repair", {"doctor", "--repair"}},
};
inline void PrintTo(const FollowUp& follow_up, std::ostream* out) { *out << follow_up.what; }

// A viewer keeps a picture of the project open while `delete-project` runs,
// which ends saying the project was deleted; its remains stay under the
// hidden deleting name, and the doctor reports them, with what they wait for.
// The viewer closes the picture: the next command that sweeps the folder
// removes them at once, as the deletion's record shows it ended (its kernel
// lock free, or, without kernel locks, the process it names gone), never
// waiting for their age. On bindfs and exFAT through exfat-fuse, with and
// without kernel locks.
using AFinishedDeletionsRemains = testing::InPlace<std::tuple<testing::Place, FollowUp>>;

TEST_P(AFinishedDeletionsRemains, GoWithTheNextSweepOnceTheFilesHeldOpenAreClosed) {
  const FollowUp& follow_up = std::get<1>(GetParam());
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run_to_its_end({"new-project", "demo"}, locks()).status, 0);
  testing::write_file(work / "demo" / "images" / "picture.png", "picture");
  HeldOpenFile viewer(work / "demo" / "images" / "picture.png");
  ASSERT_TRUE(viewer.opened());
  const Ran deleted = run_to_its_end({"delete-project", "demo"}, locks());
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, deleted_text(work / "demo"));
  const std::string aside = deleting_folder(work, "demo");
  ASSERT_FALSE(aside.empty());

  // With no project in view, the doctor reports the remains it cannot remove.
  const Ran doctor = run_to_its_end({"doctor", "--json"}, locks());
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  nlohmann::ordered_json expected = testing::doctor_data_without_project(
      home.managed_dir(), work, false,
      nlohmann::ordered_json::array(
          {testing::doctor_finding(
               "install_dir_missing", "info", "ok",
               "managed install directory does not exist yet: " + home.managed_dir().string()),
           testing::doctor_finding("registry_readable", "info", "ok",
                                   "Unicode registry is readable with 0 assignment(s)")}));
  expected["healthy"] = false;
  expected["warnings"] = 2;
  expected["findings"].push_back(testing::doctor_finding(
      "deletion_remains_kept", "warning", "issue",
      "remains of a deleted project kept: " + (work / aside).string() +
          " (other programs hold files in them open; they go with the next sweep once those "
          "are closed)"));
  EXPECT_EQ(nlohmann::ordered_json::parse(doctor.out, nullptr, false)["data"], expected)
      << doctor.out;

  ASSERT_EQ(run_to_its_end({"new-project", "beta"}, locks()).status, 0);
  const fs::path picture = home.root() / "beta.png";
  testing::write_picture_png(picture, {"#"}, 1);
  viewer.close();
  // The file system removes the hidden entry once it learns of the close.
  ASSERT_TRUE(testing::eventually([&] { return removed_open_file_entries(work).empty(); }));
  std::vector<std::string> args = follow_up.args;
  if (args.back() == "--input") args.push_back(picture.string());
  const Ran followed = run_to_its_end(args, locks());
  EXPECT_EQ(followed.status, 0) << followed.err;
  std::vector<std::string> left = entry_names(work);
  std::erase_if(left, [](const std::string& name) { return !name.starts_with("."); });
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DeletionWithOpenFiles, AFinishedDeletionsRemains,
                         ::testing::Combine(::testing::ValuesIn(kEveryMount),
                                            ::testing::ValuesIn(kFollowUps)),
                         [](const auto& row) {
                           return testing::row_name_of(std::get<0>(row.param).what) +
                                  testing::row_name_of(std::get<1>(row.param).what);
                         });

// A rebuild while a viewer keeps a preview open leaves the output folder it
// replaced under its staging name, holding only the hidden entry the file
// system keeps of the open preview; the build has ended, though the process
// that ran it may still be at work (a terminal UI session: here the test,
// whose id the folder is given; an ended build no longer locks its folder).
// No build runs: `delete-project` deletes the project with it, never
// saying that a build runs. On bindfs with and without kernel locks, and on
// exFAT through exfat-fuse.
using WhatAnEndedBuildLeftUnderItsStagingName = testing::InPlace<>;

TEST_P(WhatAnEndedBuildLeftUnderItsStagingName, NeverBlocksADeletion) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path demo = work / "demo";
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  testing::write_picture_png(demo / "images" / "a.png", {"#.", ".#"}, 1);
  const std::vector<std::string> build{"use-project", "demo", "build"};
  const Ran built = run_to_its_end(build, locks());
  ASSERT_EQ(built.status, 0) << built.err;
  const std::vector<std::string> previews = entry_names(demo / "build" / "previews");
  ASSERT_EQ(previews.size(), 1u);
  HeldOpenFile viewer(demo / "build" / "previews" / previews[0]);
  ASSERT_TRUE(viewer.opened());
  const Ran rebuilt = run_to_its_end(build, locks());
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  std::vector<std::string> staging = entry_names(demo);
  std::erase_if(staging, [](const std::string& name) {
    return name.find(".tallowick-build-") == std::string::npos;
  });
  ASSERT_EQ(staging.size(), 1u);
  const fs::path left = demo / (".build.tallowick-build-" + std::to_string(::getpid()) + "-0-0");
  fs::rename(demo / staging[0], left);

  const Ran deleted = run_to_its_end({"delete-project", "demo"}, locks());
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, deleted_text(demo));
  EXPECT_EQ(deleted.err, "");
  EXPECT_FALSE(fs::exists(demo));
  expect_no_projects_listed(locks());
}

INSTANTIATE_TEST_SUITE_P(DeletionWithOpenFiles, WhatAnEndedBuildLeftUnderItsStagingName,
                         ::testing::ValuesIn(kMounts), testing::place_row_name);

// A SIGTERM sent to `delete-project` while it removes the project (stopped by
// the kernel at its move aside, then let go), with a picture held open on
// bindfs: the removal ends at its next entry, and the command reports the
// project deleted (it is gone from its name) and ends by the signal. The
// project is gone from every listing; what is
// left of it under the hidden deleting name goes with the next listing's
// sweep but for the open picture's hidden entry, the folder holding it and
// the deletion's record, which the next sweep once it is closed removes.
TEST(DeletionWithOpenFiles, ASigtermEndsTheDeletionWithoutLooping) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  testing::write_file(work / "demo" / "images" / "picture.png", "picture");
  HeldOpenFile viewer(work / "demo" / "images" / "picture.png");
  ASSERT_TRUE(viewer.opened());

  StoppableRun deletion({"delete-project", "demo"});
  ASSERT_TRUE(deletion.started());
  ASSERT_TRUE(deletion.stop_at(work, DN_RENAME));
  const std::string aside = deleting_folder(work, "demo");
  ASSERT_FALSE(aside.empty());
  deletion.send(SIGTERM);
  const Ran stopped = deletion.resume();
  EXPECT_EQ(deletion.ended_by(), SIGTERM) << "wait status " << deletion.wait_status();
  EXPECT_EQ(stopped.out, "tallowick: project deleted\n  manifest:  " +
                             (work / "demo" / "tallowick.toml").string() +
                             "\n  directory: " + (work / "demo").string() + "\n");
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(entry_names(work), std::vector<std::string>{aside});

  expect_no_projects_listed(KernelLocks::Taken);
  EXPECT_EQ(entry_names(work), std::vector<std::string>{aside});
  const std::vector<std::string> hidden = removed_open_file_entries(work / aside);
  ASSERT_EQ(hidden.size(), 1u) << fmt::format("{}", fmt::join(entries_below(work / aside), ", "));
  EXPECT_EQ(entries_below(work / aside),
            (std::vector<std::string>{".tallowick-deletion", "images", hidden[0]}));

  viewer.close();
  ASSERT_TRUE(testing::eventually([&] { return removed_open_file_entries(work).empty(); }));
  expect_no_projects_listed(KernelLocks::Taken);
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
