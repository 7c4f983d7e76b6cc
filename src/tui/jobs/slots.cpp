/*
 * Collects the answers of the session's background jobs and applies them to the app.
 * poll_task_slots runs on each pass: a busy slot is polled, and an answer goes to the matching
 * apply function, while a job that ended without one leaves a status text. The apply functions
 * replace the project state first and then mend what depends on it, such as selections and
 * expanded rows. end_session_jobs uses the same slots differently: it requests a stop, drains them
 * until a time limit and takes back what an open workflow imported.
 */
#include "tui/jobs/slots.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/path_text.h"
#include "install/installed_fonts.h"
#include "install/installed_usage.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"
#include "tui/jobs/import_polls.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/glyphs.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/project_state.h"
#include "tui/model/reload.h"

namespace tallowick {
namespace {

// The guardrail advice for a failure of the open project, else the text itself.
std::string advised_text(const TuiApp& app, const std::string& text) {
  // The path is offered only while a project is open, so the advice never names a manifest that is
  // not in use.
  const std::optional<std::filesystem::path> manifest =
      app.active_manifest ? std::optional<std::filesystem::path>(app.manifest_path) : std::nullopt;
  return guardrail_repair_hint(text, manifest).value_or(text);
}

// A failure gives none, and the callers assign that too, so old usage data is not kept beside a
// newly scanned font list.
std::optional<InstalledCodepointUsage> usage_or_none() {
  Result<InstalledCodepointUsage> usage = collect_installed_codepoint_usage();
  if (!usage) return std::nullopt;
  return std::move(*usage);
}

// What a switch and an animation creation both take over from a loaded project.
void take_loaded_state(TuiApp& app, LoadedProjectState state, Instant now) {
  app.config = std::move(state.config);
  app.glyph_entries = std::move(state.glyph_entries);
  app.glyph_lock_codepoints = std::move(state.glyph_lock_codepoints);
  app.font_artifacts = std::move(state.font_artifacts);
  app.installed_ttf = std::move(state.installed_ttf);
  // Counted from the app's entries, as those in `state` have just been moved out.
  app.source_count = app.glyph_entries.size();
  app.images_signature = state.images_signature;
  app.images_scanned_at = now;
  // Follows the new config's root, so it has to come after the config is replaced.
  app.pipeline_log_path = app.config.root / "debug" / "pipeline.log";
}

void apply_installed(TuiApp& app, FontTaskOutcome::Installed installed) {
  app.font_artifacts =
      FontArtifacts{std::move(installed.build_outputs), std::move(installed.sample_text)};
  // Copied rather than moved: the status text and the search for the list entry below still read
  // this path.
  app.installed_ttf = installed.installed_ttf;
  const std::string done = "installed font to " + display_path(installed.installed_ttf);
  if (Status scanned = scan_installed_fonts(app); !scanned) {
    app.status = done + "; refresh failed: " + scanned.error().message();
  } else {
    // Only a successful scan renews the usage and the selection. If no entry matches the installed
    // file, the selection stays where it was.
    app.codepoint_usage = usage_or_none();
    const auto match =
        std::ranges::find_if(app.installed_fonts, [&](const InstalledFontEntry& entry) {
          return paths_match(entry.ttf_path, installed.installed_ttf);
        });
    if (match != app.installed_fonts.end()) {
      app.selected_installed_font = static_cast<std::size_t>(match - app.installed_fonts.begin());
    }
    app.status = done;
  }
  // Stands outside both branches, so the notice is set even when the refresh failed: the font is
  // installed either way.
  if (installed.first_install) app.first_install_notice = true;
}

// After the font job's build (finished, or failed after writing the glyph lock)
// the list shows the code points that build gave, without waiting for a rescan.
void reread_glyph_lock_codepoints(TuiApp& app) {
  if (!app.active_manifest) return;
  app.glyph_lock_codepoints = read_glyph_lock_codepoints(app.config);
}

// Refreshes the installed fonts, the usage and then the open project. The first failing step ends
// it, and the status keeps the job's own message with the failure behind it, since the job itself
// succeeded.
void apply_done(TuiApp& app, std::string message) {
  if (Status scanned = scan_installed_fonts(app); !scanned) {
    app.status = message + "; refresh failed: " + scanned.error().message();
    return;
  }
  app.codepoint_usage = usage_or_none();
  if (app.active_manifest) {
    if (Status refreshed = refresh_project_state(app); !refreshed) {
      app.status = message + "; reload failed: " + refreshed.error().message();
      return;
    }
  }
  app.status = std::move(message);
}

}  // namespace

// The handlers take their alternatives by reference, so the texts and paths inside can be moved
// on.
void apply_font_task_outcome(TuiApp& app, FontTaskOutcome outcome) {
  std::visit(Overloaded{
                 [&](FontTaskOutcome::Installed& installed) {
                   apply_installed(app, std::move(installed));
                   reread_glyph_lock_codepoints(app);
                 },
                 [&](FontTaskOutcome::Done& done) { apply_done(app, std::move(done.message)); },
                 [&](FontTaskOutcome::Failed& failed) {
                   // When this settles a replaced project, the failure text, the refresh and the
                   // code points below are all skipped.
                   if (settle_replaced_project(app)) return;
                   app.status = advised_text(app, failed.text);
                   (void)refresh_project_state(app);  // its failure is not news here
                   reread_glyph_lock_codepoints(app);
                 },
             },
             outcome.outcome);
}

void apply_project_switch_outcome(TuiApp& app, ProjectSwitchOutcome outcome, Instant now) {
  // A failed switch changes the status only; the project open before stays as it is.
  if (auto* failed = std::get_if<ProjectSwitchOutcome::Failed>(&outcome.outcome)) {
    app.status = advised_text(app, failed->text);
    return;
  }
  ProjectSwitchState switched =
      std::move(std::get<ProjectSwitchOutcome::Loaded>(outcome.outcome).switched);
  // The old name and the comparison must be taken before the paths below are overwritten.
  // Reopening the same manifest gives `changed` false and so no notice.
  const std::string previous = active_project_name(app);
  const bool changed = !app.active_manifest || switched.manifest_path != *app.active_manifest;

  app.manifest_path = switched.manifest_path;
  // A bare file name has no parent path, which would leave the root empty, so "." stands for the
  // current folder; "/work/icons/m" gives "/work/icons".
  app.project_root = switched.manifest_path.has_parent_path() ? switched.manifest_path.parent_path()
                                                              : std::filesystem::path(".");
  app.active_manifest = switched.manifest_path;
  // Taken out before the rest of the state is handed over, as take_loaded_state does not carry
  // `opened`.
  app.opened_project = std::move(switched.state.opened);
  // Drops queued for the project left behind are not the new one's.
  app.paste_buffer.reset();
  take_loaded_state(app, std::move(switched.state), now);
  clamp_glyph_selection(app);

  const auto match = std::ranges::find_if(app.projects, [&](const HomeProjectEntry& entry) {
    return entry.manifest_path == app.manifest_path;
  });
  // A project missing from the list keeps the old selection, cut to the last entry: 4 in a list of
  // 3 becomes 2. The empty list has its own case because size() - 1 would wrap there.
  if (match != app.projects.end()) {
    app.selected_project = static_cast<std::size_t>(match - app.projects.begin());
  } else if (app.projects.empty()) {
    app.selected_project = 0;
  } else {
    app.selected_project = std::min(app.selected_project, app.projects.size() - 1);
  }

  // Both texts read the app's state after the switch, so they name the new project.
  app.status = "opened project `" + app.config.font_name + "`";
  if (changed) app.notice = TransientNotice{previous, active_project_name(app), now};
}

void apply_create_animation_outcome(TuiApp& app, CreateAnimationOutcome outcome, Instant now) {
  if (auto* failed = std::get_if<CreateAnimationOutcome::Failed>(&outcome.outcome)) {
    // Refused because another project took the path: the workflow ends with
    // its folder, and the session shows the project there now.
    if (settle_replaced_project(app)) return;
    // What it saved stays; the workflow takes it for its own.
    note_animation_writes(app, std::move(failed->written));
    std::string shown = advised_text(app, failed->text);
    // The advised text goes into the workflow's error with a prefix and into the status without
    // one; the move has to come last.
    app.workflow_error = "failed to create animation: " + shown;
    app.status = std::move(shown);
    return;
  }
  AnimationCreated created =
      std::move(std::get<CreateAnimationOutcome::Created>(outcome.outcome).created);
  take_loaded_state(app, std::move(created.state), now);

  // Rows stay expanded only if their composition or animation still exists. The check needs the
  // new entries and config, so it follows take_loaded_state.
  std::erase_if(app.expanded_compositions, [&](const std::string& key) {
    return std::ranges::none_of(app.glyph_entries,
                                [&](const GlyphEntry& entry) { return entry.source_key == key; });
  });
  std::erase_if(app.expanded_animations, [&](const std::string& name) {
    return std::ranges::none_of(app.config.animations,
                                [&](const auto& animation) { return animation.name == name; });
  });

  clamp_glyph_selection(app);
  app.animation_setup = AnimationSetupState{};
  clear_animation_draft(app);
  app.workflow_error.reset();
  // Done before the final status is set, so that the creation's message is what remains on the
  // line.
  if (app.workflow_step != HomeWorkflowStep::None) reload_glyphs_with_status(app);

  std::string status = "created animation `" + created.name + "`";
  // With 2 duplicated frames the text gains "(auto-duplicated 2 frame(s) for grid config
  // conflicts)"; with 0 it ends after the name.
  if (created.duplicated_frames > 0) {
    status += " (auto-duplicated " + std::to_string(created.duplicated_frames) +
              " frame(s) for grid config conflicts)";
  }
  app.status = std::move(status);
}

// Installs and uninstalls share this slot; a set target marks an uninstall and picks the text for
// a lost job. While the job is still waiting, nothing is changed here.
void poll_install_task(TuiApp& app, Instant now) {
  SlotPoll<FontTaskOutcome> poll = poll_task_slot(app.install_task, now);
  if (poll.state == SlotPollState::Lost) {
    app.status = std::string(poll.target ? kUninstallTerminatedText : kInstallTerminatedText);
  } else if (poll.state == SlotPollState::Answered) {
    apply_font_task_outcome(app, std::move(*poll.message));
  }
}

void poll_project_switch_task(TuiApp& app, Instant now) {
  SlotPoll<ProjectSwitchOutcome> poll = poll_task_slot(app.project_switch_task, now);
  if (poll.state == SlotPollState::Lost) {
    app.status = std::string(kProjectSwitchTerminatedText);
  } else if (poll.state == SlotPollState::Answered) {
    apply_project_switch_outcome(app, std::move(*poll.message), now);
  }
}

void poll_create_animation_task(TuiApp& app, Instant now) {
  SlotPoll<CreateAnimationOutcome> poll = poll_task_slot(app.create_animation_task, now);
  if (poll.state == SlotPollState::Lost) {
    app.status = std::string(kCreateAnimationTerminatedText);
    // A lost creation is told twice, in the status and in the workflow, just as a failed one is.
    app.workflow_error = std::string(kCreateAnimationTerminatedWorkflowError);
  } else if (poll.state == SlotPollState::Answered) {
    apply_create_animation_outcome(app, std::move(*poll.message), now);
  }
}

namespace {

// Empties `slot` once its job has answered or ended; true while it still runs.
template <class Message, class OnAnswer>
bool still_running(TaskSlot<Message>& slot, OnAnswer on_answer) {
  if (!slot.busy()) return false;
  Received<Message> received = slot.receiver->try_receive();
  if (received.state == ReceiveState::Empty) return true;
  // A job that ended without an answer has no message: the callback is skipped, yet the slot is
  // emptied as after an answer.
  if (received.message) on_answer(*received.message);
  slot.receiver.reset();
  slot.target.reset();
  return false;
}

}  // namespace

// Each round looks at all five slots without blocking, then checks the time, so even a limit of
// zero collects the answers already there. When the limit passes, the loop ends though jobs may
// still run.
void end_session_jobs(TuiApp& app, std::chrono::milliseconds limit,
                      const std::function<void(std::string_view)>& waiting) {
  request_shutdown();
  // A workflow still open takes the files its imports added for it with the
  // session, as its discard does: those of an import answering meanwhile too.
  const bool discard = workflow_open(app);
  // Set before the first round, so that an import answering in any round has its files removed by
  // the handler below.
  if (discard && app.media_import_task.busy()) app.media_import_cancelled = true;
  const auto started = std::chrono::steady_clock::now();
  const auto give_up = started + limit;
  // An empty callback counts as already announced, so it is never called.
  bool announced = !waiting;
  // For the install and the switch only the end matters; their answers are dropped without
  // changing the app.
  auto ignore = [](const auto&) {};
  for (;;) {
    std::vector<std::string_view> busy;
    auto note = [&busy](bool running, std::string_view what) {
      if (running) busy.push_back(what);
    };
    // The label is right whichever argument is evaluated first: still_running resets the target
    // only when it returns false, and then the label is not used.
    note(still_running(app.install_task, ignore),
         app.install_task.target ? "the font uninstall" : "the font install");
    note(still_running(app.project_switch_task, ignore), "the project switch");
    note(still_running(app.media_import_task,
                       [&](const MediaImportOutcome& outcome) {
                         const auto* imported =
                             std::get_if<MediaImportOutcome::Imported>(&outcome.outcome);
                         if (imported && app.media_import_cancelled) {
                           remove_cancelled_import_files(*imported);
                         }
                       }),
         "the media import");
    note(still_running(app.file_import_task,
                       [&](const ImportOutcome& outcome) {
                         const auto* imported =
                             std::get_if<ImportOutcome::Imported>(&outcome.outcome);
                         if (imported && discard) {
                           // The picture import's files are put on the app's own lists instead of
                           // being removed here, so they are there for the discard after the loop.
                           app.added_files.insert(app.added_files.end(),
                                                  imported->summary.added_paths.begin(),
                                                  imported->summary.added_paths.end());
                           app.placed_files.insert(app.placed_files.end(), imported->placed.begin(),
                                                   imported->placed.end());
                         }
                       }),
         "the picture import");
    note(still_running(app.create_animation_task,
                       [&](CreateAnimationOutcome& outcome) {
                         auto* failed =
                             std::get_if<CreateAnimationOutcome::Failed>(&outcome.outcome);
                         // A failed creation may have saved something before it failed; this is
                         // noted for the discard too.
                         if (failed && discard) {
                           note_animation_writes(app, std::move(failed->written));
                         }
                       }),
         "the animation creation");
    const auto now = std::chrono::steady_clock::now();
    if (busy.empty() || now >= give_up) break;
    // Announces once, after the quiet wait has passed and while more than that wait is left. The
    // limit must therefore exceed twice the wait: were it 1 s, a limit of 2 s would stay silent
    // and one of 5 s could announce from 1 s until just before 4 s.
    if (!announced && now - started >= kSessionJobsQuietWait &&
        give_up - now > kSessionJobsQuietWait) {
      announced = true;
      std::string line = "waiting for ";
      for (size_t i = 0; i < busy.size(); ++i) {
        // Puts " and " before the last name and commas between the others: three jobs read "a, b
        // and c", a single one has no separator.
        if (i > 0) line += i + 1 == busy.size() ? " and " : ", ";
        line += busy[i];
      }
      waiting(line + " to stop");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The session's end takes back what the workflow's cancel would.
  if (discard) (void)discard_imported_files(app);
  clear_shutdown_request();
}

// Idle slots are skipped. The project switch comes before both imports, so a switch answered in
// this pass has emptied the paste buffer before an import's answer takes up waiting drops.
void poll_task_slots(TuiApp& app, Instant now) {
  if (app.install_task.busy()) poll_install_task(app, now);
  if (app.project_switch_task.busy()) poll_project_switch_task(app, now);
  if (app.media_import_task.busy()) poll_media_import_task(app, now);
  if (app.create_animation_task.busy()) poll_create_animation_task(app, now);
  if (app.file_import_task.busy()) poll_file_import(app);
}

}  // namespace tallowick
