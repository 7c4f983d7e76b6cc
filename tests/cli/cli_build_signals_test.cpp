// A command-line build ended by a signal, run for real. The test holds a lock
// the build needs, so the build is caught at a known point rather than in a
// moment of its run: with the project's build lock held, the build has made
// its staging folder and waits for the lock; with the code-point registry's
// lock held, it also holds the build lock and waits for the registry. The
// project is checked afterwards.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "font_build/build_lock.h"
#include "install/install_paths.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;

std::vector<std::string> staging_folders(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(root)) {
    if (name.find(".tallowick-build-") != std::string::npos) out.push_back(name);
  }
  return out;
}

using testing::BackgroundProgram;

// `tallowick use-project demo build` run in `work`.
BackgroundProgram build_in(const fs::path& work) {
  return BackgroundProgram({TALLOWICK_BINARY, "use-project", "demo", "build"}, work);
}

// Waits until `build` has ended, at the latest until `limit`; whether it had.
bool ended_by(BackgroundProgram& build, std::chrono::steady_clock::time_point limit) {
  while (!build.ended()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Takes the lock at `path` as the program takes it.
std::optional<LockFileGuard> hold_lock(const fs::path& path) {
  fs::create_directories(path.parent_path());
  Result<std::optional<LockFileGuard>> taken = try_create_lock_file(path);
  if (!taken) {
    ADD_FAILURE() << taken.error().full_text();
    return std::nullopt;
  }
  EXPECT_TRUE(taken->has_value()) << path;
  return std::move(*taken);
}

using namespace std::chrono_literals;

// Reaps the child `pid`, whatever signals interrupt the wait; its status.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits until the build `pid` has made its staging folder under `root`, the
// `count`th there; a failure when the build ended first.
bool caught_staging(pid_t pid, const fs::path& root, size_t count = 1) {
  bool ended = false;
  const bool seen = testing::eventually([&] {
    if (staging_folders(root).size() >= count) return true;
    int status = 0;
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    return ended;
  });
  if (ended) ADD_FAILURE() << "the build ended before its staging folder was seen";
  return seen && !ended;
}

bool held_by_this_process(const fs::path& lock) {
  std::error_code ec;
  return fs::exists(lock, ec) &&
         testing::read_file(lock).starts_with(fmt::format("pid={} ", ::getpid()));
}

TEST(CliBuildSignals, ABuildEndedBySignalRemovesItsStagingFolderAndEndsWithTheSignal) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  for (int i = 0; i < 3; ++i) {
    testing::write_tui_image(root / "images" / fmt::format("g{}.png", i), i);
  }
  const fs::path build_lock = root / kBuildLockFileName;
  const fs::path registry_lock = registry_lock_path(home.managed_dir());
  struct Case {
    int signal;
    fs::path held;  // the lock the test holds while the signal arrives
  };
  for (const Case& c : {Case{SIGINT, registry_lock}, Case{SIGTERM, registry_lock},
                        Case{SIGHUP, registry_lock}, Case{SIGTERM, build_lock}}) {
    SCOPED_TRACE(
        fmt::format("{} while {} is held", ::sigabbrev_np(c.signal), c.held.filename().string()));
    std::optional<LockFileGuard> held = hold_lock(c.held);
    ASSERT_TRUE(held && held->holds());
    BackgroundProgram build = build_in(home.work());
    if (c.held == build_lock) {
      ASSERT_TRUE(caught(
          build, [&] { return !staging_folders(root).empty(); }, "its staging folder"));
    } else {
      ASSERT_TRUE(caught(
          build, [&] { return !staging_folders(root).empty() && fs::exists(build_lock); },
          "the build lock"));
    }
    ::kill(build.pid(), c.signal);
    // The lock stays held until the build has ended: its wait ends only
    // through the signal, well before the lock's limit (a wait that ignored
    // the signal would also end by it, quietly, but only at that limit).
    EXPECT_TRUE(ended_by(build, std::chrono::steady_clock::now() + kLockWaitLimit * 2 / 3))
        << "the build still waited for the lock";
    const int status = build.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / "build")) << "the build was stopped, not finished";
    EXPECT_TRUE(held_by_this_process(c.held)) << "another's lock is left alone";
    held.reset();
    EXPECT_FALSE(fs::exists(build_lock));
  }
}

