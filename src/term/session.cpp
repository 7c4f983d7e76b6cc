#include "term/session.h"

#include <string>

namespace tallowick::term {
namespace {

using namespace mode_bytes;

void debug_event(const DebugSink& debug, std::string_view name, std::string_view detail = {}) {
  if (debug) debug(name, detail);
}

std::string_view enabled_detail(bool enabled) { return enabled ? "enabled=true" : "enabled=false"; }

// What the start has switched on so far.
struct StartProgress {
  bool alternate_screen = false;
  bool keyboard_enhancements = false;
  bool bracketed_paste = false;
};

// The bytes that undo `progress` if a terminating signal ends the process
// (the backend leaves raw mode itself), in the order of the restore.
std::string signal_restore_bytes(const StartProgress& progress) {
  std::string bytes;
  if (progress.keyboard_enhancements) bytes += kPopKeyboardFlags;
  if (progress.bracketed_paste) bytes += kDisableBracketedPaste;
  if (progress.alternate_screen) {
    bytes += kLeaveAlternateScreen;
    bytes += kShowCursor;
  }
  return bytes;
}

// The bytes that bring `progress` back after the process was stopped and
// continued (the backend enters raw mode itself), in the order of the start.
std::string signal_resume_bytes(const StartProgress& progress) {
  std::string bytes;
  if (progress.alternate_screen) {
    bytes += kEnterAlternateScreen;
    bytes += kKeypadNumeric;
  }
  if (progress.keyboard_enhancements) bytes += kPushKeyboardFlags;
  if (progress.bracketed_paste) bytes += kEnableBracketedPaste;
  return bytes;
}

// Publishes what a signal puts back (and brings back after a stop).
void set_signal_bytes(Backend& backend, const StartProgress& progress) {
  backend.set_signal_restore(signal_restore_bytes(progress));
  backend.set_signal_resume(signal_resume_bytes(progress));
}

Status write_and_flush(Backend& backend, std::string_view bytes) {
  TRY(backend.write(bytes));
  return backend.flush();
}

// Undoes the steps a failed start took, newest first; failures are ignored
// (the start's own error is the one reported).
void undo_start(Backend& backend, const StartProgress& progress) {
  if (!backend.claim_restore()) return;
  if (progress.bracketed_paste) (void)write_and_flush(backend, kDisableBracketedPaste);
  if (progress.keyboard_enhancements) {
    (void)backend.flush();
    (void)write_and_flush(backend, kPopKeyboardFlags);
  }
  if (progress.alternate_screen) (void)write_and_flush(backend, kLeaveAlternateScreen);
  (void)backend.disable_raw_mode();
  backend.set_signal_restore({});
  backend.set_signal_resume({});
}

}  // namespace

TerminalSession& TerminalSession::operator=(TerminalSession&& other) {
  if (this == &other) return *this;
  if (terminal) restore_terminal(std::move(*this));
  terminal = std::move(other.terminal);
  keyboard_enhancements_enabled = other.keyboard_enhancements_enabled;
  bracketed_paste_enabled = other.bracketed_paste_enabled;
  return *this;
}

TerminalSession::~TerminalSession() {
  if (terminal) restore_terminal(std::move(*this));
}

Result<TerminalSession> start_terminal_session(std::unique_ptr<Backend> backend,
                                               const DebugSink& debug) {
  StartProgress progress;

  debug_event(debug, "terminal.start.enable_raw_mode.before");
  if (Status raw = backend->enable_raw_mode(); !raw) {
    return fail(std::move(raw).error().context("failed to enable raw mode"));
  }
  set_signal_bytes(*backend, progress);
  debug_event(debug, "terminal.start.enable_raw_mode.after");

  debug_event(debug, "terminal.start.alternate_screen.before");
  if (Status alternate = write_and_flush(*backend, kEnterAlternateScreen); !alternate) {
    undo_start(*backend, progress);
    return fail(std::move(alternate).error().context("failed to enter alternate screen"));
  }
  progress.alternate_screen = true;
  set_signal_bytes(*backend, progress);
  debug_event(debug, "terminal.start.alternate_screen.after");

  // The keypad's numeric mode counts as set once written; its flush may fail.
  const bool keypad = backend->write(kKeypadNumeric).has_value();
  (void)backend->flush();
  debug_event(debug, "terminal.start.keypad_numeric_mode", enabled_detail(keypad));

  // Terminals without the keyboard protocol ignore the push; a backend that
  // refuses it leaves the session without the enhancement.
  progress.keyboard_enhancements = backend->flush().has_value() &&
                                   backend->write(kPushKeyboardFlags).has_value() &&
                                   backend->flush().has_value();
  set_signal_bytes(*backend, progress);
  debug_event(debug, "terminal.start.keyboard_enhancements",
              enabled_detail(progress.keyboard_enhancements));

  progress.bracketed_paste =
      backend->write(kEnableBracketedPaste).has_value() && backend->flush().has_value();
  set_signal_bytes(*backend, progress);
  debug_event(debug, "terminal.start.bracketed_paste", enabled_detail(progress.bracketed_paste));

  auto terminal = Terminal::create(backend);
  if (!terminal) {
    undo_start(*backend, progress);
    return fail(std::move(terminal).error().context("failed to initialize terminal UI"));
  }
  TerminalSession session;
  session.terminal = std::move(*terminal);
  session.keyboard_enhancements_enabled = progress.keyboard_enhancements;
  session.bracketed_paste_enabled = progress.bracketed_paste;
  return session;
}

void restore_terminal(TerminalSession session) {
  std::unique_ptr<Terminal> terminal = std::move(session.terminal);
  if (!terminal) return;
  Backend& backend = terminal->backend();
  // A terminating signal that got here first restores the terminal itself.
  if (!backend.claim_restore()) return;
  if (session.keyboard_enhancements_enabled) {
    (void)backend.flush();
    (void)write_and_flush(backend, kPopKeyboardFlags);
  }
  if (session.bracketed_paste_enabled) (void)write_and_flush(backend, kDisableBracketedPaste);
  (void)backend.disable_raw_mode();
  (void)write_and_flush(backend, kLeaveAlternateScreen);
  (void)terminal->show_cursor();
  backend.set_signal_restore({});
  backend.set_signal_resume({});
  terminal.reset();  // shows the cursor once more if showing it failed above
}

}  // namespace tallowick::term
