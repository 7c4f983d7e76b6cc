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
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/fake_programs.h"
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

}  // namespace
}  // namespace tallowick