TEST(CliBuildSignals, TheNextBuildRemovesTheStagingFolderOfAKilledOne) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  for (int i = 0; i < 3; ++i) {
    testing::write_tui_image(root / "images" / fmt::format("g{}.png", i), i);
  }
  {
    // The build waits for the lock with its staging folder made.
    std::optional<LockFileGuard> held = hold_lock(root / kBuildLockFileName);
    ASSERT_TRUE(held && held->holds());
    BackgroundProgram killed = build_in(home.work());
    ASSERT_TRUE(caught(
        killed, [&] { return !staging_folders(root).empty(); }, "its staging folder"));
    ::kill(killed.pid(), SIGKILL);
    killed.wait();
  }
  ASSERT_FALSE(staging_folders(root).empty()) << "SIGKILL leaves it behind";

  BackgroundProgram next = build_in(home.work());
  const int status = next.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(root / "build/previews"));
}

// A child of the test that takes something (`take` gives what holds it, or a
// false value) and holds it until it is killed, at the latest when this goes.
class HoldingChild {
 public:
  template <class Take>
  explicit HoldingChild(Take take) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const auto holding = take();
      const char byte = holding ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~HoldingChild() { kill(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_status(std::exchange(pid_, -1));
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// With the build lock held by another process that runs, a command-line build
// asked to end stops waiting for it at once: it ends by the signal, quietly,
// and leaves no staging folder; the lock stays its holder's.
TEST(CliBuildSignals, ABuildWaitingForTheBuildLockEndsAtOnceWhenSignalled) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(root / "images/a.png");
  const HoldingChild holder([&] { return acquire_build_lock(root); });
  ASSERT_TRUE(holder.held());
  const std::string lock_line = testing::read_file(root / ".tallowick-build.lock");

  const fs::path err = home.root() / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(home.work().c_str()) != 0 || !::freopen(err.c_str(), "w", stderr)) ::_exit(90);
    ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "build",
            static_cast<char*>(nullptr));
    ::_exit(91);
  }
  ASSERT_TRUE(caught_staging(pid, root));
  ::kill(pid, SIGTERM);
  // Both a build that stops waiting and one that waits out the lock's 15 s
  // limit end quietly by the signal, so only the time tells them apart: this
  // cannot be made an event. A build that stops waiting ends within a fraction
  // of a second; two thirds of the limit leaves a wide margin on a busy machine.
  const auto limit = std::chrono::steady_clock::now() + kLockWaitLimit * 2 / 3;
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < limit) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(ended) << "the build still waited for the lock";
  if (!ended) status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(testing::read_file(err), "");
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  EXPECT_EQ(testing::read_file(root / ".tallowick-build.lock"), lock_line);
}

// Holds the program of `stops` at its first creation of an entry in
// `watched`, lets it go on with `go`, and stops it right after that creation.
::testing::AssertionResult stopped_at_creation(testing::StepStops& stops, const fs::path& watched,
                                               const std::function<bool()>& go) {
  const testing::StepStops::Step creation = testing::StepStops::changing(watched, DN_CREATE);
  stops.hold(creation);
  if (!go()) return ::testing::AssertionFailure() << "it could not be let go on";
  return stops.stop_past_change(creation, "a creation in " + watched.string());
}

