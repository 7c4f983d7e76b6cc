// Drops and pastes of file paths, and the file import of slot 4.
#include "tui/jobs/drops.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/text.h"
#include "platform/clock.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "tui/jobs/imports.h"
#include "tui/jobs/slots.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/reload.h"

namespace tallowick {

namespace {

// Routes dropped or pasted text into image imports and records their results in the app state.
// `import_dropped_paths` chooses between refusing the text, queueing it, starting a worker job and
// importing at once. The jobs and the direct import all run their import function inside the
// wrapper from `under_project_hold`, which ties it to the project that was open at the start.
// `apply_file_import_result` then updates the name lists, the counts and the status line. Text
// queued in `paste_buffer` goes through the same routing again by way of `take_pending_paste`, so
// the conditions are checked afresh.
constexpr std::string_view kGridOneImageError =
    "drop only ONE IMAGE for the grid (selection unchanged)";
constexpr std::string_view kGridOneImageStatus =
    "create grid: drop only one image at a time (kept current selection)";

bool in_workflow(const TuiApp& app) {
  return app.workflow_step == HomeWorkflowStep::Import ||
         app.workflow_step == HomeWorkflowStep::Tweak;
}

// A pop-up waiting for frames is tested first and wins over the workflow kind, so its drop goes to
// the media import even when no workflow is open.
bool takes_animation_media(const TuiApp& app) {
  if (std::holds_alternative<AnimationSetupState::ImportingFrames>(app.animation_setup.state)) {
    return true;
  }
  return in_workflow(app) && (app.workflow_kind == HomeWorkflowKind::AnimatedGlyph ||
                              app.workflow_kind == HomeWorkflowKind::AnimatedGridGlyph);
}

AnimationImportProcessingOptions tweak_processing_options(const TuiApp& app) {
  AnimationImportProcessingOptions options;
  options.grayscale_enabled = app.tweak_grayscale;
  options.grayscale.brightness = app.tweak_brightness;
  options.grayscale.contrast = app.tweak_contrast;
  options.grayscale.gamma_percent = app.tweak_gamma_percent;
  return options;
}

// Compares `more` with the room left instead of adding first, because an unsigned sum would wrap
// to a small number. With `count` 2 below the maximum, 5 more gives the maximum; 2 more reaches it
// by plain addition.
void add_saturating(uint64_t& count, uint64_t more) {
  count = more > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                              : count + more;
}

// `import` run under the hold on the open project of `app` (see
// project/project_hold.h) for its whole run, the images folder made from the
// folder held: a project deleted or renamed meanwhile is never made again,
// and one that another project replaced at its path gets nothing. A
// workflow's import (`workflow`) keeps its record of what it places in the
// folder held; a drop outside a workflow imports pictures for good.
template <class ImportFunction>
ImportFunction under_project_hold(const TuiApp& app, ImportFunction import, bool workflow) {
  // Captures copies and no reference to `app`, so the wrapped function can run on a worker while
  // the UI thread changes the state. `Imported` is the result type of whichever import is wrapped,
  // so a failed hold comes back in the type the job expects.
  return [root = app.config.root, opened = app.opened_project, import = std::move(import),
          workflow](const std::filesystem::path& images_dir, std::string_view payload,
                    const AnimationImportProcessingOptions& options, ImportRecord& record) {
    using Imported = decltype(import(images_dir, payload, options, record));
    const SessionProjectScope writes(opened, root);
    Result<ProjectWorkHold> hold = hold_session_project(root, "import");
    if (!hold) return Imported(fail(std::move(hold).error()));
    if (Status made = hold->make_folder(images_dir); !made) {
      return Imported(fail(std::move(made).error()));
    }
    // Written into the folder held, wherever it stands: a project moved away
    // meanwhile (ffmpeg takes seconds) never sends a frame into the one that
    // took its name.
    const std::filesystem::path held_images = hold->reach(images_dir);
    // Tied before the import starts, so the record knows its folder before the first picture is
    // placed.
    if (workflow && hold->folder()) record.tie(*hold->folder(), held_images);
    Imported imported = import(held_images, payload, options, record);
    // A failure names the pictures as the project's path does, never by the
    // way only this process reaches them.
    if (!imported) return Imported(fail(named_as_shown(imported.error(), held_images, images_dir)));
    // Checked after the import, since the project can be moved or taken over while the import
    // runs. Both conditions must hold for the result to be handed on.
    if (hold->check_in_place() && hold->still_held()) return imported;
    // The project is no longer at its name, or a deletion or a rename took
    // its hold over while this process was stopped, so the session can record
    // nothing of what was placed: it goes again, newest first.
    for (auto added = imported->added_paths.rbegin(); added != imported->added_paths.rend();
         ++added) {
      // Only `added_paths` are removed; pictures that were already present are listed in
      // `resolved_paths` alone and stay. A removal error is ignored so that the failure below is
      // still the one reported.
      std::error_code ignored;
      std::filesystem::remove(held_images / *added, ignored);
    }
    return Imported(fail(replaced_project_text(root, ProjectAction::Write, false)));
  };
}

std::string shown_error_text(const TuiApp& app, const std::string& text) {
  const std::optional<std::filesystem::path> manifest =
      app.active_manifest ? std::optional<std::filesystem::path>(app.manifest_path) : std::nullopt;
  return guardrail_repair_hint(text, manifest).value_or(text);
}

// The job owns its inputs: a cloned configuration, the text and the tweak values as they are now,
// so later changes in the tweak step do not reach a running import. The closure is mutable because
// it moves these captures out, and so it can run only once.
Status start_media_import_task(TuiApp& app, std::string text) {
  const ImportJobFunctions& functions = import_job_functions();
  return start_task_job(app.media_import_task, std::nullopt, clock().now_monotonic(),
                        [config = clone_project_config(app.config), text = std::move(text),
                         options = tweak_processing_options(app),
                         import = under_project_hold(app, functions.import_animation_media, true),
                         scan = functions.scan_and_compose_sources,
                         manifest = app.manifest_path](Sender<MediaImportOutcome> sender) mutable {
                          run_animation_media_import_job(
                              std::move(sender), std::move(config), std::move(text), options,
                              std::move(import), std::move(scan), std::move(manifest));
                        });
}

Status start_file_import_job(TuiApp& app, std::string text) {
  return start_task_job(
      app.file_import_task, std::nullopt, clock().now_monotonic(),
      [images_dir = app.config.input_dir, text = std::move(text),
       options = tweak_processing_options(app),
       import = under_project_hold(app, import_job_functions().import_dropped_files, true),
       manifest = app.manifest_path](Sender<ImportOutcome> sender) mutable {
        run_file_import_job(std::move(sender), std::move(images_dir), std::move(text), options,
                            std::move(import), std::move(manifest));
      });
}

}  // namespace

// A renamed file is counted as added too: two new pictures, one of which needed a numbered name,
// read "2 added, 1 renamed".
std::string drop_import_status_text(const FileImportSummary& summary) {
  return "drop import: " + std::to_string(summary.added) + " added, " +
         std::to_string(summary.renamed) + " renamed, " + std::to_string(summary.already_present) +
         " already present, " + std::to_string(summary.unsupported) + " unsupported, " +
         std::to_string(summary.missing) + " missing";
}

// The order of the checks decides what becomes of the text: a busy `install_task` refuses it
// without keeping it, even if an import is running as well. Refusals return success and speak
// through the status line; an error means that the refresh, the thread start, the direct import or
// the glyph reload failed.
Status import_dropped_paths(TuiApp& app, std::string_view text) {
  if (app.install_task.busy()) {
    app.status = "a background task is in progress; wait before importing images";
    return {};
  }
  if (app.media_import_task.busy() || app.file_import_task.busy()) {
    // Blank text is not queued. Other drops are joined by a line feed, so "a.png" and "b.png" wait
    // as two lines; as words are split line by line, an open quote in one drop cannot swallow the
    // next.
    if (!trim_unicode_whitespace(text).empty()) {
      if (app.paste_buffer) {
        *app.paste_buffer += '\n';
        *app.paste_buffer += text;
      } else {
        app.paste_buffer = std::string(text);
      }
    }
    app.status = "an import is already in progress; queued additional dropped files";
    return {};
  }
  if (!app.active_manifest) {
    app.status = "create or select a project before importing dropped images";
    return {};
  }
  if (!project_still_opened(app)) return {};
  TRY(refresh_project_state(app));
  if (takes_animation_media(app)) {
    TRY(start_media_import_task(app, std::string(text)));
    app.status = "loading animation frames...";
    return {};
  }
  if (in_workflow(app)) {
    // Counts distinct paths before a job is started. A lone "/p/a.png" is found both as a line and
    // as a word, but the parser drops the repeat and the count is 1. Text without a path gives 0
    // and is refused too.
    if (app.workflow_kind == HomeWorkflowKind::GridGlyph && parse_drop_payload(text).size() != 1) {
      app.workflow_error = std::string(kGridOneImageError);
      app.status = std::string(kGridOneImageStatus);
      return {};
    }
    return start_file_import_task(app, std::string(text));
  }
  AnimationImportProcessingOptions defaults;  // grayscale off, 0, 0, 100 %
  ImportRecord unrecorded;
  FileImportSummary summary =
      TRY(under_project_hold(app, import_job_functions().import_dropped_files, false)(
          app.config.input_dir, text, defaults, unrecorded));
  return apply_file_import_result(app, std::move(summary));
}

void take_pending_paste(TuiApp& app) {
  // The buffer is emptied before the text is handed over, because `import_dropped_paths` appends
  // to it while an import is busy; text left there would be joined to itself.
  std::optional<std::string> text = std::exchange(app.paste_buffer, std::nullopt);
  if (!text) return;
  if (Status imported = import_dropped_paths(app, *text); !imported) {
    if (imported.error().kind() == ErrorKind::ThreadStart) {
      app.refused_worker = imported.error();
    } else {
      app.status = shown_error_text(app, imported.error().message());
    }
  }
}

// `import_dropped_paths` queues text before it gets here with a busy slot, so this check serves
// direct callers, whose text is not queued.
Status start_file_import_task(TuiApp& app, std::string text) {
  if (app.file_import_task.busy()) {
    app.status = "image import is already processing";
    return {};
  }
  return start_file_import_job(app, std::move(text));
}

Status apply_file_import_result(TuiApp& app, FileImportSummary summary,
                                std::vector<AddedFile> placed) {
  const bool workflow = in_workflow(app);
  const bool grid = workflow && app.workflow_kind == HomeWorkflowKind::GridGlyph;
  if (workflow && app.workflow_kind == HomeWorkflowKind::Glyph) {
    // Repeated names are kept here; the rebuild filters them for the review list.
    app.imported_sources.insert(app.imported_sources.end(), summary.resolved_paths.begin(),
                                summary.resolved_paths.end());
    rebuild_import_selection(app);
  } else {
    app.imported_sources = summary.resolved_paths;
  }
  // Both lists are extended before the one-image rule can return early, so files placed by a
  // refused grid import are still known.
  app.added_files.insert(app.added_files.end(), summary.added_paths.begin(),
                         summary.added_paths.end());
  std::ranges::move(placed, std::back_inserter(app.placed_files));
  publish_frame_uses(app);
  if (grid) {
    // Needed although the drop was already counted: one path may prove missing or unsupported and
    // resolve to nothing. `grid_source` and `imported_count` keep their values then.
    if (summary.resolved_paths.size() != 1) {
      app.workflow_hint.reset();
      app.workflow_error = std::string(kGridOneImageError);
      app.status = std::string(kGridOneImageStatus);
      return {};
    }
    const std::string& name = summary.resolved_paths.front();
    // Going from "a.png" to "b.png" gives "Replaced image: a.png -> b.png"; dropping the same
    // image again leaves the hint as it was.
    std::optional<std::string> previous = std::exchange(app.grid_source, name);
    app.imported_count = 1;
    app.workflow_error.reset();
    if (!previous) {
      app.workflow_hint = "Drop another image to replace this selection";
    } else if (*previous != name) {
      app.workflow_hint = "Replaced image: " + *previous + " -> " + name;
    }
  }
  if (summary.added > 0) {
    // The grid count was set to 1 above, also for a picture already present, so adding here would
    // count a new one twice.
    if (!grid) add_saturating(app.imported_count, summary.added);
    if (!workflow) {
      // Skipped when nothing was added. A failed reload returns before the status line is written,
      // though the names and files are already recorded.
      TRY(reload_glyphs(app));
      if (import_may_show_glyphs(app)) {
        app.editing = false;
        app.view = View::Glyphs;
      }
    }
  }
  app.status = drop_import_status_text(summary);
  return {};
}

bool import_may_show_glyphs(const TuiApp& app) {
  return app.workflow_step == HomeWorkflowStep::None && app.view == View::Welcome &&
         !dialog_open(app) && !app.renaming.has_value();
}

void rebuild_import_selection(TuiApp& app) {
  std::unordered_set<std::string> seen;
  app.reviewed_sources.clear();
  for (const std::string& key : app.imported_sources) {
    if (seen.insert(key).second) app.reviewed_sources.push_back(key);
  }
  // The index may equal the length, one past the last entry: with three sources, 3 stays and 5
  // becomes 3. An empty list gives 0.
  app.preview_index = std::min(app.preview_index, app.reviewed_sources.size());
}

}  // namespace tallowick
