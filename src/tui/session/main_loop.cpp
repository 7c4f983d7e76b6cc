// One pass of the main loop: jobs, time-driven state, the frame, one event.
#include "tui/session/session.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/text.h"
#include "platform/clock.h"
#include "project/error_contexts.h"
#include "project/manifest.h"
#include "project/pipeline_debug.h"
#include "tui/app/debug.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/slots.h"
#include "tui/model/glyphs.h"
#include "tui/model/images_watch.h"
#include "tui/model/open_project.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

// The pasted text for the trace, each line break shown as "\n".
std::string paste_trace_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// The status line for a handler's error: the repair advice when the error
// means stored state no longer fits, else the error's outermost message.
std::string error_status(const TuiApp& app, const Error& error) {
  const std::optional<std::filesystem::path> manifest =
      app.active_manifest ? std::optional(app.manifest_path) : std::nullopt;
  if (auto advice = guardrail_repair_hint(error.full_text(), manifest)) return *advice;
  return error.message();
}

void finish_dispatch(TuiApp& app, const Status& handled, bool was_esc, MainLoopState& loop) {
  if (!handled && handled.error().kind() == ErrorKind::ThreadStart) {
    // A worker the system refused to start: the session ends with it, and the
    // pass reports it once the event is done.
    loop.fatal = handled.error();
    trace_state("event.dispatch.error", app);
  } else if (!handled) {
    app.status = error_status(app, handled.error());
    trace_state("event.dispatch.error", app);
  } else {
    trace_state("event.dispatch.after", app);
  }
  loop.after_esc = was_esc;
}

}  // namespace

void advance_animation_playback(TuiApp& app, Instant now) {
  const AnimationDef* animation = app.config.animations.empty() ? nullptr : selected_animation(app);
  if (animation == nullptr) {
    app.animation_playback.reset();
    return;
  }
  if (!app.animation_playback || app.animation_playback->name != animation->name) {
    app.animation_playback = AnimationPlayback{animation->name, now, 0};
  }
  const std::size_t frame_count = animation->frames.size();
  if (frame_count < 2) return;
  AnimationPlayback& playback = *app.animation_playback;
  const std::chrono::nanoseconds period =
      animation->fps <= 1 ? std::chrono::nanoseconds(std::chrono::seconds(1))
                          : std::chrono::nanoseconds(std::chrono::seconds(1)) / animation->fps;
  if (now < playback.last_step) return;
  // Whole periods only, so a slow pass catches up without drift.
  const auto steps = static_cast<uint64_t>((now - playback.last_step) / period);
  if (steps == 0) return;
  playback.frame = static_cast<std::size_t>((playback.frame + steps % frame_count) % frame_count);
  playback.last_step += steps * period;
}

void expire_notice(TuiApp& app, Instant now) {
  if (app.notice && now - app.notice->shown_at >= kNoticeDuration) app.notice.reset();
}

void refresh_debug_log_lines(TuiApp& app) {
  if (app.debug_mode && app.pipeline_log_path) {
    // The log of the project the session opened, wherever it stands now.
    app.debug_log_lines =
        read_last_lines(reach_in_opened_project(app, *app.pipeline_log_path), kDebugPanelLines);
  } else {
    app.debug_log_lines.clear();
  }
}

bool paste_looks_like_paths(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return false;
  return trimmed.find('/') != std::string_view::npos || trimmed.starts_with("file://") ||
         trimmed.find('\\') != std::string_view::npos;
}

namespace {

// One key, handled without waiting for the manifest's lock on the Glyphs page,
// whose edits write the manifest. An edit that found the lock held by another
// process is kept (the key goes back to the front of the waiting keys) and the
// status says what it waits for; false then.
bool dispatch_key(TuiApp& app, const term::KeyEvent& key, MainLoopState& loop) {
  trace_state("event.dispatch.before", app);
  std::optional<ManifestLockWithoutWaiting> without_waiting;
  if (app.view == View::Glyphs) without_waiting.emplace();
  const Status handled = handle_key_event(app, key);
  if (without_waiting && without_waiting->found_held()) {
    app.keys_waiting_for_manifest.push_front(key);
    app.status = "waiting for manifest lock: " + manifest_lock_path(app.manifest_path).string();
    trace_state("event.dispatch.waits_for_manifest", app);
    return false;
  }
  finish_dispatch(app, handled, key.code.key == term::Key::Esc, loop);
  return true;
}

// Whether `key` is the plain "q", which is not held back behind waiting keys:
// the session can always be left.
bool is_plain_q(const term::KeyEvent& key) {
  return key.code.is_char(U'q') && !key.modifiers.contains(term::modifiers::control) &&
         !key.modifiers.contains(term::modifiers::alt);
}

}  // namespace

