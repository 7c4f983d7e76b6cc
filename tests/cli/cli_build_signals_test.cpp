// A command-line build ended by a signal, run for real: the built program
// builds a project large enough to be caught while it writes its staging
// folder, and the project is checked afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "font_build/build_lock.h"
#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HermeticHome;

std::vector<std::string> staging_folders(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(root)) {
    if (name.find(".tallowick-build-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Starts `tallowick use-project demo build` in `work`; its process id.
pid_t start_build(const fs::path& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(90);
    ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "build",
            static_cast<char*>(nullptr));
    ::_exit(91);
  }
  return pid;
}

// Waits until the build has a staging folder (or has ended); true when one
// was seen while it ran.
bool caught_staging(pid_t pid, const fs::path& root) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!staging_folders(root).empty()) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "the build ended before its staging folder was seen";
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

TEST(CliBuildSignals, ABuildEndedBySignalRemovesItsStagingFolderAndEndsWithTheSignal) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  for (int i = 0; i < 1500; ++i) {
    testing::write_tui_image(root / "images" / fmt::format("g{}.png", i), i);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(sig));
    const pid_t pid = start_build(home.work());
    ASSERT_TRUE(caught_staging(pid, root));
    ::kill(pid, sig);
    const int status = wait_status(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / ".tallowick-build.lock"));
  }
}

TEST(CliBuildSignals, TheNextBuildRemovesTheStagingFolderOfAKilledOne) {
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  for (int i = 0; i < 1500; ++i) {
    testing::write_tui_image(root / "images" / fmt::format("g{}.png", i), i);
  }
  const pid_t killed = start_build(home.work());
  ASSERT_TRUE(caught_staging(killed, root));
  ::kill(killed, SIGKILL);
  wait_status(killed);
  ASSERT_FALSE(staging_folders(root).empty()) << "SIGKILL leaves it behind";

  const pid_t next = start_build(home.work());
  const int status = wait_status(next);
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
  // Waiting out the lock would take its whole 15 s limit; a build that stops
  // waiting ends long before two thirds of it, however busy the machine.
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

// The id, in this process's namespace, of the process whose id in the child
// namespace one level down is `inner` (its /proc status lists both).
std::optional<pid_t> outer_id_of(pid_t inner) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("NSpid:")) continue;
      std::istringstream ids(line.substr(6));
      std::vector<pid_t> chain;
      for (pid_t id = 0; ids >> id;) chain.push_back(id);
      if (chain.size() == 2 && chain[1] == inner) return chain[0];
    }
  }
  return std::nullopt;
}

// A build in another process namespace sharing the project folder (as in a
// container), its process id unknown here, keeps its staging folder while a
// build started here runs; both complete.
TEST(CliBuildSignals, ABuildInAnotherProcessNamespaceKeepsItsStagingFolder) {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (!probe || !probe->success()) {
    GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                    "--mount-proc): "
                 << (probe ? probe->stderr_text : probe.error().full_text());
  }
  HermeticHome home;
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  for (int i = 0; i < 1500; ++i) {
    testing::write_tui_image(root / "images" / fmt::format("g{}.png", i), i);
  }
  // Its id there: one no process has here.
  pid_t inner = 88888;
  while (process_exists(static_cast<uint64_t>(inner))) ++inner;
  const pid_t there = ::fork();
  if (there == 0) {
    if (::chdir(home.work().c_str()) != 0) ::_exit(90);
    const std::string script = fmt::format(
        "echo {} > /proc/sys/kernel/ns_last_pid && \"$0\" use-project demo build; exit $?",
        inner - 1);
    ::execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", script.c_str(),
             TALLOWICK_BINARY, static_cast<char*>(nullptr));
    ::_exit(91);
  }
  ASSERT_TRUE(caught_staging(there, root));
  const std::vector<std::string> theirs = staging_folders(root);
  ASSERT_EQ(theirs.size(), 1u);
  if (theirs[0].find(fmt::format("-{}-", inner)) == std::string::npos) {
    ::kill(there, SIGKILL);
    wait_status(there);
    GTEST_SKIP() << "the process id in the new namespace cannot be chosen: " << theirs[0];
  }
  // Held still (a stopped process keeps its locks) until the build here has
  // made its own staging folder, which it does after clearing leftovers.
  const std::optional<pid_t> builder = outer_id_of(inner);
  ASSERT_TRUE(builder);
  ASSERT_EQ(::kill(*builder, SIGSTOP), 0);
  const pid_t here = start_build(home.work());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (staging_folders(root).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(here, &status, WNOHANG) == here) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(fs::is_directory(root / theirs[0])) << "the other namespace's staging folder";
  ::kill(*builder, SIGCONT);
  const int status_there = wait_status(there);
  const int status_here = wait_status(here);
  EXPECT_TRUE(WIFEXITED(status_there) && WEXITSTATUS(status_there) == 0) << status_there;
  EXPECT_TRUE(WIFEXITED(status_here) && WEXITSTATUS(status_here) == 0) << status_here;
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

}  // namespace
}  // namespace tallowick
