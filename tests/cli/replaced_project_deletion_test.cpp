// A deletion acts only on the project folder it locked. Paused or stopped at
// the worst moments while another terminal deletes the project, makes the
// next one of its name and saves a drawing in it, it deletes nothing of that
// next project; killed inside its move, it leaves what a sweep puts back,
// never removes. And what a deletion run in another process namespace left
// goes with a sweep once past the stale age.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_names.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/seccomp_listener.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

using testing::read_file;
using testing::replaced_text;
using testing::run_tallowick;

// The built program run in a child with `args`, held at its first flock of
// the folder `folder` (a seccomp notification this process answers) until let
// go: it has opened the folder and not yet locked it.
class HeldAtFolderLock {
 public:
  HeldAtFolderLock(const std::vector<std::string>& args, const fs::path& folder)
      : folder_(fs::canonical(folder)) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(sockets[0]);
      const int listener = testing::install_listening_filter({SYS_flock});
      if (listener < 0) ::_exit(125);
      testing::send_descriptor(sockets[1], listener);
      ::close(listener);
      ::close(sockets[1]);
      ::_exit(testing::exec_tallowick(args, place_ / "run", KernelLocks::Taken));
    }
    ::close(sockets[1]);
    const int listener = pid_ > 0 ? testing::receive_descriptor(sockets[0]) : -1;
    ::close(sockets[0]);
    if (listener >= 0) server_ = std::thread([this, listener] { serve(listener); });
  }
  ~HeldAtFolderLock() {
    let_go();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
    stopping_ = true;
    if (server_.joinable()) server_.join();
  }
  HeldAtFolderLock(const HeldAtFolderLock&) = delete;
  HeldAtFolderLock& operator=(const HeldAtFolderLock&) = delete;

  // Waits until the program is held there; false when it ended first.
  bool reached() {
    if (!server_.joinable()) return false;
    testing::eventually([&] {
      std::lock_guard lock(mutex_);
      return held_ || ended_;
    });
    std::lock_guard lock(mutex_);
    return held_;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  Ran finish() {
    let_go();
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
      } else if (errno != EINTR) {
        status_ = -1;
      }
    }
    const int exit_status = status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    return testing::outputs_of_run(exit_status, place_ / "run");
  }

 private:
  void serve(int listener) {
    bool caught = false;
    while (!stopping_) {
      pollfd ready{listener, POLLIN, 0};
      // A pass of the server, not a wait of the test: it also notices the end.
      if (::poll(&ready, 1, 50) <= 0) continue;
      if ((ready.revents & POLLIN) == 0) break;  // every process of the filter ended
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      std::error_code ec;
      const fs::path locked = fs::read_symlink(
          "/proc/" + std::to_string(call.pid) + "/fd/" + std::to_string(call.data.args[0]), ec);
      if (!caught && !ec && locked == folder_) {
        caught = true;
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      seccomp_notif_resp answer{};
      answer.id = call.id;
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    ::close(listener);
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

  fs::path folder_;
  testing::TempDir place_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool ended_ = false;
  bool released_ = false;
  std::atomic<bool> stopping_ = false;
};

// Where a test runs: the temporary folder, or a FUSE mount; with the kernel's
// locks, and without.
// The next project of the name, made by another terminal once the first was
// deleted there, with a drawing saved in it.
struct NextProject {
  std::vector<std::string> entries;
  std::string manifest;
};
NextProject delete_and_make_again(const fs::path& alpha, KernelLocks locks) {
  const std::string name = alpha.filename().string();
  for (const std::vector<std::string>& meanwhile :
       {std::vector<std::string>{"delete-project", name}, {"new-project", name}}) {
    const Ran ran = testing::run_tallowick_in_child(meanwhile, locks);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  }
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  return {entry_names(alpha), read_file(alpha / "tallowick.toml")};
}

// The next project whole at its name and listed, the drawing in it.
void expect_whole(const fs::path& work, const NextProject& next,
                  const std::string& name = "alpha") {
  const fs::path alpha = work / name;
  EXPECT_EQ(entry_names(work), std::vector<std::string>{name});
  EXPECT_EQ(entry_names(alpha), next.entries);
  EXPECT_EQ(read_file(alpha / "tallowick.toml"), next.manifest);
  EXPECT_TRUE(fs::is_regular_file(alpha / "images" / "drawing.png"));
}

// A deletion held between opening the project folder and locking it, while
// another deletes the project and a new one of its name gets a drawing: let
// go, it locks the folder it opened (removed, so its lock is free), finds
// that the name leads to another folder now, and fails with one line, making
// nothing in the new project and moving nothing.
using DeletionHeldBeforeItsLock = testing::InPlace<>;

TEST_P(DeletionHeldBeforeItsLock, LeavesTheNextProjectOfItsName) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path alpha = home.work() / "alpha";
  HeldAtFolderLock held({"delete-project", "alpha"}, alpha);
  ASSERT_TRUE(held.reached());
  const NextProject next = delete_and_make_again(alpha, locks());

  const Ran ran = held.finish();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, replaced_text(fs::weakly_canonical(alpha)));
  expect_whole(home.work(), next);
}