// A build in another process namespace sharing the project folder (as in a
// container), its process id unknown here, keeps its staging folder while a
// build started here runs; both complete.
//
// The build there is stopped (SIGSTOP) once it has made and locked its staging
// folder: right after its first creation inside it, its previews folder.
// Stopped, it waits for nothing that has a limit. The build here is held in its
// start-up check of ffmpeg (a fake that waits for a line), which comes before
// anything of the build: let go, it judges the staging folders beside its
// output and completes.
TEST(CliBuildSignals, ABuildInAnotherProcessNamespaceKeepsItsStagingFolder) {
  const auto probe = run_process(
      {"unshare", "--pid", "--fork", "--mount-proc", "cat", "/proc/sys/kernel/pid_max"});
  if (!probe || !probe->success()) {
    GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                    "--mount-proc): "
                 << (probe ? probe->stderr_text : probe.error().full_text());
  }
  // Its id there: one the namespace allows (its largest may be the host's)
  // and no process has here.
  pid_t inner = std::min<pid_t>(88888, static_cast<pid_t>(std::stol(probe->stdout_text)) - 1);
  while (inner > 2 && process_exists(static_cast<uint64_t>(inner))) --inner;
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(root / "images/a.png");
  testing::FakePrograms fakes;
  const fs::path gate = fakes.scratch() / "gate";
  const fs::path reached = fakes.scratch() / "reached";
  fakes.add("ffmpeg", fmt::format("[ -n \"$TALLOWICK_TEST_GATE\" ] || exit 0\n"
                                  ": > {}\n"
                                  "read line < \"$TALLOWICK_TEST_GATE\"\n",
                                  testing::shell_quote(reached.string())));
  const testing::FifoGate opened(gate);
  ASSERT_TRUE(opened.ready());

  BackgroundProgram here({TALLOWICK_BINARY, "use-project", "demo", "build"}, home.work(),
                         {"TALLOWICK_TEST_GATE=" + gate.string()});
  ASSERT_TRUE(caught(
      here, [&] { return fs::exists(reached); }, "its check of ffmpeg"));
  // The build there starts once its process group is stopped where asked.
  const fs::path start_gate = fakes.scratch() / "start";
  const testing::FifoGate start(start_gate);
  ASSERT_TRUE(start.ready());
  const std::string script = fmt::format(
      "read line < {}; echo {} > /proc/sys/kernel/ns_last_pid || exit 97; \"$0\" \"$@\"; "
      "exit $?",
      testing::shell_quote(start_gate.string()), inner - 1);
  testing::StepStops stops;  // outlives the build there
  std::vector<std::string> argv{"unshare",      "--pid", "--fork", "--kill-child",
                                "--mount-proc", "sh",    "-c",     script};
  for (std::string& arg : stops.launch({TALLOWICK_BINARY, "use-project", "demo", "build"})) {
    argv.push_back(std::move(arg));
  }
  BackgroundProgram there(argv, home.work(), {}, std::nullopt, true);
  // Never left stopped, whatever happens below.
  struct Continued {
    pid_t group;
    ~Continued() { ::kill(-group, SIGCONT); }
  } const continued{there.pid()};
  const ::testing::AssertionResult stopped_there =
      stopped_at_creation(stops, root, [&] { return start.open(); });
  if (there.ended()) {
    const int status = there.wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 97) {
      GTEST_SKIP() << "the next process id in the new namespace cannot be set (ns_last_pid)";
    }
    FAIL() << "the build there ended before its staging folder was seen: " << status;
  }
  ASSERT_TRUE(stopped_there);
  // Its first creations in the project may be others (a lock, a temporary
  // file): stopped at each until its staging folder is there.
  const auto go_on = [&] { return ::kill(-there.pid(), SIGCONT) == 0; };
  std::vector<std::string> theirs;
  for (int creation = 0; creation < 20 && (theirs = staging_folders(root)).empty(); ++creation) {
    ASSERT_TRUE(stopped_at_creation(stops, root, go_on));
  }
  ASSERT_EQ(theirs.size(), 1u);
  ASSERT_TRUE(stopped_at_creation(stops, root / theirs[0], go_on));
  if (theirs[0].find(fmt::format("-{}-", inner)) == std::string::npos) {
    GTEST_SKIP() << "the process id in the new namespace cannot be chosen: " << theirs[0];
  }

  ASSERT_TRUE(opened.open());
  const int status_here = here.wait();
  EXPECT_TRUE(WIFEXITED(status_here) && WEXITSTATUS(status_here) == 0) << status_here;
  EXPECT_EQ(staging_folders(root), theirs) << "the other namespace's staging folder";
  ::kill(-there.pid(), SIGCONT);
  const int status_there = there.wait();
  EXPECT_TRUE(WIFEXITED(status_there) && WEXITSTATUS(status_there) == 0) << status_there;
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
}

