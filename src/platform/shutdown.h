// Ending the program with its work tidied up: a process-wide request that
// running work stop, which child processes, worker loops and long copies
// honour by ending their children and failing, so that the guards of their
// temporary folders remove them before the process exits; and the deferral of
// the usual ending signals (SIGINT, SIGTERM, SIGHUP) until that is done.
#pragma once

#include "base/error.h"

// Marks a function that runs in a signal handler on its alternate stack and
// calls one that does not return. An address-sanitized build would otherwise
// call into its runtime before such a call, and the runtime may then wait for
// a lock that the interrupted code holds (its allocator's), so the process
// would never end.
#if defined(__GNUC__) || defined(__clang__)
#define TALLOWICK_SIGNAL_HANDLER_PATH __attribute__((no_sanitize_address))
#else
#define TALLOWICK_SIGNAL_HANDLER_PATH
#endif

namespace tallowick {

// Asks every piece of running work to stop. `signal_number` (0: none) is the
// signal that asked, kept for end_process_if_signalled. Async-signal-safe.
void request_shutdown(int signal_number = 0) noexcept;
// Whether stopping has been asked and not cleared since.
bool shutdown_requested() noexcept;
// The signal whose end was deferred (0 when none arrived).
int shutdown_signal() noexcept;
// A descriptor that becomes readable once stopping is asked (and stays so until
// cleared), for poll() beside other descriptors; -1 when it cannot be made.
int shutdown_wake_fd();
// For a poll() that found shutdown_wake_fd readable: whether stopping is
// asked. A byte left without a request (a forked child of this process wrote
// it into the shared pipe) is drained, so the descriptor does not keep waking.
bool shutdown_wake_seen() noexcept;
// Withdraws the request once the work has ended (the deferred signal is kept).
void clear_shutdown_request() noexcept;
// The failure of work stopped by the request: "stopped because tallowick is ending".
Error shutdown_error();

// Ends the process as `signal_number` does by default (its status says so),
// whatever disposition or mask the signal had, after killing the child
// processes it runs (kill_running_children). The first process of a process
// namespace (a container started without an init), which the default action
// of no such signal ends, exits with status 128 + `signal_number` instead, as
// a shell reports an end by that signal. Async-signal-safe.
[[noreturn]] TALLOWICK_SIGNAL_HANDLER_PATH void end_process_by_signal(int signal_number) noexcept;

// For a terminating signal's handler: when a deferral is in force and this is
// the first SIGINT, SIGTERM or SIGHUP, requests shutdown on its behalf and
// returns true (the process goes on to end its work); otherwise false, and the
// signal is to end the process now. Async-signal-safe.
bool defer_ending_signal(int signal_number) noexcept;

// Marks that the command's work stands done, whatever stops it from now on
// (an import's pictures named in the images folder and recorded by its
// manifest's save, a project moved away from its name for its deletion): an
// ending signal that arrives later can undo none of it, so the user is to be
// told of it. From then on end_process_if_signal_deferred and
// end_process_if_signalled let the command report (its report of the work
// done, or a failure whose text says what was kept), and the process ends by
// the signal only after that, at end_process_after_report. Cleared when the
// outermost deferral goes.
void note_work_done() noexcept;
// Whether note_work_done was called under the deferral in force.
bool work_done_noted() noexcept;

// While a deferral is in force and a deferred signal has arrived, ends the
// process with it (end_process_by_signal); otherwise returns. For the points
// past which work asked to end must not go on (a report printed as if the
// work had been done). Once work done is noted it returns: what the command
// reports is then true, and is printed before the end.
void end_process_if_signal_deferred();

// While one lives, the first SIGINT, SIGTERM or SIGHUP only requests shutdown:
// the work stops and tidies up, then end_process_if_signalled ends the process
// with that signal. A second one ends the process at once. With
// `install_handlers`, handlers of its own are installed for the three signals
// whose disposition is the default (a program with a terminal session has the
// terminal's handlers, which defer through defer_ending_signal); the previous
// ones come back when it goes, and a signal that arrived by then, even while
// they were being put back, ends the process as above. Deferrals nest: the
// request and the deferred signal are cleared when the outermost one goes, so
// a signal that arrived while an inner one was going still ends the process at
// the outer one.
class DeferredEndingSignals {
 public:
  explicit DeferredEndingSignals(bool install_handlers);
  ~DeferredEndingSignals();
  DeferredEndingSignals(const DeferredEndingSignals&) = delete;
  DeferredEndingSignals& operator=(const DeferredEndingSignals&) = delete;

  // Ends the process with the deferred signal, when one arrived, unless work
  // done is noted (see note_work_done): the command then reports first.
  void end_process_if_signalled() const;
  // Ends the process with the deferred signal, when one arrived, once the
  // command's report is out.
  void end_process_after_report() const;

 private:
  bool installed_ = false;
};

}  // namespace tallowick