INSTANTIATE_TEST_SUITE_P(ReplacedProjectDeletion, DeletionHeldBeforeItsLock,
                         ::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                         testing::place_row_name);

// A deletion held as it gives its build lock its name, while another terminal
// swaps the project with another (`mv alpha tmpx; mv beta alpha; mv tmpx
// beta`): let go, it says that the name leads to another folder, and leaves
// both projects as they were, with no lock of its own (nor the temporary
// file one is made through) in either, so builds of both go on at once.
using DeletionHeldAtItsBuildLock = testing::InPlace<>;

TEST_P(DeletionHeldAtItsBuildLock, LeavesNoLockInEitherProject) {
  testing::HermeticHome home;
  for (const char* name : {"alpha", "beta"}) {
    ASSERT_EQ(run_tallowick({"new-project", name}).status, 0);
  }
  const fs::path alpha = home.work() / "alpha";
  const fs::path beta = home.work() / "beta";
  testing::write_picture_png(beta / "images" / "r.png", {"#.", ".#"}, 1);
  const std::vector<std::string> alpha_entries = entry_names(alpha);
  const std::vector<std::string> beta_entries = entry_names(beta);

  testing::StepStops stops;
  stops.hold([](const testing::StepStops::Call& call) {
    constexpr std::string_view kLock = ".tallowick-build.lock";
    return (call.acts & (testing::StepStops::kMake | testing::StepStops::kMove)) != 0 &&
           (call.path.filename() == kLock || call.to.filename() == kLock);
  });
  const fs::path outputs = home.root() / "deletion";
  const pid_t deletion = ::fork();
  ASSERT_GE(deletion, 0);
  if (deletion == 0) {
    if (!stops.enter()) ::_exit(125);
    ::_exit(exec({"delete-project", "alpha"}, outputs));
  }
  struct Reaped {
    pid_t pid;
    std::optional<int> status;
    int wait() {
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      status = raw;
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    ~Reaped() {
      if (status) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{deletion, std::nullopt};
  ASSERT_TRUE(stops.reached("the deletion's build lock"));
  fs::rename(alpha, home.work() / "tmpx");
  fs::rename(beta, alpha);
  fs::rename(home.work() / "tmpx", beta);
  stops.let_go();

  const Ran ran = testing::outputs_of_run(reaped.wait(), outputs);
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.err, replaced_text(alpha));
  EXPECT_EQ(entry_names(home.work()), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(entry_names(alpha), beta_entries);
  EXPECT_EQ(entry_names(beta), alpha_entries);
}

INSTANTIATE_TEST_SUITE_P(ReplacedProjectDeletion, DeletionHeldAtItsBuildLock,
                         ::testing::ValuesIn(testing::kEveryPlace), testing::place_row_name);

// Where the file system takes no kernel lock: the deletion of the project
// `name`, stopped right before its move, past the age its build lock and its
// record are judged by, is overtaken by another deletion; the next project of
// the name gets a drawing. Let go, the first deletion moves that next project
// under its hidden deleting name, and is stopped right there.
NextProject overtaken_at_its_move(testing::StoppableRun& paused, const fs::path& work,
                                  const std::string& name) {
  const fs::path project = work / name;
  EXPECT_TRUE(paused.started());
  // The folder's age restarted, right before its move aside.
  EXPECT_TRUE(paused.stop_at(work, DN_MODIFY));
  for (const char* aged :
       {".tallowick-build.lock", ".tallowick-hold.lock", ".tallowick-deletion"}) {
    testing::set_file_times(project / aged, fs::file_time_type::clock::now() - 121s);
  }
  NextProject next = delete_and_make_again(project, KernelLocks::Refused);
  EXPECT_TRUE(paused.stop_at(work, DN_RENAME));
  EXPECT_FALSE(fs::exists(project));
  return next;
}

// The hidden deleting folders in `work`.
std::vector<std::string> deleting_folders(const fs::path& work) {
  std::vector<std::string> found;
  for (const std::string& name : entry_names(work)) {
    if (name.find(".tallowick-deleting-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Where the file system takes no kernel lock: a deletion overtaken at its move
// (above) is killed there (a reboot, the OOM killer) before it can put back
// the next project it moved. The folder holds no record of being that
// deletion's own: the next sweep past the age puts it back at its name instead
// of removing it.
using DeletionKilledInsideItsMove = testing::InPlace<>;

TEST_P(DeletionKilledInsideItsMove, LeavesTheNextProject) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path work = home.work();
  testing::StoppableRun paused({"delete-project", "alpha"}, locks());
  const NextProject next = overtaken_at_its_move(paused, work, "alpha");
  paused.kill();
  // Beside it, on FUSE, the other deletion's remains: the hidden entry of
  // the lock file the stopped one had open, gone with its end.
  bool moved_aside = false;
  for (const std::string& name : entry_names(work)) {
    ASSERT_TRUE(name.starts_with(".alpha.tallowick-deleting-")) << name;
    moved_aside = moved_aside || fs::exists(work / name / "images" / "drawing.png");
    testing::set_file_times(work / name, fs::file_time_type::clock::now() - 121s);
  }
  ASSERT_TRUE(moved_aside);

  const Ran listed = testing::run_tallowick_in_child({"list", "projects"}, locks());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("alpha"), std::string::npos) << listed.out;
  expect_whole(work, next);
}

INSTANTIATE_TEST_SUITE_P(ReplacedProjectDeletion, DeletionKilledInsideItsMove,
                         ::testing::ValuesIn(testing::kPlacesWithoutKernelLocks),
                         testing::place_row_name);

// The same, for a project whose name is 200 bytes long, or holds a line feed,
// and for a deletion run as process 1 of another process namespace (a
// container without an init), whose hidden name carries the id 1, which
// always runs here: the sweep puts the next project back under its whole
// name, never under a name cut short, and never trusts an id it cannot tell
// the namespace of.
struct OvertakenDeletion {
  const char* what;
  std::string name;
  bool as_process_1;
};
const OvertakenDeletion kOvertakenDeletions[] = {
    {"a name of 200 bytes", std::string(200, 'n'), false},
    {"a name with a line feed", "line\nfeed", false},
    {"a deletion that ran as process 1", "alpha", true}};

class WithoutKernelLocksTheNextProject : public ::testing::TestWithParam<OvertakenDeletion> {};

TEST_P(WithoutKernelLocksTheNextProject, ComesBackUnderItsWholeName) {
  const OvertakenDeletion& c = GetParam();
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", c.name}).status, 0);
  const fs::path work = home.work();
  testing::StoppableRun paused({"delete-project", c.name}, KernelLocks::Refused);
  const NextProject next = overtaken_at_its_move(paused, work, c.name);
  paused.kill();
  const std::vector<std::string> hidden = deleting_folders(work);
  ASSERT_EQ(hidden.size(), 1u);
  fs::path left = work / hidden[0];
  if (c.as_process_1) {
    // The id the name carries is the one the deletion had where it ran.
    const std::string mark = ".tallowick-deleting-" + std::to_string(paused.pid()) + "-";
    std::string renamed = hidden[0];
    renamed.replace(renamed.find(mark), mark.size(), ".tallowick-deleting-1-");
    fs::rename(left, work / renamed);
    left = work / renamed;
  }
  testing::set_file_times(left, fs::file_time_type::clock::now() - 121s);

  const Ran listed = testing::run_tallowick_in_child({"list", "projects"}, KernelLocks::Refused);
  EXPECT_EQ(listed.status, 0) << listed.err;
  expect_whole(work, next, c.name);
}

INSTANTIATE_TEST_SUITE_P(ReplacedProjectDeletion, WithoutKernelLocksTheNextProject,
                         ::testing::ValuesIn(kOvertakenDeletions),
                         [](const ::testing::TestParamInfo<OvertakenDeletion>& row) {
                           return testing::row_name_of(row.param.what);
                         });

// Where the file system takes no kernel lock: a deletion overtaken at its move
// (above) and let go finds it has moved another project of the name; it puts
// that back and says that the name leads to another project now, not to run
// the command again, which would delete that one.
TEST(ReplacedProjectDeletion, WithoutKernelLocksAnOvertakenDeletionSaysItsNameLeadsElsewhere) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  testing::StoppableRun paused({"delete-project", "alpha"}, KernelLocks::Refused);
  const NextProject next = overtaken_at_its_move(paused, work, "alpha");
  const Ran ran = paused.resume();
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, replaced_text(fs::weakly_canonical(alpha)));
  expect_whole(work, next);
}

// A deletion ended right after it wrote its record into the project folder,
// before its move. Killed there (the OOM killer, a reboot), it leaves the
// project whole at its name, and once a listing has swept, nothing it wrote:
// the record of a deletion that no longer runs goes, so the project is as it
// was. Asked to stop there (Ctrl-C), it moves the project aside, says that the
// project is deleted and ends, and the listing's sweep removes what it left.
// How a deletion is ended.
struct Ending {
  const char* what;
  bool killed;  // else asked to stop
};

class DeletionEndedRightAfterWritingItsRecord : public ::testing::TestWithParam<Ending> {};

TEST_P(DeletionEndedRightAfterWritingItsRecord, LeavesNoRecordBehind) {
  const bool killed = GetParam().killed;
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  const std::string manifest = read_file(alpha / "tallowick.toml");
  testing::StoppableRun deletion({"delete-project", "alpha"});
  ASSERT_TRUE(deletion.started());
  const fs::path record = alpha / ".tallowick-deletion";
  const auto written = [&] {
    if (!fs::exists(record)) return false;
    const std::string text = read_file(record);
    return std::count(text.begin(), text.end(), '\n') == 4;
  };
  for (int change = 0; change < 8 && !written(); ++change) {
    ASSERT_TRUE(deletion.stop_at(alpha, DN_CREATE | DN_MODIFY));
  }
  ASSERT_TRUE(written());
  if (killed) {
    deletion.kill();
  } else {
    deletion.send(SIGINT);
    const Ran ran = deletion.resume();
    EXPECT_EQ(deletion.ended_by(), SIGINT) << ran.err;
    EXPECT_EQ(ran.out,
              "tallowick: project deleted\n  manifest:  " + (alpha / "tallowick.toml").string() +
                  "\n  directory: " + alpha.string() + "\n");
  }
  const Ran listed = run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  if (!killed) {
    EXPECT_EQ(listed.out, "projects:\n");
    EXPECT_EQ(entry_names(work), std::vector<std::string>{});
    return;
  }
  EXPECT_NE(listed.out.find("alpha"), std::string::npos) << listed.out;
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"alpha"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
  EXPECT_EQ(read_file(alpha / "tallowick.toml"), manifest);
  EXPECT_TRUE(fs::is_regular_file(alpha / "images" / "drawing.png"));
}

INSTANTIATE_TEST_SUITE_P(ReplacedProjectDeletion, DeletionEndedRightAfterWritingItsRecord,
                         ::testing::Values(Ending{"killed", true}, Ending{"asked to stop", false}),
                         [](const ::testing::TestParamInfo<Ending>& row) {
                           return testing::row_name_of(row.param.what);
                         });

// Runs the built program with `args` in a new process namespace, where it is
// process 1, with flock refused as on a file system without kernel locks; the
// status of `unshare`.
std::vector<std::string> in_new_namespace(const std::vector<std::string>& args) {
  std::vector<std::string> words{"unshare",      "--pid",        "--fork",
                                 "--kill-child", "--mount-proc", TALLOWICK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

int exec_without_kernel_locks(std::vector<std::string> words) {
  if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return 127;
}

// Where the file system takes no kernel lock, a deletion run in another
// process namespace (as its process 1) leaves its remains under a hidden
// deleting name carrying id 1, which always runs here too: killed inside its
// removal, or ended while a viewer keeps a picture of the project open (on
// bindfs). Once past the stale age (the picture closed), a listing's sweep
// removes them.
TEST(ReplacedProjectDeletion, WithoutKernelLocksRemainsOfADeletionInAnotherNamespaceAreSwept) {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (!probe || !probe->success()) {
    GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                    "--mount-proc): "
                 << (probe ? probe->stderr_text : probe.error().full_text());
  }
  {
    SCOPED_TRACE("killed inside its removal");
    testing::HermeticHome home;
    const fs::path work = home.work();
    ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
    testing::RemovalPause deletion(
        testing::RemovalPause::named_as(work / "alpha" / "tallowick.toml"), [] {
          return exec_without_kernel_locks(in_new_namespace({"delete-project", "alpha"}));
        });
    ASSERT_TRUE(deletion.reached());
    deletion.kill_held();
    const std::vector<std::string> left = deleting_folders(work);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".alpha.tallowick-deleting-1-")) << left[0];
    testing::set_file_times(work / left[0], fs::file_time_type::clock::now() - 121s);
    const Ran listed = testing::run_tallowick_in_child({"list", "projects"}, KernelLocks::Refused);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(entry_names(work), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a picture held open on bindfs");
    testing::FuseTempFolder fuse;
    if (fuse.skip_reason()) {
      std::cout << "[ not run ] bindfs: " << *fuse.skip_reason() << "\n";
      return;
    }
    testing::HermeticHome home;
    const fs::path work = home.work();
    ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
    testing::write_file(work / "alpha" / "images" / "picture.png", "picture");
    testing::HeldOpenFile viewer(work / "alpha" / "images" / "picture.png");
    ASSERT_TRUE(viewer.opened());
    const pid_t deletion = ::fork();
    if (deletion == 0)
      ::_exit(exec_without_kernel_locks(in_new_namespace({"delete-project", "alpha"})));
    ASSERT_GT(deletion, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(deletion, &status, 0), deletion);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> left = deleting_folders(work);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".alpha.tallowick-deleting-1-")) << left[0];
    viewer.close();
    ASSERT_TRUE(
        testing::eventually([&] { return testing::removed_open_file_entries(work).empty(); }));
    testing::set_file_times(work / left[0], fs::file_time_type::clock::now() - 121s);
    const Ran listed = testing::run_tallowick_in_child({"list", "projects"}, KernelLocks::Refused);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(entry_names(work), std::vector<std::string>{});
  }
}

// Where the file system takes no kernel lock, a deletion run as process 1 of
// another process namespace and killed between its record and its move leaves
// the record in the project at its name. The id its record names tells
// nothing here (a process 1 always runs): once the record is past the stale
// age, a listing's sweep removes it, and the project is whole.
TEST(ReplacedProjectDeletion, WithoutKernelLocksARecordLeftInAnotherNamespaceGoesPastTheStaleAge) {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (!probe || !probe->success()) {
    GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                    "--mount-proc): "
                 << (probe ? probe->stderr_text : probe.error().full_text());
  }
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const std::vector<std::string> project = entry_names(alpha);
  {
    testing::RemovalPause deletion(
        testing::RemovalPause::AtMove{}, testing::RemovalPause::named_as(alpha), [] {
          return exec_without_kernel_locks(in_new_namespace({"delete-project", "alpha"}));
        });
    ASSERT_TRUE(deletion.reached());
    deletion.kill_held();
  }
  const fs::path record = alpha / ".tallowick-deletion";
  ASSERT_TRUE(fs::is_regular_file(record));
  const auto listed = [] {
    const Ran ran = testing::run_tallowick_in_child({"list", "projects"}, KernelLocks::Refused);
    EXPECT_EQ(ran.status, 0) << ran.err;
  };
  listed();
  EXPECT_TRUE(fs::is_regular_file(record));
  testing::set_file_times(record, fs::file_time_type::clock::now() - 121s);
  listed();
  EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"alpha"});
  // Beside the project's own entries, the build lock and the writers' gate
  // the killed deletion held, which the next build, writer or deletion takes
  // over once they are stale.
  std::vector<std::string> left = project;
  left.insert(left.begin(), {".tallowick-build.lock", ".tallowick-hold.lock"});
  EXPECT_EQ(entry_names(alpha), left);
}

}  // namespace
}  // namespace tallowick
