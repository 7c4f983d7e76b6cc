// The terminal session of the full-screen UI: the one entry `run_tui`, the
// start-up worker with its loading screen, the main loop and the key dispatch.
//
// `run_tui` puts the terminal into the UI's state, builds the state on a
// worker while a loading screen is drawn every 80 ms, then runs the main loop
// until a key sets `quit`. The terminal is put back exactly once on every way
// out: quit, every error after the terminal object exists, and unwinding.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "term/backend.h"
#include "term/event.h"
#include "term/terminal.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Session ---------------------------------------------------------------------

// The start-up worker's one message: the finished state, or the error of
// building it with its whole chain.
using AppStartupOutcome = Result<TuiApp>;

// Runs a terminal session on standard input and output for the projects of
// `workspace_root`, opening `manifest_path` when given. Returns when the user
// quits (after the terminal is restored and "tui session closed for " + the
// open project's label is printed) or with the error that ended the session.
Status run_tui(std::filesystem::path workspace_root,
               std::optional<std::filesystem::path> manifest_path,
               LaunchOverrides launch_overrides);

// run_tui over the process's current folder. Fails with "failed to read
// current folder" over the system's reason, without touching the terminal,
// when the folder cannot be read.
Status run_tui_in_current_folder(std::filesystem::path manifest_path,
                                 LaunchOverrides launch_overrides);

// What a session runs on. run_tui fills it with the real terminal, the real
// start-up job and standard output; tests put a scripted terminal and jobs of
// their own in.
struct TuiSessionParts {
  std::unique_ptr<term::Backend> backend;
  // The start-up job, run on its own thread; it sends at most one message.
  std::function<void(Sender<AppStartupOutcome>)> startup_job;
  // Writes the closing line (a line break follows it) once the terminal is back.
  std::function<void(std::string_view)> print_line;
};

// The whole session of run_tui over `parts`. Errors: the terminal start's
// ("failed to enable raw mode", ...), "failed to spawn thread" over the
// system's reason, the start-up job's own error, "application startup worker
// stopped unexpectedly", and any failure to draw, wait for or read input
// ("terminal input closed" at the end of input).
Status run_tui_session(TuiSessionParts parts);

// The start-up job: removes the frame folders a killed session left
// (remove_abandoned_frame_extract_dirs), builds the state with load_app_state and sends the result,
// success or error, once. A send into a session that already ended is dropped.
void run_app_startup_job(Sender<AppStartupOutcome> sender, std::filesystem::path workspace_root,
                         std::optional<std::filesystem::path> manifest_path,
                         LaunchOverrides launch_overrides);

// The loading loop: while the start-up job has not answered, draws a loading
// frame (its tick counting the frames, its elapsed time since the loop began),
// calls `frame_drawn` with the terminal's size, and sleeps 80 ms. Returns the
// state, the job's own error, or "application startup worker stopped
// unexpectedly" when the job ended without answering; a draw failure is
// returned as it is. No input is read meanwhile.
Result<TuiApp> run_loading_loop(
    term::Terminal& terminal, Receiver<AppStartupOutcome>& receiver,
    const std::function<void(const term::TerminalSize&)>& frame_drawn = {});

// "tui session closed for " + label, every control character of the label (C0,
// DEL, C1) and every byte that is not UTF-8 replaced by U+FFFD, so nothing read
// from a manifest can steer the terminal.
std::string session_closed_line(std::string_view label);

// ---- Main loop -----------------------------------------------------------------------

// Time rules of the loop.
inline constexpr std::chrono::milliseconds kLoadingFrameInterval{80};
inline constexpr std::chrono::milliseconds kInputWait{33};
inline constexpr std::chrono::milliseconds kNoticeDuration{2500};
// The number of pipeline-log lines the debug panel shows.
inline constexpr std::size_t kDebugPanelLines = 6;

// What the loop keeps between passes besides the state.
struct MainLoopState {
  bool after_esc = false;  // the last handled key was Esc
  // The error that ends the session, set by the dispatch of an event whose
  // handler could not start a worker thread.
  std::optional<Error> fatal;
};

// One pass of the main loop over `terminal`. Returns false when `quit` was set
// at its start (nothing else is done then); fails when drawing, waiting for or
// reading an event fails, and with "failed to spawn thread" when the event's
// handler could not start a worker (the session then ends).
Result<bool> run_main_loop_pass(TuiApp& app, term::Terminal& terminal, MainLoopState& loop);

// The time-driven steps of a pass, at `now`:
// Steps the selected animation at its frame rate (1 s per frame at 0 or 1 fps),
// catching up in whole periods; a new selection starts again at frame 0 and no
// selection clears the playback.
void advance_animation_playback(TuiApp& app, Instant now);
// Clears the project-switch banner 2.5 s after it was set.
void expire_notice(TuiApp& app, Instant now);
// The debug panel's lines: the last six of the pipeline log in debug mode,
// none otherwise (the log is then not read).
void refresh_debug_log_lines(TuiApp& app);

// Handles one event read by the loop, with its debug events: key presses and
// repeats go to handle_key_event, releases and other events are only traced,
// and a paste that looks like paths goes to import_dropped_paths. A handler's
// error becomes the status line, except a worker thread that could not be
// started: that error is kept in `loop.fatal` and ends the session.
void dispatch_event(TuiApp& app, const term::Event& event, MainLoopState& loop);
// A key of the Glyphs page never waits for the manifest's lock: when its edit
// finds the lock held by another process, the key is kept with the keys that
// come after it (all but a plain "q", which is handled at once), and the
// status reads "waiting for manifest lock: " + the lock's path. Each pass of
// the main loop tries the kept keys again, in order, until one waits again.
void retry_keys_waiting_for_manifest(TuiApp& app, MainLoopState& loop);

// Whether a paste is taken as dropped paths: trimmed, it is not empty and holds
// "/" or "\" or starts with "file://".
bool paste_looks_like_paths(std::string_view text);

// ---- Keys ------------------------------------------------------------------------------

// Routes one key press or repeat: the first-install guidance, the delete
// confirmation, the open rename input, the global keys (Tab, BackTab,
// "v"/"V", "1", "2"), then the handler of the current view. A character key
// held with Control does nothing.
Status handle_key_event(TuiApp& app, const term::KeyEvent& key);

}  // namespace tallowick
