// Read-only questions about the Glyphs selection and the animations that the
// Glyphs page shows: the threshold and invert state of the selection, whether
// an animation's frames disagree, and the short texts of an animation's
// settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/manifest.h"
#include "tui/app/app.h"

namespace tallowick {

// The selection's threshold: none without targets (or an empty target list);
// else the threshold of the first entry whose source key is the first target,
// or the project threshold when no entry has it.
std::optional<uint8_t> selection_threshold(const TuiApp& app);

// 0 off, 1 on, 2 nothing targeted: the invert flag of the first entry whose
// source key is the first target, 0 when no entry has it.
uint8_t selection_invert_state(const TuiApp& app);

// Whether the entries of the keys (each key once; keys without an entry are
// ignored) carry two different thresholds / invert flags.
bool sources_have_mixed_thresholds(const TuiApp& app, const std::vector<std::string>& keys);
bool sources_have_mixed_invert(const TuiApp& app, const std::vector<std::string>& keys);

// The threshold all the animation's frames use, in decimal, or "var. threshold"
// when they differ or there are no frames. A frame's threshold is that of the
// first entry with its source key, else its project override, else the
// project threshold.
std::string threshold_summary_text(const TuiApp& app, const AnimationDef& animation);

// "gray n/a" without options, "gray OFF" when grayscale is off, else
// "gray ON B+0 C-12 G1.50" (signed brightness and contrast, gamma / 100 with
// two decimals).
std::string grayscale_label(const std::optional<AnimationImportProcessingOptions>& options);

// Whether the selected row is an animation or one of its frames.
bool selected_row_is_animation(const TuiApp& app);

// The frame rate of the selected animation (an animation or frame row whose
// animation exists); none for every other row.
std::optional<uint8_t> selected_animation_fps(const TuiApp& app);

}  // namespace tallowick
