// The built program run for real around a project's font and its deletion: a
// project that another process builds or installs is not deleted under it, an
// install that fails after copying its font takes the copy back, and the
// temporary files of killed writes in the managed fonts folder go with the next
// install.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "font_build/build_lock.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::entry_names;
using testing::Ran;
using testing::run_tallowick;

class ProjectFont : public ::testing::Test {
 protected:
  ProjectFont() {
    fakes_.add("fc-cache");
    EXPECT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
    testing::write_picture_png(project_ / "images" / "arrow.png",
                               {"..#..", ".###.", "#####", "..#..", "..#.."}, 3);
  }
  testing::HermeticHome home_;
  testing::FakePrograms fakes_;
  fs::path project_ = home_.work() / "demo";
  fs::path managed_ = home_.managed_dir();
};

// Starts `tallowick use-project demo install-font` in `work`; its process id.
pid_t start_install(const fs::path& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(90);
    ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "install-font",
            static_cast<char*>(nullptr));
    ::_exit(91);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// Waits until `file` appears while the process `pid` runs; false (with a
// failure) when the process ended first or the generous limit passed.
bool appears_while_running(const fs::path& file, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "the install ended before " << file << " appeared";
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << file << " never appeared";
  return false;
}

// While another live process installs the project's font or holds its build
// lock (a build assigning code points), delete-project refuses, naming the work
// that runs (an install by its process, a build by its build lock), and leaves
// the project whole; once that process is done, the deletion goes ahead.
TEST_F(ProjectFont, DeleteProjectWaitsForAnotherProcessThatBuildsOrInstallsIt) {
  const fs::path started = fakes_.scratch() / "fc-cache-started";
  const fs::path go = fakes_.scratch() / "go";
  fs::create_directories(fakes_.scratch());
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  pid_t installer = 0;

  struct Case {
    std::string name;
    // Starts the other process's work; returns what ends it, once the work is
    // under way.
    std::function<std::function<void()>()> start;
    // The refusal while that work runs.
    std::function<std::string()> refusal;
  };
  const Case cases[] = {
      {"an install waiting for the font cache",
       [&]() -> std::function<void()> {
         // The font cache refresh is the install's last step, taken with the
         // font copied and recorded.
         fakes_.add("fc-cache", ": > " + testing::shell_quote(started.string()) + "; read line < " +
                                    testing::shell_quote(go.string()));
         const pid_t pid = start_install(home_.work());
         installer = pid;
         if (!appears_while_running(started, pid)) return [] {};
         return [&, pid] {
           {
             std::ofstream release(go);
             release << "go\n";
           }
           const int status = wait_status(pid);
           EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
           fs::remove(started);
           fakes_.add("fc-cache");
         };
       },
       [&] {
         return "an install of this project is running (process " + std::to_string(installer) +
                "); wait before deleting a project\n";
       }},
      {"a build holding the build lock",
       [&]() -> std::function<void()> {
         auto lock = std::make_shared<std::optional<LockFileGuard>>();
         Result<LockFileGuard> taken = acquire_build_lock(project_);
         EXPECT_TRUE(taken);
         if (taken) lock->emplace(std::move(*taken));
         return [lock] { lock->reset(); };
       },
       [&] {
         return "a build of this project is running (build lock " +
                (project_ / ".tallowick-build.lock").string() +
                "); wait before deleting a project\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> finish = c.start();
    const Ran refused = run_tallowick({"delete-project", "demo"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.refusal());
    EXPECT_TRUE(fs::is_regular_file(project_ / "tallowick.toml"));
    EXPECT_TRUE(fs::is_regular_file(project_ / "images" / "arrow.png"));
    finish();
  }

  const Ran deleted = run_tallowick({"delete-project", "demo"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_FALSE(fs::exists(project_));
}

// An install that fails after it copied the font (here its own metadata file is
// unreadable) leaves no font behind in the managed fonts folder.
TEST_F(ProjectFont, AnInstallThatFailsAfterTheCopyTakesTheFontBack) {
  ASSERT_EQ(run_tallowick({"use-project", "demo", "install-font"}).status, 0);
  fs::path metadata, font;
  for (const std::string& name : entry_names(managed_)) {
    if (name.starts_with(".tallowick-install-")) metadata = managed_ / name;
    if (name.ends_with(".ttf")) font = managed_ / name;
  }
  ASSERT_FALSE(metadata.empty());
  ASSERT_FALSE(font.empty());
  const Ran listed = run_tallowick({"list", "installed-fonts", "--json"});
  const std::string family =
      json::parse(listed.out)["data"]["installed_fonts"][0]["installed_family"];
  ASSERT_EQ(run_tallowick({"uninstall-font", family}).status, 0) << family;
  ASSERT_FALSE(fs::exists(font));
  testing::write_file(metadata, "{");

  const Ran failed = run_tallowick({"use-project", "demo", "install-font"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "incompatible artifact detected: project metadata is incompatible with the current "
            "guardrails. run `tallowick doctor --repair` then retry.\nfailed to parse " +
                metadata.string() + ": EOF while parsing an object at line 1 column 1\n");
  EXPECT_FALSE(fs::exists(font));
}

// The temporary file of a write killed before its rename (no writer holds its
// lock, no maker recorded, older than 120 s) goes with the next install's
// writes into the managed fonts folder; the one a live writer holds stays,
// however old.
TEST_F(ProjectFont, AnInstallRemovesTheTemporaryFilesOfKilledWrites) {
  fs::create_directories(managed_);
  const fs::path abandoned = managed_ / ".tallowick-Dead01.tmp";
  const fs::path live = managed_ / ".tallowick-Live01.tmp";
  testing::write_file(abandoned, std::string(4096, 'x'));
  testing::set_file_times(abandoned, fs::file_time_type::clock::now() - std::chrono::seconds(121));
  testing::write_file(live, "in use");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const Ran installed = run_tallowick({"use-project", "demo", "install-font"});
  ::close(held);
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live));
}

}  // namespace
}  // namespace tallowick
