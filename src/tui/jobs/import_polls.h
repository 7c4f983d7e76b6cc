// The answers of the two import slots: slot 3, the animation media import,
// and slot 4, the file import.
#pragma once

#include "tui/app/app.h"

namespace tallowick {

// Slot 4, each pass: the spinner, then the answer ("image import failed: ",
// "image import task terminated unexpectedly" or the import applied), then the
// waiting drops.
void poll_file_import(TuiApp& app);

// Slot 3, each pass: the spinner, then the answer ("animation frame import
// failed: ", "animation frame import task terminated unexpectedly", the
// cancelled import's clean-up, or the frames and rescan applied), then the
// waiting drops.
void poll_media_import_task(TuiApp& app, Instant now);

// Applies a finished media import (the answer of slot 3). Any answer ends a
// cancel made while the import ran (media_import_cancelled is cleared): an
// import is the one it cancelled, and its files are deleted instead of taken.
void apply_media_import_outcome(TuiApp& app, MediaImportOutcome outcome, Instant now);

// Deletes the files a cancelled import added (its `placed` files, as
// take_back_added_files does).
void remove_cancelled_import_files(const MediaImportOutcome::Imported& imported);

}  // namespace tallowick
