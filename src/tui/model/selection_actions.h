// Edits of the Glyphs selection: thresholds, invert flags, grid compositions
// and animation frame rates, and the manifest writers they share.
//
// Each edit writes the project's manifest on disk at once and then mirrors the
// change into the open project's configuration and glyph entries, so previews
// change without a rebuild. Memory is changed only after every write of an
// edit has succeeded: after a failure part way through, the manifest may hold
// the first keys' changes while the screen keeps the old values until the next
// reload. Every edit reports through the status line.
//
// Before it starts, every edit brings the session up to date with the manifest
// on disk (catch_up_before_edit), so an edit made meanwhile by the command line
// or another session is never overwritten with values loaded before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "project/manifest.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Manifest writers ------------------------------------------------------------
// Each takes the manifest's lock, reads it, changes one thing and writes it
// back; load and save failures are returned as they come.

// With `set`, threshold_overrides[key] = value; without, the key is removed.
// The manifest is written back in either case.
Status write_threshold_override(const std::filesystem::path& manifest_path, const std::string& key,
                                bool set, uint8_t value);

// Present: compositions[key] = the definition (replacing one that is there);
// absent: the key is removed. Always written back.
Status write_composition(const std::filesystem::path& manifest_path, const std::string& key,
                         const std::optional<CompositionDef>& composition);

// Removes every animation whose name equals `name` exactly and tells whether
// one was removed; the manifest is written back only then.
Result<bool> remove_animation_entry(const std::filesystem::path& manifest_path,
                                    const std::string& name);

// ---- Edits of the selection -------------------------------------------------------

// Compares the manifest's stamp on disk (under the manifest's lock) with the
// one the session read or wrote last. When they differ, the project is
// reloaded, keeping the selected row and the closed compositions and
// animations, so an edit computed afterwards starts from the values on disk and
// the page shows them. True when the edit may go on; false with the status
// saying why: the selected row went with the reload ("animation not found:
// `<name>`" for an animation or frame row, else "no glyph selected"), or the
// lock or the reload failed (its message). True at once with no project open.
bool catch_up_before_edit(TuiApp& app);

// Threshold of the selected glyph (a frame's glyph, a plain glyph or a tile)
// one step up (+1) or down (-1), staying inside 0..255, saved for the
// selection. Rows without a glyph of their own do nothing, except that with no
// project open the missing project is reported.
void adjust_selection_threshold(TuiApp& app, int16_t step);

// Stores `value` as the threshold of every target key; a value equal to the
// project threshold removes the override instead.
void save_threshold_override(TuiApp& app, uint8_t value);

// Removes the threshold override of every target key.
void remove_threshold_override(TuiApp& app);

// Toggles the invert flag of the selection: every target gets the opposite of
// the first target's flag.
void save_invert_override(TuiApp& app);

// Makes the selected source a 2x2 grid (weak left/right bleed, no top/bottom
// bleed), reloads the glyphs and opens the new composition. Write and reload
// failures are returned; refusals are status texts.
Status create_composition(TuiApp& app);

// Removes the selected source's grid composition and reloads the glyphs.
Status remove_composition(TuiApp& app);

// Sets the frame rate of the selected animation (an animation or frame row),
// at least 1, in the manifest and in memory.
void update_animation_fps(TuiApp& app, uint8_t fps);

}  // namespace tallowick
