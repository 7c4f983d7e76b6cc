// PNG files written directly with zlib: the signature, IHDR, one IDAT and IEND.
// For pictures written in bulk (the frames of an animation), where the general
// encoder's strong compression of every frame costs more than the frames are
// worth. Safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tallowick {

// Encodes width x height pixels of `channels` 8-bit samples (1: grey, 4: RGBA,
// straight alpha), rows top first, as a non-interlaced PNG. Every row after the
// first is filtered against the one above ("Up"), which turns flat areas and
// repeated rows into runs of zeros; the data is deflated at `level` (0 to 9).
// Fails for an empty picture, a channel count other than 1 or 4, or a pixel
// buffer of the wrong size.
Result<std::vector<uint8_t>> encode_png_direct(uint32_t width, uint32_t height, uint32_t channels,
                                               std::span<const uint8_t> pixels, int level = 1);

}  // namespace tallowick