// A staging folder whose build holds it, named with a process id unknown here
// (a build in another process namespace): a build here leaves it; once its
// holder is killed, the next build removes it.
TEST(CliBuildSignals, AStagingFolderHeldByItsBuildStaysUntilTheBuildIsGone) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(root / "images/a.png");
  const fs::path held = root / ".build.tallowick-build-4000000-1-0";
  testing::write_file(held / "previews/a.png", "being written");
  HoldingChild holder([&] {
    auto folder = hold_staging_folder(held);
    return folder && *folder ? std::move(*folder) : std::optional<NoFollowFolder>();
  });
  ASSERT_TRUE(holder.held());

  const testing::Ran first = testing::run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(testing::read_file(held / "previews/a.png"), "being written");

  holder.kill();
  const testing::Ran next = testing::run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(fs::exists(held));
}

// The project folder moved (`mv demo demo.moved`) just as the build has made
// its staging folder in it: the kernel stops the build right after the folder
// is made, the test moves the project, then lets the build go on, or asks it
// to end first (Ctrl-C). The build fails naming the moved project, or ends by
// the signal, and leaves nothing in the moved project but what was there.
TEST(CliBuildSignals, ABuildWhoseProjectIsMovedAsItMakesItsStagingFolderEnds) {
  struct Case {
    const char* what;
    int signal;  // sent after the move, before the build goes on; 0: none
  };
  for (const Case& c : {Case{"let go", 0}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.what);
    HermeticHome home;
    const fs::path root = fs::canonical(home.work()) / "demo";
    testing::write_tui_manifest(root, "Demo");
    testing::write_tui_image(root / "images" / "g0.png", 0);
    testing::StoppableRun build({"use-project", "demo", "build"});
    ASSERT_TRUE(build.started());
    // Stopped at each entry made in the project folder until its staging
    // folder is one of them.
    for (int made = 0; made < 40 && staging_folders(root).empty(); ++made) {
      ASSERT_TRUE(build.stop_at(root, DN_CREATE));
    }
    ASSERT_EQ(staging_folders(root).size(), 1u) << "stopped as it made its staging folder";
    // What the project holds besides the staging folder and the build's
    // record of its work, which go with the build, then.
    std::vector<std::string> before = testing::entry_names(root);
    std::erase(before, staging_folders(root).front());
    std::erase_if(before, [](const std::string& name) {
      return name.starts_with(".tallowick-hold-build-");
    });
    const fs::path moved = home.work() / "demo.moved";
    fs::rename(root, moved);
    if (c.signal != 0) ::kill(build.pid(), c.signal);

    const testing::Ran ended = build.resume();
    EXPECT_EQ(ended.out, "");
    if (c.signal != 0) {
      EXPECT_EQ(build.ended_by(), c.signal) << ended.status << " " << ended.err;
    } else {
      EXPECT_EQ(ended.status, 1);
      EXPECT_EQ(ended.err,
                "project folder " + root.string() + " was deleted or moved during the build\n");
    }
    EXPECT_EQ(testing::entry_names(moved), before);
    EXPECT_FALSE(fs::exists(root));
  }
}

}  // namespace
}  // namespace tallowick
