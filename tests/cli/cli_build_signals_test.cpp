// A command-line build ended by a signal, run for real. The test holds a lock
// the build needs, so the build is caught at a known point rather than in a
// moment of its run: with the project's build lock held, the build has made
// its staging folder and waits for the lock; with the code-point registry's
// lock held, it also holds the build lock and waits for the registry. The
// project is checked afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "font_build/build_lock.h"
#include "install/install_paths.h"
#include "platform/lock_file.h"
#include "support/eventually.h"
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

// `tallowick use-project demo build` run in `work`; killed and reaped when
// the test leaves it running.
class Build {
 public:
  explicit Build(const fs::path& work) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(work.c_str()) != 0) ::_exit(90);
      ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "build",
              static_cast<char*>(nullptr));
      ::_exit(91);
    }
  }
  ~Build() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  int wait() {
    int status = 0;
    while (!status_) {
      if (::waitpid(pid_, &status, 0) == pid_) {
        status_ = status;
      } else if (errno != EINTR) {
        ADD_FAILURE() << "the build could not be waited for";
        status_ = -1;
      }
    }
    return *status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits until `seen` holds while the build still runs.
::testing::AssertionResult caught(Build& build, const std::function<bool()>& seen,
                                  const char* what) {
  bool ended_first = false;
  const bool held = testing::eventually([&] {
    if (seen()) return true;
    ended_first = build.ended();
    return ended_first;
  });
  if (held && !ended_first) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (ended_first ? "the build ended before " : "the build never reached ") << what;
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
    Build build(home.work());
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
    // through the signal.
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
    Build killed(home.work());
    ASSERT_TRUE(caught(
        killed, [&] { return !staging_folders(root).empty(); }, "its staging folder"));
    ::kill(killed.pid(), SIGKILL);
    killed.wait();
  }
  ASSERT_FALSE(staging_folders(root).empty()) << "SIGKILL leaves it behind";

  Build next(home.work());
  const int status = next.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(root / "build/previews"));
}

}  // namespace
}  // namespace tallowick
