// PNG files read with libpng directly, so that many small PNGs decode on many
// threads without the general image library's locks. The result is the one the
// general decoder gives: 8-bit RGBA, palette and grey expanded, a transparency
// chunk turned into alpha, 16-bit samples cut to their high byte, interlaced
// files in full, no gamma applied. Safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/rgba_image.h"

namespace tallowick {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size from the file's header; nothing when libpng refuses the header or
// warns about it, so that the general decoder words the refusal.
std::optional<PngSize> read_png_size(std::span<const uint8_t> bytes);

// The whole picture; nothing when libpng refuses the file or warns about any
// part of it (a damaged chunk, a short stream), or memory runs out: such a file
// goes to the general decoder, which decides and words the outcome as before.
// The caller checks the size against the memory limit first.
std::optional<RgbaImage> read_png(std::span<const uint8_t> bytes);

}  // namespace tallowick
