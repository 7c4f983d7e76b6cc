// Dropped and pasted file paths: what a drop means in the current state and
// the file import of slot 4 (the answers of the import slots: import_polls.h).
//
// A drop is refused during a font task, queued while an import runs (the
// waiting drops are joined by line feeds and handed over as one drop when the
// import ends, however it ends), refused without an open project, and else
// goes to the animation media import (slot 3) in an animated workflow or the
// frame-import pop-up, to the file import (slot 4) in a glyph workflow, or is
// imported at once on the UI thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// Takes a drop, a paste or the file picker's paths. Status texts:
// "a background task is in progress; wait before importing images",
// "an import is already in progress; queued additional dropped files",
// "create or select a project before importing dropped images",
// "loading animation frames...", the grid workflow's refusal, or the import's
// "drop import: ..." line. A failed project refresh or direct import is
// returned for the caller to show.
Status import_dropped_paths(TuiApp& app, std::string_view text);

// Hands the waiting drops (if any) to import_dropped_paths as one drop; a
// failure goes to the status line (guardrail advice first), except a worker
// thread the system refused to start, which is kept in `refused_worker` for
// the main loop to end the session with.
void take_pending_paste(TuiApp& app);

// Starts the file import of `text` on slot 4 with the tweak step's processing
// options ("image import is already processing" while it is busy). Fails only
// when the worker thread cannot be started ("failed to spawn thread").
Status start_file_import_task(TuiApp& app, std::string text);

// Records an import's names (appended inside a plain-glyph workflow, else
// replacing the list), the grid workflow's one-image rule, the count, the
// glyph reload outside a workflow, and the "drop import: " status line. The
// files it added, as `placed`, are the workflow's to take back.
Status apply_file_import_result(TuiApp& app, FileImportSummary summary,
                                std::vector<AddedFile> placed = {});

// Whether an import's answer may bring up the Glyphs page to show what it
// added: only from Home outside the creation workflow, and neither under a
// dialog nor while the rename input (drawn on Home only) is open. Both take
// every key until they are closed; the page must not change under them.
bool import_may_show_glyphs(const TuiApp& app);

// "drop import: <a> added, <r> renamed, <p> already present, <u> unsupported,
// <m> missing"
std::string drop_import_status_text(const FileImportSummary& summary);

// The glyph workflow's review list: `imported_sources` without repeated keys
// (first occurrence kept), the position lowered to its length when beyond it.
void rebuild_import_selection(TuiApp& app);

}  // namespace tallowick
