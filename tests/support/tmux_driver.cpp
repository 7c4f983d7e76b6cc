/*
 * Runs a program in a detached tmux session and lets a test type into it, read its screen and
 * learn its exit status. The constructor starts the guard, then the server and session with a
 * single tmux call; later requests go through tmux(), which runs a client on this driver's socket
 * name. Waits are polls: the screen waits take a fresh capture each time, and wait_for_exit
 * rereads the status file. The destructor kills the server, releases and reaps the guard, and then
 * removes the socket file, in that order.
 */
#include "support/tmux_driver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/program_lookup.h"

namespace tallowick::testing {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The random number is drawn once per process and keeps test processes running side by side apart;
// the counter does the same for drivers within one process, whose names end in -0, -1 and so on.
std::string unique_socket_name() {
  static std::atomic<unsigned> counter{0};
  static const unsigned run = std::random_device{}();
  return "tallowick-test-" + std::to_string(run) + "-" + std::to_string(counter++);
}

template <class Predicate>
bool poll_until(std::chrono::milliseconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The condition is tested before the deadline, so a timeout of zero still gets one check, and
    // a text that appears during the last sleep still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// A missing file reads as an empty string, because the stream iterators are equal at once.
// wait_for_exit relies on this to poll before the shell has created its file.
std::string read_file_if_any(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TmuxDriver::default_env() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name :
       {"HOME", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    // An unset variable is left out, not passed on as an empty one.
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
  std::string path = "/usr/bin:/bin";
  if (const auto ffmpeg = find_program("ffmpeg")) {
    // The folder goes in front so that this ffmpeg wins over one in the system folders:
    // /opt/x/bin/ffmpeg gives "/opt/x/bin:/usr/bin:/bin".
    path = ffmpeg->parent_path().string() + ":" + path;
  }
  env.emplace_back("PATH", path);
  env.emplace_back("LANG", "C.UTF-8");
  env.emplace_back("TERM", "tmux-256color");
  return env;
}

bool TmuxDriver::available() {
  auto ran = run_process({"tmux", "-V"});
  return ran && ran->success();
}

TmuxDriver::TmuxDriver(Options options)
    : socket_(unique_socket_name()), status_file_(status_dir_.path() / "exit-status") {
  // The guard comes first, so the server does not run for a moment without it.
  start_guard();
  auto env = default_env();
  for (auto& [name, value] : options.env) {
    // Erasing before appending keeps each name once, and if options.env repeats a name its last
    // value wins.
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
    env.emplace_back(name, value);
  }
  // The shell around the program writes its exit status to a file: tmux itself
  // sometimes misses the end of a pane's process and never learns its status.
  std::vector<std::string> command = {
      "/bin/sh", "-c", "\"$@\"; echo $? > " + status_file_.string(), "sh", "env", "-i"};
  // The word "sh" in the command becomes $0, and all that follows becomes "$@", so a value or
  // argument with blanks stays one word without any quoting here.
  for (const auto& [name, value] : env) command.push_back(name + "=" + value);
  command.insert(command.end(), options.argv.begin(), options.argv.end());

  // remain-on-exit is set before the program starts, so even an instant exit
  // leaves the pane (and its status) to read.
  std::vector<std::string> args = {"start-server",
                                   ";",
                                   "set-option",
                                   "-g",
                                   "remain-on-exit",
                                   "on",
                                   ";",
                                   "new-session",
                                   "-d",
                                   "-x",
                                   std::to_string(options.columns),
                                   "-y",
                                   std::to_string(options.rows),
                                   "-c",
                                   options.working_dir.string()};
  args.insert(args.end(), command.begin(), command.end());
  started_ = tmux(args).has_value();
  // The path is asked for while the server runs, since the destructor needs it after the server is
  // gone. If the start failed it stays empty and nothing is removed.
  if (started_) socket_path_ = pane_format("#{socket_path}");
}

void TmuxDriver::start_guard() {
  int ends[2];
  // Without a pipe the driver runs unguarded: both guard fields stay -1 and the destructor skips
  // them. Close-on-exec covers both ends; only the copy that adddup2 places on standard input
  // survives into the guard.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // It reads until the end of the pipe, then kills the server (tmux found
  // now, whatever PATH the test sets later).
  std::vector<std::string> args = {"/bin/sh", "-c",
                                   "read -r _; exec \"$0\" -L \"$1\" -f /dev/null kill-server",
                                   find_program("tmux").value_or("tmux").string(), socket_};
  // These pointers reach into the strings of `args`, which must stay unchanged until the spawn has
  // returned.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // In a session of its own, a signal to the test's process group (an
  // interrupt, a runner's kill) leaves the guard to do its work.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1, so only zero means success. The write end then
  // stays open in guard_pipe_, as closing it is what sets the guard off.
  if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
    guard_pid_ = pid;
    guard_pipe_ = ends[1];
  } else {
    ::close(ends[1]);
  }
  ::close(ends[0]);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

TmuxDriver::~TmuxDriver() {
  (void)tmux({"kill-server"});
  // The guard's own kill then finds no server; it ends and is reaped.
  if (guard_pipe_ >= 0) ::close(guard_pipe_);
  // The pipe must be closed before this wait: the guard sits in `read` until then, and waitpid
  // would block on it. An interrupted wait is repeated so that no zombie stays behind.
  if (guard_pid_ > 0) {
    int status = 0;
    while (::waitpid(guard_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The server leaves its socket file behind.
  std::error_code ec;
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ec);
}

std::optional<std::string> TmuxDriver::tmux(std::vector<std::string> args) const {
  // The empty configuration file keeps the user's own tmux settings from changing what tests see.
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  auto ran = run_process(args);
  if (!ran || !ran->success()) return std::nullopt;
  return ran->stdout_text;
}

std::string TmuxDriver::capture(bool with_colours) const {
  // With the history: when the program ends, tmux's "Pane is dead" note
  // scrolls the screen's first line into it.
  std::vector<std::string> args = {"capture-pane", "-p", "-S", "-"};
  if (with_colours) args.push_back("-e");
  return tmux(args).value_or("");
}

bool TmuxDriver::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  return poll_until(timeout, [&] { return capture().find(text) != std::string::npos; });
}

bool TmuxDriver::wait_until_gone(std::string_view text, std::chrono::milliseconds timeout) const {
  return poll_until(timeout, [&] { return capture().find(text) == std::string::npos; });
}

void TmuxDriver::send_keys(const std::vector<std::string>& keys) const {
  for (const std::string& key : keys) (void)tmux({"send-keys", key});
}

void TmuxDriver::send_text(std::string_view text) const {
  (void)tmux({"send-keys", "-l", std::string(text)});
}

// Setting and pasting the buffer share one tmux call; -p adds the paste brackets if the program
// has asked for them, and -d deletes the buffer afterwards.
void TmuxDriver::paste(std::string_view text) const {
  (void)tmux({"set-buffer", "-b", "tallowick-test", std::string(text), ";", "paste-buffer", "-p",
              "-d", "-b", "tallowick-test"});
}

void TmuxDriver::resize(int columns, int rows) const {
  (void)tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::optional<int> TmuxDriver::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::string status;
  if (!poll_until(timeout, [&] {
        status = read_file_if_any(status_file_);
        // The newline is the last byte `echo` writes, so an empty or partly written file does not
        // count as an exit. "3\n" ends the wait, and atoi stops at the newline and gives 3.
        return status.ends_with('\n');
      })) {
    return std::nullopt;
  }
  return std::atoi(status.c_str());
}

std::string TmuxDriver::pane_format(std::string_view format) const {
  // A failed command gives the same empty string as a format with no value.
  std::string out = tmux({"display-message", "-p", std::string(format)}).value_or("");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace tallowick::testing
