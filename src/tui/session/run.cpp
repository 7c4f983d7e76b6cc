// run_tui: the terminal start, the start-up worker with its loading loop, the
// main loop and the close.
#include "tui/session/session.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "media/frame_extract.h"
#include "platform/clock.h"
#include "platform/shutdown.h"
#include "platform/terminal_io.h"
#include "platform/threads.h"
#include "project/pipeline_debug.h"
#include "term/session.h"
#include "term/system_backend.h"
#include "tui/app/debug.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/load.h"
#include "tui/model/reload.h"
#include "tui/session/loading_screen.h"

namespace tallowick {
namespace {

// What the session's end waits for, once the terminal is back.
void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// While a session is live, the pipeline debug log reads the terminal's size
// (with its pixel size, which the terminal may only learn from its answer to
// a query) from the session instead of asking the terminal itself; it may ask
// from any thread.
class SessionWindowSize {
 public:
  SessionWindowSize() : shared_(std::make_shared<Shared>()) {
    set_terminal_window_size_query([shared = shared_] {
      std::lock_guard guard(shared->lock);
      return shared->window;
    });
  }
  ~SessionWindowSize() { set_terminal_window_size_query({}); }
  SessionWindowSize(const SessionWindowSize&) = delete;
  SessionWindowSize& operator=(const SessionWindowSize&) = delete;

  void update(const term::TerminalSize& size) {
    Window window;
    window.columns = size.columns;
    window.rows = size.rows;
    window.pixel_width = size.pixel_width;
    window.pixel_height = size.pixel_height;
    std::lock_guard guard(shared_->lock);
    shared_->window = window;
  }

