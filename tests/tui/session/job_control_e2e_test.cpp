// The built program under an interactive shell's job control, in a real
// terminal (tmux): a stopped session ends on `kill %1` with the terminal
// already the shell's; continued in the background it stays quiet and can
// still be ended; brought back to the foreground, after whatever stopped it,
// it reads keys at once and draws its frame whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "tui/session/signals_e2e_fixture.h"

namespace tallowick {
namespace {

using namespace signals_e2e;
using testing::eventually;
using testing::TmuxDriver;

// Shown by the Glyphs page only, once a key has switched to it.
constexpr const char* kGlyphsPageText = "File: a.png";

// The times the process's main thread has given up the processor while it
// waited (each pass of the terminal UI's loop waits once); none once it is gone.
std::optional<uint64_t> waits_so_far(uint64_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream status("/proc/" + id + "/task/" + id + "/status");
  for (std::string line; std::getline(status, line);) {
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    if (line.starts_with(kKey)) return std::stoull(line.substr(kKey.size()));
  }
  return std::nullopt;
}

// The line modes of the pane's terminal that raw mode switches off (line
// editing, echo, signals from keys) that are on; none in raw mode.
tcflag_t cooked_modes(const TmuxDriver& tmux) {
  const std::string tty = tmux.pane_format("#{pane_tty}");
  termios modes{};
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
  EXPECT_GE(fd, 0) << tty;
  EXPECT_EQ(::tcgetattr(fd, &modes), 0);
  ::close(fd);
  return modes.c_lflag & (ICANON | ECHO | ISIG);
}

class JobControlEndToEnd : public SignalsEndToEnd {
 protected:
  // Starts the program from an interactive shell, as a user's would, with a
  // project whose one picture the Glyphs page lists.
  std::optional<uint64_t> start(std::optional<TmuxDriver>& tmux) {
    testing::write_tui_manifest(home.work() / "demo", "Demo");
    testing::write_tui_image(home.work() / "demo/images/a.png");
    TmuxDriver::Options options = run({{"PS1", "shell> "}});
    options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
    tmux.emplace(options);
    if (!tmux->started() || !tmux->wait_for("shell>")) return std::nullopt;
    tmux->send_text(testing::shell_quote(TALLOWICK_BINARY) + "\n");
    if (!tmux->wait_for("[active]")) return std::nullopt;
    return program_pid(*tmux);
  }

  // Stops the program with `signal_number` and waits until the shell has
  // seen it stop.
  static bool stop(const TmuxDriver& tmux, uint64_t pid, int signal_number) {
    ::kill(static_cast<pid_t>(pid), signal_number);
    return eventually([&] { return process_state(pid) == 'T'; }) && tmux.wait_for("Stopped");
  }

  // Types one command into the shell and waits for what shows it was run.
  static bool type(const TmuxDriver& tmux, uint64_t pid, const std::string& command) {
    tmux.send_text(command + "\n");
    if (command == "bg") {
      // Running in the background: the shell's job line, then a process that
      // is no longer stopped.
      return tmux.wait_for("tallowick' &") && eventually([&] { return process_state(pid) != 'T'; });
    }
    if (command == "fg") {
      // The program has taken the terminal back: its alternate screen, with
      // nothing of the shell's left on it.
      return eventually([&] { return tmux.pane_format("#{alternate_on}") == "1"; }) &&
             tmux.wait_until_gone("shell>");
    }
    return true;
  }

  // Continued in the background, the program runs its loop yet leaves the
  // shell's screen as it is.
  static void expect_quiet_in_background(const TmuxDriver& tmux, uint64_t pid) {
    const std::optional<uint64_t> before = waits_so_far(pid);
    ASSERT_TRUE(before);
    ASSERT_TRUE(eventually([&] {
      const std::optional<uint64_t> now = waits_so_far(pid);
      return now && *now >= *before + 10;
    })) << "the program did not run in the background";
    EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.capture().find("[active]"), std::string::npos) << tmux.capture();
  }
};

TEST_F(JobControlEndToEnd, AStoppedSessionEndsOnKillWithTheTerminalAlreadyTheShells) {
  const std::vector<std::vector<std::string>> cases{{"kill %1"}, {"bg", "kill %1"}};
  for (const std::vector<std::string>& commands : cases) {
    SCOPED_TRACE(commands.front());
    std::optional<TmuxDriver> tmux;
    const std::optional<uint64_t> pid = start(tmux);
    ASSERT_TRUE(pid) << (tmux ? tmux->capture() : "");
    ASSERT_TRUE(stop(*tmux, *pid, SIGTSTP)) << tmux->capture();
    for (const std::string& command : commands) {
      ASSERT_TRUE(type(*tmux, *pid, command)) << tmux->capture();
      if (command == "bg") expect_quiet_in_background(*tmux, *pid);
    }
    EXPECT_TRUE(wait_until_ended(*pid)) << tmux->capture();
    expect_terminal_back(*tmux);
  }
}

TEST_F(JobControlEndToEnd, ASessionBackInTheForegroundReadsKeysAtOnceAndDrawsItsFrameWhole) {
  struct Case {
    const char* name;
    int stop_signal;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases{
      {"SIGSTOP, fg", SIGSTOP, {"fg"}},
      {"SIGSTOP, bg, fg", SIGSTOP, {"bg", "fg"}},
      {"SIGTSTP, bg, fg", SIGTSTP, {"bg", "fg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TmuxDriver> tmux;
    const std::optional<uint64_t> pid = start(tmux);
    ASSERT_TRUE(pid) << (tmux ? tmux->capture() : "");
    ASSERT_TRUE(stop(*tmux, *pid, c.stop_signal)) << tmux->capture();
    for (const std::string& command : c.commands) {
      ASSERT_TRUE(type(*tmux, *pid, command)) << tmux->capture();
    }
    // Raw mode: no line modes, and a key acts without Enter.
    EXPECT_EQ(cooked_modes(*tmux), 0u);
    tmux->send_keys({"2"});
    ASSERT_TRUE(tmux->wait_for(kGlyphsPageText)) << tmux->capture();
    // The whole frame: nothing the shell wrote over the screen is left.
    const std::string screen = tmux->capture();
    for (const char* shell_text : {"shell>", "Stopped"}) {
      EXPECT_EQ(screen.find(shell_text), std::string::npos) << shell_text << "\n" << screen;
    }
    EXPECT_EQ(tmux->pane_format("#{cursor_flag}"), "0");
    tmux->send_keys({"q"});
    EXPECT_TRUE(tmux->wait_for("tui session closed for Demo")) << tmux->capture();
    EXPECT_TRUE(wait_until_ended(*pid));
  }
}

}  // namespace
}  // namespace tallowick
