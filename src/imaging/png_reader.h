// PNG files read with libpng directly, so that many small PNGs decode on many
// threads without the general image library's locks. The result is the one the
// general decoder gives: 8-bit RGBA, palette and grey expanded, a transparency
// chunk turned into alpha, 16-bit samples cut to their high byte, interlaced
// files in full, no gamma applied. Safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/rgba_image.h"

namespace tallowick {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
  // The bytes of rows the decode holds besides the picture it gives: every row
  // of an interlaced file (each pass revisits them), else a band of a few, at
  // the size of the rows libpng hands over (8 bytes a pixel for 16-bit RGBA).
  uint64_t row_bytes_held = 0;
};

// The largest chunk other than image data the reader takes; text and suggested
// palette chunks, which no picture needs, are skipped whatever their size.
inline constexpr uint32_t kPngChunkLimit = 1024 * 1024;

// The size from the file's header; nothing when libpng refuses the header or
// warns about it, so that the general decoder decides. `refusal`, when given,
// then receives libpng's words: its error, else its first warning (empty when
// memory ran out). A file that ends early gives "the file is truncated: the
// PNG data ends early"; a damaged chunk libpng's own text, e.g. "IDAT: CRC error".
std::optional<PngSize> read_png_size(std::span<const uint8_t> bytes,
                                     std::string* refusal = nullptr);

// The whole picture; nothing when libpng refuses the file or warns about any
// part of it (a damaged chunk, a short stream), or memory runs out: such a file
// goes to the general decoder, which decides the outcome as before. `refusal`
// as for read_png_size. The caller checks the size against the memory limit
// first.
std::optional<RgbaImage> read_png(std::span<const uint8_t> bytes, std::string* refusal = nullptr);

// Why a PNG must not reach any decoder: a chunk other than image data that
// declares more than kPngChunkLimit bytes and more than the rest of the file
// holds ("PNG chunk tEXt declares 2147483647 bytes, more than the file holds").
// A decoder would set aside the declared size before finding the file short.
// Nothing for any other file, damaged or not; the chunks are walked up to the
// end chunk, as a decoder reads them.
std::optional<std::string> png_chunk_beyond_file(std::span<const uint8_t> bytes);

}  // namespace tallowick
