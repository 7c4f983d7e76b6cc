// The live preview of the creation workflow's tweak step: a source's coverage
// at the project's glyph size, computed as the build computes it with the
// workflow's grayscale settings applied, and cached in the state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/rgba_image.h"
#include "tui/app/app.h"

namespace tallowick {

// The coverage (0..255 per pixel, row-major, glyph_size x glyph_size) of
// `source`, from the cache when the file, the glyph size and the tweak values
// are unchanged. The file is read through the project folder the session
// opened, wherever it stands now (reach_in_opened_project). None when no
// preview can be shown: a missing or non-regular
// file, an unsupported extension, an image that does not decode, a glyph size
// of 0. Reports nothing. Called by the drawing code: the cache is the one part
// of the state it changes.
std::optional<std::vector<uint8_t>> load_preview_bitmap(const TuiApp& app,
                                                        const std::filesystem::path& source);

// Rewrites every pixel as the tweak step's gray (alpha kept): the luma
// (77 R + 150 G + 29 B) >> 8 under the gamma (clamped to 0.5..2.0), then the
// contrast and brightness around the middle gray, rounded half away from zero
// and clamped to 0..255.
void apply_tweak_grayscale(RgbaImage& image, int16_t brightness, int16_t contrast,
                           uint16_t gamma_percent);

}  // namespace tallowick
