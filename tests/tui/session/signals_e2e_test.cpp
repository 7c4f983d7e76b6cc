// The built program in a real terminal (tmux) ended by signals and by a quit
// while a job runs: the terminal comes back (main screen, cursor shown), the
// exit status is the signal's, and no child process or temporary frame is
// left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePrograms;
using testing::HermeticHome;
using testing::TmuxDriver;

// The sanitizers of a checked build leave the fault signals to the program,
// so their default action is what ends it.
constexpr const char* kSanitizerOptions =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

// The program's process id: a descendant of the pane's shell named tallowick.
std::optional<uint64_t> program_pid(const TmuxDriver& tmux) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> pending{tmux.pane_format("#{pane_pid}")};
    while (!pending.empty()) {
      const std::string pid = pending.back();
      pending.pop_back();
      std::error_code ec;
      const fs::path proc = "/proc/" + pid;
      if (!fs::exists(proc / "comm", ec)) continue;
      if (testing::read_file(proc / "comm") == "tallowick\n") return std::stoull(pid);
      std::istringstream children(testing::read_file(proc / "task" / pid / "children"));
      for (std::string child; children >> child;) pending.push_back(child);
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(dir)) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

class SignalsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
    fs::create_directories(tmp);
  }

  TmuxDriver::Options run(std::vector<std::pair<std::string, std::string>> env = {}) {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    // A shell around the program reports its status and keeps the pane
    // alive, so the terminal's state is read from a live pane.
    options.argv = {"/bin/sh", "-c", "\"$0\"; echo \"program ended: $?\"; exec sleep 600",
                    TALLOWICK_BINARY};
    options.env = std::move(env);
    options.env.emplace_back("ASAN_OPTIONS", kSanitizerOptions);
    options.env.emplace_back("TMPDIR", tmp.string());
    options.columns = 160;
    options.rows = 45;
    return options;
  }

  // After the program ended: the main screen and a visible cursor.
  static void expect_terminal_back(const TmuxDriver& tmux) {
    for (const auto& [format, value] :
         {std::pair{"#{alternate_on}", "0"}, std::pair{"#{cursor_flag}", "1"}}) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (tmux.pane_format(format) != value && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(tmux.pane_format(format), value) << format;
    }
  }

  HermeticHome home;
  fs::path tmp = home.root() / "tmp";
};

TEST_F(SignalsEndToEnd, EverySignalThatEndsTheProgramGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGABRT,
                  SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(::sigabbrev_np(sig));
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("No project detected in this folder.")) << tmux.capture();
    ASSERT_EQ(tmux.pane_format("#{alternate_on}"), "1");
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), sig);
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + sig))) << tmux.capture();
    expect_terminal_back(tmux);
    EXPECT_EQ(tmux.capture().find("tui session closed"), std::string::npos) << tmux.capture();
  }
}

TEST_F(SignalsEndToEnd, QuittingWhileAMediaImportRunsEndsFfmpegAndRemovesItsFrames) {
  // A project, a video and an ffmpeg that writes one frame and never ends.
  const fs::path root = home.work() / "demo";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(root / "images/a.png");
  const fs::path video = home.root() / "drops/long.mkv";
  testing::write_file(video, "not really a video");
  FakePrograms fakes;
  testing::write_tui_image(fakes.scratch() / "frame.png", 1);
  const std::string scratch = testing::shell_quote(fakes.scratch().string());
  fakes.add("ffmpeg",
            "[ \"$1\" = -version ] && exit 0\n"
            "for last; do :; done\n"
            "cp " +
                scratch +
                "/frame.png \"$(printf \"$last\" 1)\"\n"
                "echo $$ > " +
                scratch +
                "/ffmpeg.pid\n"
                "while :; do sleep 0.05; done\n");
  const fs::path pid_file = fakes.scratch() / "ffmpeg.pid";

  struct Case {
    const char* what;
    std::vector<std::string> keys;  // the quit, when by keys
    int signal;                     // else the signal sent
    int status;
  };
  const std::vector<Case> cases = {
      {"Esc cancels the workflow, q quits", {"Escape", "q"}, 0, 0},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", {}, SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pid_file);
    TmuxDriver tmux(run({{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    tmux.send_keys({"3"});
    ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
    tmux.paste(video.string());
    ASSERT_TRUE(tmux.wait_for("Processing")) << tmux.capture();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(pid_file));
    const uint64_t ffmpeg = std::stoull(testing::read_file(pid_file));
    ASSERT_FALSE(names_starting(tmp, "tallowick-frame-extract-").empty());

    if (c.signal != 0) {
      const auto pid = program_pid(tmux);
      ASSERT_TRUE(pid);
      ::kill(static_cast<pid_t>(*pid), c.signal);
    } else {
      tmux.send_keys({c.keys[0]});
      ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
      tmux.send_keys({c.keys[1]});
    }
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(c.status))) << tmux.capture();
    expect_terminal_back(tmux);
    EXPECT_FALSE(process_exists(ffmpeg)) << "ffmpeg outlived the program";
    EXPECT_EQ(names_starting(tmp, "tallowick-frame-extract-"), std::vector<std::string>{});
    EXPECT_EQ(testing::entry_names(root / "images"), std::vector<std::string>{"a.png"});
  }
}

}  // namespace
}  // namespace tallowick
