// Installs killed at random points (SIGKILL) must leave the managed directory
// consistent: no partial TrueType or metadata file, every metadata file
// readable, and once the left-over install lock has aged past 120 s the next
// install and uninstall work. The test re-runs its own program as the child,
// filtered to ChildInstallLoop, which installs until it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "install/font_install.h"
#include "install/font_uninstall.h"
#include "install/install_metadata.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/install_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

extern char** environ;

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildVariable = "TALLOWICK_TEST_FAULT_CHILD";

TEST(FontInstallFaults, ChildInstallLoop) {
  const char* dir = std::getenv(kChildVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of KilledInstallsStayConsistent";
  fs::path work(dir);
  testing::write_file(work / "started", "");
  for (int i = 0;; ++i) {
    if (i % 5 == 4) {
      (void)uninstall_font({"demo-Icons"});
      continue;
    }
    fs::path ttf = work / (i % 2 ? "font1.ttf" : "font0.ttf");
    (void)install_font(work / "demo/tallowick.toml", "demo-Icons", "pid", ttf, 2);
  }
}

pid_t spawn_child(const fs::path& work) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=FontInstallFaults.ChildInstallLoop";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildVariable) + "=" + work.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Sets the lock's modification time 121 s back, as if its holder died long ago.
bool age_lock(const fs::path& lock) {
  std::error_code ec;
  if (!fs::exists(lock, ec)) return false;
  try {
    testing::set_file_times(lock, fs::file_time_type::clock::now() - 121s);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Stops the child (SIGSTOP) at a moment when it holds the install lock at
// `lock`: each time it is stopped without holding it, it goes on a little.
bool stop_while_holding(pid_t pid, const fs::path& lock) {
  const std::string owner = "pid=" + std::to_string(pid) + " ";
  return testing::eventually([&] {
    int status = 0;
    if (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &status, WUNTRACED) != pid) return false;
    std::error_code ec;
    if (fs::exists(lock, ec) && testing::read_file(lock).starts_with(owner)) return true;
    ::kill(pid, SIGCONT);
    return false;
  });
}

bool is_temp_leftover(const std::string& name) {
  return name.size() == 21 && name.starts_with(".tallowick-") && name.ends_with(".tmp");
}

void expect_consistent(const fs::path& managed, const std::vector<std::string>& fonts) {
  if (!fs::exists(managed)) return;
  for (const auto& entry : fs::directory_iterator(managed)) {
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::string bytes = testing::read_file(entry.path());
    if (name.ends_with(".ttf")) {
      EXPECT_TRUE(bytes == fonts[0] || bytes == fonts[1]) << "partial TrueType file";
    } else if (is_install_metadata_file_name(name)) {
      auto record = deserialize_installed_font_metadata(bytes);
      EXPECT_OK(record);
    } else if (name == "first-install.json") {
      EXPECT_TRUE(parse_json(bytes));
    } else {
      EXPECT_TRUE(is_temp_leftover(name)) << "unexpected file";
    }
  }
}

// The kills come in rounds of six, each in a home of its own; the last of
// each round comes while the child holds the install lock.
constexpr int kRunsPerRound = 6;

class FontInstallFaultsRound : public ::testing::TestWithParam<int> {};

TEST_P(FontInstallFaultsRound, KilledInstallsStayConsistent) {
  const int round = GetParam();
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  testing::InstallProject demo(home.work() / "demo", "Icons");
  std::vector<std::string> fonts = {
      testing::make_test_ttf(testing::font_with_family("Fault A", {0xF0000})),
      testing::make_test_ttf(testing::font_with_family("Fault B", {0xF0000, 0xF0001}))};
  testing::write_file(home.work() / "font0.ttf", fonts[0]);
  testing::write_file(home.work() / "font1.ttf", fonts[1]);
  fs::path lock = home.user_fonts() / ".tallowick-install.lock";
  fs::path managed = home.managed_dir();

  std::mt19937 rng(20261214);
  rng.discard(round * kRunsPerRound);  // the moments of the earlier rounds
  int locks_left = 0;
  for (int run = round * kRunsPerRound; run < (round + 1) * kRunsPerRound; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (age_lock(lock)) ++locks_left;
    fs::remove(home.work() / "started");
    pid_t pid = spawn_child(home.work());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(home.work() / "started"); }));
    const auto random_moment = std::chrono::milliseconds(rng() % 150);
    if (run % kRunsPerRound == 5) {
      // Some kills come for certain while the child holds the install lock.
      EXPECT_TRUE(stop_while_holding(pid, lock));
    } else {
      std::this_thread::sleep_for(random_moment);
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    expect_consistent(managed, fonts);
  }
  EXPECT_GT(locks_left + (fs::exists(lock) ? 1 : 0), 0);

  age_lock(lock);
  auto installed = install_font(demo.manifest, "demo-Icons", "pid", home.work() / "font1.ttf", 2);
  ASSERT_OK(installed);
  EXPECT_EQ(testing::read_file(installed->installed_ttf), fonts[1]);
  // The temporary files of killed writes went with the next install's writes.
  for (const auto& name : testing::entry_names(managed)) {
    EXPECT_FALSE(is_temp_leftover(name)) << name;
  }
  auto removed = uninstall_font({"demo-Icons"});
  ASSERT_OK(removed);
  auto emptied = uninstall_all_managed();
  ASSERT_OK(emptied);
  EXPECT_FALSE(fs::exists(managed));
}

INSTANTIATE_TEST_SUITE_P(FontInstallFaults, FontInstallFaultsRound, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return "Round" + std::to_string(row.param + 1);
                         });

}  // namespace
}  // namespace tallowick