void retry_keys_waiting_for_manifest(TuiApp& app, MainLoopState& loop) {
  while (!app.keys_waiting_for_manifest.empty()) {
    const term::KeyEvent key = app.keys_waiting_for_manifest.front();
    app.keys_waiting_for_manifest.pop_front();
    if (!dispatch_key(app, key, loop) || loop.fatal || app.quit) return;
  }
}

void dispatch_event(TuiApp& app, const term::Event& event, MainLoopState& loop) {
  std::visit(Overloaded{
                 [&](const term::KeyEvent& key) {
                   const std::string detail = term::describe(key);
                   tui_debug_event_with_detail("event.read.key", detail);
                   if (key.kind == term::KeyKind::Release) {
                     tui_debug_event_with_detail("event.key.ignored_non_press", detail);
                     return;
                   }
                   // Behind an edit that waits, keys wait too, in order.
                   if (!app.keys_waiting_for_manifest.empty() && !is_plain_q(key)) {
                     app.keys_waiting_for_manifest.push_back(key);
                     return;
                   }
                   (void)dispatch_key(app, key, loop);
                 },
                 [&](const term::PasteEvent& paste) {
                   if (tui_debug_enabled()) {
                     tui_debug_event_with_detail("event.read.paste", paste_trace_text(paste.text));
                   }
                   Status handled;
                   if (paste_looks_like_paths(paste.text)) {
                     // The pictures go only into the folder the session opened.
                     const SessionProjectScope writes(app.opened_project, app.project_root);
                     handled = import_dropped_paths(app, paste.text);
                     if (!handled && settle_replaced_project(app)) handled = {};
                   }
                   finish_dispatch(app, handled, false, loop);
                 },
                 [&](const auto& other) {
                   if (tui_debug_enabled()) {
                     tui_debug_event_with_detail("event.read.non_key",
                                                 term::describe(term::Event(other)));
                   }
                 },
             },
             event);
}

Result<bool> run_main_loop_pass(TuiApp& app, term::Terminal& terminal, MainLoopState& loop) {
  // 1. Quit.
  if (app.quit) return false;
  // What the pass writes into the open project goes only into the folder the
  // session opened.
  const SessionProjectScope writes(app.opened_project, app.project_root);
  // 2. Background jobs.
  poll_task_slots(app, clock().now_monotonic());
  if (app.refused_worker) return fail(*std::exchange(app.refused_worker, std::nullopt));
  // 3. Animation playback.
  advance_animation_playback(app, clock().now_monotonic());
  // 4. The project-switch banner.
  expire_notice(app, clock().now_monotonic());
  // 5. The images folder (skipped by the check itself while a job runs).
  check_images_folder(app, clock().now_monotonic());
  // 6. The debug panel.
  refresh_debug_log_lines(app);
  // 6b. Keys held back behind an edit that waits for the manifest's lock.
  retry_keys_waiting_for_manifest(app, loop);
  if (loop.fatal) return fail(std::move(*loop.fatal));
  if (app.quit) return false;
  // 7. The frame.
  TRY(terminal.draw([&app](term::Frame& frame) { draw_frame(frame, app); }));
  if (loop.after_esc) trace_state("draw.after_esc", app);
  // 8. Wait for one event.
  const bool ready = TRY(terminal.poll_event(kInputWait));
  loop.after_esc = false;
  if (!ready) return true;
  // 9 and 10. Read it and dispatch it.
  trace_state("event.poll.ready", app);
  const term::Event event = TRY(terminal.read_event());
  dispatch_event(app, event, loop);
  if (loop.fatal) return fail(std::move(*loop.fatal));
  return true;
}

}  // namespace tallowick
