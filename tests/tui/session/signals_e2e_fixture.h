// The signal end-to-end tests' fixture: the built program in a real terminal
// (tmux) with a hermetic home and its own temporary folder, and the waits for
// its process, its files and its fake ffmpeg.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/process.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/png_test_files.h"
#include "support/process_state.h"
#include "support/step_stops.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick::signals_e2e {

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
inline std::optional<uint64_t> program_pid(const TmuxDriver& tmux) {
  std::optional<uint64_t> found;
  (void)testing::eventually([&] {
    std::vector<std::string> pending{tmux.pane_format("#{pane_pid}")};
    while (!pending.empty()) {
      const std::string pid = pending.back();
      pending.pop_back();
      const fs::path proc = "/proc/" + pid;
      const std::optional<std::string> comm = testing::read_file_that_may_go(proc / "comm");
      if (!comm) continue;
      if (*comm == "tallowick\n") {
        found = std::stoull(pid);
        return true;
      }
      std::istringstream children(
          testing::read_file_that_may_go(proc / "task" / pid / "children").value_or(""));
      for (std::string child; children >> child;) pending.push_back(child);
    }
    return false;
  });
  return found;
}

using testing::process_state;

// What /proc says of the process's threads (their records and where each
// waits), for a failure message; "gone" once it has ended.
inline std::string process_record(uint64_t pid) {
  std::string out;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (fs::directory_iterator it(tasks, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    out += testing::read_file_that_may_go(it->path() / "stat").value_or("gone\n");
    out +=
        "  waits in: " + testing::read_file_that_may_go(it->path() / "wchan").value_or("?") + "\n";
  }
  return out.empty() ? std::string("gone") : out;
}

// Waits until the process has ended: gone, or a zombie its new parent has yet
// to reap. False at the suite's event limit.
inline bool wait_until_ended(uint64_t pid) {
  return testing::eventually([pid] {
    const std::optional<char> state = process_state(pid);
    return !state || *state == 'Z';
  });
}

// Waits until `path` exists; false at the suite's event limit.
inline bool wait_for_file(const fs::path& path) {
  return testing::eventually([&path] { return fs::exists(path); });
}

// The process id a fake program wrote to `path` with `echo $$ > path`, once its
// whole line is there (the shell makes the file before it writes the line).
inline uint64_t read_pid_file(const fs::path& path) {
  std::string text;
  (void)testing::eventually([&] {
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    text = testing::read_file(path);
    return text.ends_with('\n');
  });
  return std::stoull(text);
}

inline std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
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

  TmuxDriver::Options run(std::vector<std::pair<std::string, std::string>> env = {},
                          std::vector<std::string> args = {}) {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    // A shell around the program reports its status and keeps the pane
    // alive, so the terminal's state is read from a live pane.
    options.argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; echo \"program ended: $?\"; exec sleep 600",
                    TALLOWICK_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.env.emplace_back("ASAN_OPTIONS", kSanitizerOptions);
    options.env.emplace_back("TMPDIR", tmp.string());
    options.columns = 160;
    options.rows = 45;
    return options;
  }

  // The command line of run() with the program run through the launcher of
  // `stops` (its shell kept around it).
  static std::vector<std::string> launched(const testing::StepStops& stops,
                                           const std::vector<std::string>& argv) {
    std::vector<std::string> shell(argv.begin(), argv.begin() + 3);
    const std::vector<std::string> program =
        stops.launch(std::vector<std::string>(argv.begin() + 3, argv.end()));
    shell.insert(shell.end(), program.begin(), program.end());
    return shell;
  }

  // After the program ended: the main screen and a visible cursor.
  static void expect_terminal_back(const TmuxDriver& tmux) {
    for (const auto& [format, value] :
         {std::pair{"#{alternate_on}", "0"}, std::pair{"#{cursor_flag}", "1"}}) {
      testing::eventually([&] { return tmux.pane_format(format) == value; });
      EXPECT_EQ(tmux.pane_format(format), value) << format;
    }
  }

  // A project with one picture, a video to drop, and an ffmpeg that answers
  // -version, writes one frame, records its process id and runs until it is
  // killed (or its folder is gone). With `ignore_term`, SIGTERM does not end
  // it either: it makes `term_file` at once instead.
  struct FrameExtraction {
    fs::path root;
    fs::path video;
    fs::path pid_file;
    fs::path term_file;
  };
  FrameExtraction prepare_frame_extraction(FakePrograms& fakes, bool ignore_term = false) {
    FrameExtraction setup{home.work() / "demo", home.root() / "drops/long.mkv",
                          fakes.scratch() / "ffmpeg.pid", fakes.scratch() / "ffmpeg.got-term"};
    testing::write_tui_manifest(setup.root, "Demo");
    testing::write_tui_image(setup.root / "images/a.png");
    testing::write_file(setup.video, "not really a video");
    testing::write_tui_image(fakes.scratch() / "frame.png", 1);
    const std::string scratch = testing::shell_quote(fakes.scratch().string());
    const std::string on_term =
        ignore_term ? "trap \": > " + testing::shell_quote(setup.term_file.string()) + "\" TERM\n"
                    : "";
    // The pause runs in the background: a trapped signal ends `wait` at once.
    fakes.add("ffmpeg", "[ \"$1\" = -version ] && exit 0\n" + on_term +
                            "for last; do :; done\n"
                            "cp " +
                            scratch +
                            "/frame.png \"$(printf \"$last\" 1)\"\n"
                            "echo $$ > " +
                            scratch +
                            "/ffmpeg.pid\n"
                            "while [ -d " +
                            scratch + " ]; do sleep 0.05 & wait $!; done\n");
    return setup;
  }

  // Opens the animation workflow and drops the video; the fake ffmpeg's id
  // once it runs.
  std::optional<uint64_t> start_frame_extraction(const TmuxDriver& tmux,
                                                 const FrameExtraction& setup) {
    fs::remove(setup.pid_file);
    if (!tmux.wait_for("[active]")) return std::nullopt;
    tmux.send_keys({"3"});
    if (!tmux.wait_for("Creation Workflow In Progress")) return std::nullopt;
    tmux.paste(setup.video.string());
    if (!tmux.wait_for("Processing") || !wait_for_file(setup.pid_file)) return std::nullopt;
    return read_pid_file(setup.pid_file);
  }

  HermeticHome home;
  fs::path tmp = home.root() / "tmp";
};

}  // namespace tallowick::signals_e2e
