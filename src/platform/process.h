// Child processes: argv only (never a shell), standard input from /dev/null,
// standard output and error captured without deadlock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

struct ProcessOutput {
  // Exit code when the child exited; nullopt when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the child, when one did.
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;
  // The child outran ProcessOptions::time_limit and was killed (`signal` then
  // says SIGKILL).
  bool timed_out = false;
  // Writing ProcessOptions::stdin_text failed (the child closed its end, or the
  // system refused); the child was still waited for.
  std::optional<Error> stdin_error;

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit code N", or a worded signal death such as "killed by signal 9 (SIGKILL)".
  std::string status_text() const;
  bool operator==(const ProcessOutput&) const = default;
};

// Where the child's standard streams go.
enum class ProcessStdio {
  // Standard input from /dev/null (or `stdin_text`); output and error captured.
  Capture,
  // All three streams connected to the null device; nothing captured (probes).
  Null,
  // All three streams shared with this process (an installer the user watches
  // and may answer); nothing captured.
  Inherit,
};

struct ProcessOptions {
  // Working folder of the child; the current one when empty.
  std::string working_dir;
  // Extra variables set in the child's environment (name, value).
  std::vector<std::pair<std::string, std::string>> env;
  ProcessStdio stdio = ProcessStdio::Capture;
  // This text is the child's standard input instead of /dev/null (a clipboard
  // program reads it), whatever `stdio` says of the other streams; the stream is
  // closed after it.
  std::optional<std::string> stdin_text;
  // When set, a child still running this long after its start is killed
  // (SIGKILL) and reaped, and its output says `timed_out`. No limit otherwise.
  std::optional<std::chrono::milliseconds> time_limit;
  // The child runs in a process group of its own, so a signal sent to this
  // process's group (a terminal's Ctrl-C) reaches this process alone, which
  // then stops or keeps the child as it decides.
  bool own_process_group = false;
  // For a short, bounded child whose interruption would leave things broken
  // (the font-cache refresh, inside its cache's own lock): a request to stop
  // does not end it; it is waited for and its output returned as usual, and
  // the caller's next step looks at the stop. A second ending signal still
  // ends it with the process.
  bool finish_when_stopping = false;
};

// Starts argv[0] (looked up on PATH by `find_program` when it has no '/') and
// waits for it. Fails only when the program cannot be started (the error's
// text is the system's, e.g. "No such file or directory (os error 2)" for a
// program that is not on PATH); a child that runs and exits non-zero or dies
// of a signal is a success whose ProcessOutput says so. Every descriptor this
// process holds other than the three standard streams is closed in the child.
// A request to stop (the program is ending) ends the child (SIGTERM, then
// SIGKILL) and fails with shutdown_error(), unless `finish_when_stopping`.
// The child never outlives this process: it is killed when the process ends,
// whatever ends it (a signal's end goes through kill_running_children; the
// child also has SIGKILL as its parent-death signal, for SIGKILL of this
// process and the like).
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// Sends SIGKILL to every child run_process is running now, before a signal
// ends the process. Async-signal-safe.
void kill_running_children() noexcept;

// Runs argv (argv[0] looked up on PATH) with `options` and waits. Cannot
// start: "failed to run <label>" over the system's error. Non-zero exit: one
// message, label + " failed with status " + status + "\nstdout:\n" + out +
// "\nstderr:\n" + err, both streams decoded as UTF-8 (invalid sequences
// replaced) and trimmed.
Status run_external_command(std::vector<std::string> argv, std::string_view label,
                            const ProcessOptions& options = {});

// Whether a process with this id runs on this machine (one that exists but
// belongs to another user counts). An id that cannot name a single process
// (0, or beyond the system's range) answers true, so callers that clear up
// after dead processes leave its leftovers alone.
bool process_exists(uint64_t pid);

// Whether the process that the process namespace `ns` (named as
// process_namespace() names one) numbers `pid` still runs, as this process's
// /proc shows it: true when it runs; false when it surely does not (no process
// of that namespace has that id, or, where `every_process_shows` says every
// process of that namespace would show here, none shows); nothing when this
// process cannot tell (a namespace none of whose processes shows, or processes
// it may not look at).
std::optional<bool> process_runs_in_namespace(std::string_view ns, uint64_t pid,
                                              bool every_process_shows);

// The id by which this process knows the process that the process namespace
// `ns` (named as process_namespace() names one) numbers `pid`, found among the
// processes its /proc shows; nothing where none shows here (a namespace
// beside or above this one, or a process gone), and where this process does
// not run in the namespace of its /proc, whose ids /proc names.
std::optional<uint64_t> process_id_here(std::string_view ns, uint64_t pid);

// "exit code: N" (decimal, or "0x" + lower-case hexadecimal when the code's top
// bit is set); a child ended by a signal is worded by the process runner.
std::string external_status_text(const ProcessOutput& output);

}  // namespace tallowick