 private:
  using Window = TerminalWindowSizeQuery::result_type::value_type;
  struct Shared {
    std::mutex lock;
    std::optional<Window> window;
  };
  std::shared_ptr<Shared> shared_;
};

// Runs until the user quits, or the program is asked to end (a deferred
// SIGTERM, SIGHUP or SIGINT).
Status run_main_loop(TuiApp& app, term::Terminal& terminal, SessionWindowSize& window) {
  MainLoopState loop;
  while (!shutdown_requested() && TRY(run_main_loop_pass(app, terminal, loop))) {
    window.update(terminal.size());
  }
  return {};
}

}  // namespace

Result<TuiApp> run_loading_loop(term::Terminal& terminal, Receiver<AppStartupOutcome>& receiver,
                                const std::function<void(const term::TerminalSize&)>& frame_drawn) {
  const Instant loading_started = clock().now_monotonic();
  uint64_t loading_tick = 0;
  while (true) {
    if (shutdown_requested()) return fail(shutdown_error());
    Received<AppStartupOutcome> received = receiver.try_receive();
    switch (received.state) {
      case ReceiveState::Message:
        return std::move(*received.message);
      case ReceiveState::Disconnected:
        return fail("application startup worker stopped unexpectedly");
      case ReceiveState::Empty:
        break;
    }
    const auto elapsed = clock().now_monotonic() - loading_started;
    TRY(terminal.draw(
        [&](term::Frame& frame) { draw_loading_screen(frame, loading_tick, elapsed); }));
    if (frame_drawn) frame_drawn(terminal.size());
    ++loading_tick;
    // Until the next frame the loop listens to the terminal, not just the
    // clock: brought back to the foreground (or continued there) it takes the
    // terminal back at once, and the next frame is drawn whole. Keys typed
    // meanwhile stay queued for the main loop.
    const Instant next_frame = clock().now_monotonic() + kLoadingFrameInterval;
    for (Instant now = clock().now_monotonic(); now < next_frame && !shutdown_requested();
         now = clock().now_monotonic()) {
      TRY(terminal.collect_events(std::chrono::ceil<std::chrono::milliseconds>(next_frame - now)));
    }
  }
}

std::string session_closed_line(std::string_view label) {
  std::string line = "tui session closed for ";
  std::size_t pos = 0;
  while (pos < label.size()) {
    char32_t c = 0;
    if (!utf8_next(label, pos, c)) {
      ++pos;  // a byte that starts no character
      c = U'\uFFFD';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      c = U'\uFFFD';
    }
    append_utf8(line, c);
  }
  return line;
}

void run_app_startup_job(Sender<AppStartupOutcome> sender, std::filesystem::path workspace_root,
                         std::optional<std::filesystem::path> manifest_path,
                         LaunchOverrides launch_overrides) {
  // Frame folders of a session that was killed go at the next start.
  remove_abandoned_frame_extract_dirs();
  // A session that ended meanwhile no longer listens; the state is dropped.
  (void)sender.send(job_message(
      [&]() -> AppStartupOutcome {
        return load_app_state(std::move(workspace_root), std::move(manifest_path),
                              std::move(launch_overrides));
      },
      [](std::string text) -> AppStartupOutcome { return fail(std::move(text)); }));
}

Status run_tui_session(TuiSessionParts parts) {
  reset_tui_debug_log();
  auto started = term::start_terminal_session(
      std::move(parts.backend), [](std::string_view event, std::string_view detail) {
        if (detail.empty()) {
          tui_debug_event(event);
        } else {
          tui_debug_event_with_detail(event, std::string(detail));
        }
      });
  if (!started) return fail(std::move(started).error());
  // From here the session restores the terminal when it is destroyed, so an
  // exception unwinding through the loops leaves the terminal as it found it.
  term::TerminalSession session = std::move(*started);
  term::Terminal& terminal = *session.terminal;
  SessionWindowSize window;

  auto [sender, receiver] = make_channel<AppStartupOutcome>();
  if (Status spawned =
          spawn_detached([job = std::move(parts.startup_job),
                          sender = std::move(sender)]() mutable { job(std::move(sender)); });
      !spawned) {
    term::restore_terminal(std::move(session));
    return spawned;
  }

  auto loaded = run_loading_loop(
      terminal, receiver, [&window](const term::TerminalSize& size) { window.update(size); });
  if (!loaded) {
    term::restore_terminal(std::move(session));
    return fail(std::move(loaded).error());
  }
  auto app = std::make_unique<TuiApp>(std::move(*loaded));
  app->terminal_writer = [&terminal](std::string_view bytes) -> Status {
    TRY(terminal.backend().write(bytes));
    return terminal.backend().flush();
  };
  if (tui_debug_enabled()) tui_debug_event_with_detail("tui.start", debug_state_snapshot(*app));

  Status ran = run_main_loop(*app, terminal, window);
  const std::string label = ran ? active_project_label(*app) : std::string();
  term::restore_terminal(std::move(session));
  // The jobs go with the session: their children ended, their temporary and
  // staging folders removed, before the process exits. A wait that lasts is
  // said on standard error, the screen being the shell's again.
  end_session_jobs(*app, kSessionJobsEndLimit, write_stderr_line);
  app.reset();
  if (!ran) return ran;
  // A session ended by a signal ends the process with it, without the line.
  if (parts.print_line && shutdown_signal() == 0) parts.print_line(session_closed_line(label));
  return {};
}

Status run_tui(std::filesystem::path workspace_root,
               std::optional<std::filesystem::path> manifest_path,
               LaunchOverrides launch_overrides) {
  // SIGTERM, SIGHUP and SIGINT end the session like a quit, so its jobs are
  // ended and tidied up; then the process ends with the signal.
  const DeferredEndingSignals deferral(false);
  // Every other ending signal ends the process with its children at once, the
  // terminal put back, from the start to the end of the wait for the jobs.
  const TerminalSignalHandling signal_handling;
  TuiSessionParts parts;
  parts.backend = TRY(term::open_system_backend());
  parts.startup_job =
      [workspace_root = std::move(workspace_root), manifest_path = std::move(manifest_path),
       launch_overrides = std::move(launch_overrides)](Sender<AppStartupOutcome> sender) mutable {
        run_app_startup_job(std::move(sender), std::move(workspace_root), std::move(manifest_path),
                            std::move(launch_overrides));
      };
  parts.print_line = write_stdout_line;
  Status ran = run_tui_session(std::move(parts));
  deferral.end_process_if_signalled();
  return ran;
}

Status run_tui_in_current_folder(std::filesystem::path manifest_path,
                                 LaunchOverrides launch_overrides) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current folder"));
  return run_tui(std::move(folder), std::move(manifest_path), std::move(launch_overrides));
}

}  // namespace tallowick
