// Drives the built program in a real terminal: tmux on a private socket, for
// the terminal UI's end-to-end tests.
//
// Each driver starts its own tmux server (`tmux -L <unique> -f /dev/null`) and
// kills only that server when it goes; a guard process kills it too once the
// test's process is gone, however it ended (a crash, a kill at a time-out), so
// no server outlives its test. The program runs under `env -i` with
// the variables given (HOME and the XDG folders of the test's HermeticHome,
// PATH with the real ffmpeg, LANG=C.UTF-8, TERM=tmux-256color) and
// remain-on-exit, so its last screen can be read after it ends; a shell
// around it keeps its exit status. Screens are
// read with capture-pane and waited for by polling until a text appears; no
// test waits a fixed time, and the waits' limit (kEventLimit) only turns a
// hang into a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/temp_home.h"

namespace tallowick::testing {

class TmuxDriver {
 public:
  struct Options {
    std::filesystem::path working_dir;
    // The program and its arguments.
    std::vector<std::string> argv;
    // The environment, in addition to the defaults below; a name given here
    // replaces a default.
    std::vector<std::pair<std::string, std::string>> env;
    int columns = 120;
    int rows = 45;
  };

  // The default environment: HOME, USERPROFILE and the XDG folders as this
  // process has them, PATH holding the folder of the real ffmpeg and /usr/bin
  // and /bin, LANG=C.UTF-8, TERM=tmux-256color.
  static std::vector<std::pair<std::string, std::string>> default_env();

  // Whether tmux can be run here (tests skip without it).
  static bool available();

  explicit TmuxDriver(Options options);
  ~TmuxDriver();
  TmuxDriver(const TmuxDriver&) = delete;
  TmuxDriver& operator=(const TmuxDriver&) = delete;

  // Whether the session started.
  bool started() const { return started_; }

  // The screen as text, one line per row, after the lines scrolled off it
  // (with -e, with its SGR colours).
  std::string capture(bool with_colours = false) const;
  // Polls the screen until it holds `text`; false at the time-out.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = kEventLimit) const;
  // Polls the screen until it no longer holds `text`; false at the time-out.
  bool wait_until_gone(std::string_view text,
                       std::chrono::milliseconds timeout = kEventLimit) const;

  // tmux key names ("q", "Escape", "Tab", "C-c", ...), one send-keys each.
  void send_keys(const std::vector<std::string>& keys) const;
  // The text typed literally.
  void send_text(std::string_view text) const;
  // The text pasted as a bracketed paste.
  void paste(std::string_view text) const;
  // Gives the window a new size.
  void resize(int columns, int rows) const;

  // Waits for the program to end; its exit status, or nullopt at the time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kEventLimit) const;
  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string pane_format(std::string_view format) const;
  // Runs one tmux command on this driver's server (e.g. {"show-buffer"});
  // its standard output, or nullopt when tmux failed.
  std::optional<std::string> command(std::vector<std::string> args) const {
    return tmux(std::move(args));
  }

 private:
  // Runs tmux on this driver's socket; its standard output.
  std::optional<std::string> tmux(std::vector<std::string> args) const;

  // Starts the guard that kills this driver's server once the pipe it reads
  // closes: the write end is held by this process alone (close-on-exec).
  void start_guard();

  std::string socket_;
  std::string socket_path_;
  int guard_pipe_ = -1;
  int guard_pid_ = -1;
  TempDir status_dir_;
  std::filesystem::path status_file_;
  bool started_ = false;
};

}  // namespace tallowick::testing
