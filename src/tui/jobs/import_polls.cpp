// The answers of the two import slots: slot 3, the animation media import,
// and slot 4, the file import.
#include "tui/jobs/import_polls.h"

#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "platform/clock.h"
#include "project/error_contexts.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/slots.h"
#include "tui/model/glyphs.h"
#include "tui/model/placed_files.h"
#include "tui/model/reload.h"

namespace tallowick {

namespace {

// Compares `more` with the room left below the maximum, a subtraction that cannot wrap, so the sum
// is formed only when it fits. With room for 2, adding 3 gives the maximum; 5 plus 3 gives 8.
void add_saturating(uint64_t& count, uint64_t more) {
  count = more > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                              : count + more;
}

// The files go before the reload, so the reload runs on what is left. Neither failure is reported
// from here.
void discard_cancelled_import(TuiApp& app, const MediaImportOutcome::Imported& imported) {
  remove_cancelled_import_files(imported);
  (void)reload_glyphs(app);
}

std::string shown_error_text(const TuiApp& app, const std::string& text) {
  // The manifest path is passed on only while a project is open. Without a repair hint the error
  // text comes back unchanged.
  const std::optional<std::filesystem::path> manifest =
      app.active_manifest ? std::optional<std::filesystem::path>(app.manifest_path) : std::nullopt;
  return guardrail_repair_hint(text, manifest).value_or(text);
}

}  // namespace

// Only the files the job itself placed are taken, each while still as placed
// in the folder it imported into and recorded by no one else; the project
// open now may be another one.
void remove_cancelled_import_files(const MediaImportOutcome::Imported& imported) {
  (void)take_back_added_files(imported.placed, imported.record.get());
}

// Takes the outcome by value so that its lists can be moved into the app. A failure or a cancelled
// import returns early, before any list, counter or view is touched here.
void apply_media_import_outcome(TuiApp& app, MediaImportOutcome outcome, Instant now) {
  if (auto* failed = std::get_if<MediaImportOutcome::Failed>(&outcome.outcome)) {
    // The cancelled import has answered: the next one is not cancelled.
    app.media_import_cancelled = false;
    app.status = "animation frame import failed: " + failed->text;
    return;
  }
  auto& imported = std::get<MediaImportOutcome::Imported>(outcome.outcome);
  if (app.media_import_cancelled) {
    app.media_import_cancelled = false;
    discard_cancelled_import(app, imported);
    return;
  }
  // The worker rescans only when some path resolved; without a rescan the glyph list and its
  // signature stay as they were.
  if (imported.rescan) {
    app.glyph_entries = std::move(imported.rescan->glyph_entries);
    app.glyph_lock_codepoints = std::move(imported.rescan->glyph_lock_codepoints);
    // Must follow the new entries: the old selection may lie past the end of a shorter list.
    clamp_glyph_selection(app);
    app.source_count = app.glyph_entries.size();
    app.images_signature = imported.rescan->images_signature;
    app.images_scanned_at = now;
    if (import_may_show_glyphs(app)) {
      app.view = View::Glyphs;
      app.editing = false;
    }
  }
  // Counts the resolved names when there are any, else the `added` counter: 5 resolved names count
  // as 5 even if only 2 were added.
  add_saturating(app.imported_count,
                 imported.resolved_paths.empty() ? imported.added : imported.resolved_paths.size());
  for (const std::string& name : imported.resolved_paths) {
    app.imported_frame_set.insert(name);
    // The set refuses duplicates while the vector keeps the order of first selection: a draft of
    // a, b that takes in b, c becomes a, b, c.
    if (app.animation_frame_set.insert(name).second) app.animation_frames.push_back(name);
  }
  renew_own_files_taken_up(app, imported.resolved_paths, imported.added_paths);
  app.added_files.insert(app.added_files.end(), imported.added_paths.begin(),
                         imported.added_paths.end());
  std::ranges::move(imported.placed, std::back_inserter(app.placed_files));
  // The draft and the lists of added and placed files are complete before this call and the
  // publishing of the frame uses after it.
  take_up_frames_of_other_sessions(app, std::move(imported.taken_up));
  publish_frame_uses(app);
  if (imported.resolved_paths.empty()) {
    app.status = std::move(imported.status_text);
  } else {
    // This is the size of the whole draft, not of this import: 4 frames selected earlier and 2 new
    // ones read "6 frames selected".
    const std::size_t n = app.animation_frames.size();
    app.status = "animation draft import: " + std::to_string(n) + " frame" + (n == 1 ? "" : "s") +
                 " selected";
  }
}

void poll_media_import_task(TuiApp& app, Instant now) {
  SlotPoll<MediaImportOutcome> poll = poll_task_slot(app.media_import_task, now);
  if (poll.state == SlotPollState::Idle || poll.state == SlotPollState::Waiting) return;
  if (poll.state == SlotPollState::Lost) {
    // A lost job sends no answer, so the cancel is ended here; a flag left set would discard the
    // next import.
    app.media_import_cancelled = false;
    app.status = "animation frame import task terminated unexpectedly";
  } else {
    apply_media_import_outcome(app, std::move(*poll.message), now);
  }
  // Drops that waited for the import are taken up however it ended.
  take_pending_paste(app);
}

void poll_file_import(TuiApp& app) {
  SlotPoll<ImportOutcome> poll = poll_task_slot(app.file_import_task, clock().now_monotonic());
  if (poll.state == SlotPollState::Idle || poll.state == SlotPollState::Waiting) return;
  if (poll.state == SlotPollState::Lost) {
    app.status = "image import task terminated unexpectedly";
  } else if (auto* failed = std::get_if<ImportOutcome::Failed>(&poll.message->outcome)) {
    app.status = "image import failed: " + failed->text;
  } else {
    auto& imported = std::get<ImportOutcome::Imported>(poll.message->outcome);
    // Reading the answer is only half the work: applying it to the project can fail too, and only
    // that error gets the repair hint.
    if (Status applied =
            apply_file_import_result(app, std::move(imported.summary), std::move(imported.placed));
        !applied) {
      app.status = shown_error_text(app, applied.error().message());
    }
  }
  take_pending_paste(app);
}

}  // namespace tallowick
