#include "imaging/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallowick {
namespace {

// What libpng reads from and what it reports. Trivially destructible: libpng
// leaves a failed read by longjmp, which must skip no destructor.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t offset;
  bool warned;
  bool failed;
  // libpng's words: its error, else its first warning (cut to fit).
  char words[200];
};

// Keeps libpng's error, or its first warning when no error came.
void note_words(Source& source, png_const_charp text, bool error) {
  if (!error && (source.warned || source.failed)) return;
  std::strncpy(source.words, text ? text : "", sizeof source.words - 1);
  source.words[sizeof source.words - 1] = '\0';
}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) {
    png_error(png, "the file is truncated: the PNG data ends early");
  }
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  note_words(*source, text, true);
  source->failed = true;
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp text) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  note_words(*source, text, false);
  source->warned = true;
}

// The samples libpng hands over after the transforms below, for one picture.
struct Layout {
  uint32_t width;
  uint32_t height;
  uint32_t channels;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  uint32_t depth;     // 8 or 16
  bool interlaced;
  size_t row_bytes;
};

// Where the rows go: `rows` is a buffer of `count` rows of layout.row_bytes,
// asked for once the layout is known (null when memory runs out); `row_done`
// is told of each row once it holds its final samples. Neither may throw.
struct Sink {
  void* context;
  uint8_t* (*rows)(void* context, const Layout& layout, uint32_t count);
  void (*row_done)(void* context, const Layout& layout, uint32_t y, const uint8_t* row);
};

// Sets up the transforms that give the general decoder's samples: palette to
// RGB, a transparency chunk to an alpha channel, grey of 1, 2 or 4 bits to 8.
// 16-bit samples stay 16-bit, big-endian. No gamma transform is set.
void set_transforms(png_structp png, png_infop info) {
  const int colour_type = png_get_color_type(png, info);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
}

// Chunks no picture needs are skipped unread, whatever they declare; any other
// chunk but image data above kPngChunkLimit is refused (with a warning, which
// leaves the file to the general decoder), and few ancillary chunks are kept.
void limit_chunks(png_structp png) {
  static constexpr png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 4);
  png_set_chunk_malloc_max(png, kPngChunkLimit);
  png_set_chunk_cache_max(png, 32);
}

// Reads the header and the layout of the rows; the rows too when `sink` is
// given. Returns false when libpng fails, warns, or memory runs out. Holds
// nothing with a destructor.
bool run_libpng(Source& source, Layout& layout, const Sink* sink) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, read_bytes);
  limit_chunks(png);
  png_read_info(png, info);
  set_transforms(png, info);
  layout.width = png_get_image_width(png, info);
  layout.height = png_get_image_height(png, info);
  layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.channels = png_get_channels(png, info);
  layout.depth = png_get_bit_depth(png, info);
  layout.row_bytes = png_get_rowbytes(png, info);
  bool ok = !source.warned;
  if (ok && sink) {
    // Interlaced rows are revisited by every pass, so all of them are kept;
    // otherwise one row at a time.
    uint8_t* rows = sink->rows(sink->context, layout, layout.interlaced ? layout.height : 1);
    ok = rows != nullptr;
    for (int pass = 0; ok && pass < passes; ++pass) {
      for (uint32_t y = 0; y < layout.height; ++y) {
        uint8_t* row = layout.interlaced ? rows + layout.row_bytes * y : rows;
        png_read_row(png, row, nullptr);
        if (!layout.interlaced) sink->row_done(sink->context, layout, y, row);
      }
    }
    if (ok) png_read_end(png, nullptr);
    if (ok && layout.interlaced) {
      for (uint32_t y = 0; y < layout.height; ++y) {
        sink->row_done(sink->context, layout, y, rows + layout.row_bytes * y);
      }
    }
    ok = ok && !source.warned;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// The rows a decode holds: the sink's (all of an interlaced file, else one)
// and libpng's own current and previous row.
uint64_t rows_held(const Layout& layout) {
  const uint64_t rows = layout.interlaced ? uint64_t{layout.height} + 2 : 3;
  return rows * layout.row_bytes;
}

uint32_t big_endian_u32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool is_chunk_type(std::span<const uint8_t> type) {
  for (uint8_t c : type) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// One row of samples to 8-bit RGBA: grey repeated in R, G and B, 255 where
// there is no alpha, 16-bit samples cut to their high byte. One loop per
// layout, so that no pixel asks which layout it has.
void row_to_rgba(const Layout& layout, const uint8_t* row, uint8_t* out) {
  const uint32_t width = layout.width;
  if (layout.depth != 16 && layout.channels == 4) {
    std::memcpy(out, row, size_t{4} * width);
    return;
  }
  const uint32_t step = layout.depth == 16 ? 2 : 1;  // the high byte comes first
  const uint32_t pixel = layout.channels * step;
  switch (layout.channels) {
    case 1:
      for (uint32_t x = 0; x < width; ++x, row += pixel, out += 4) {
        out[0] = out[1] = out[2] = row[0];
        out[3] = 255;
      }
      break;
    case 2:
      for (uint32_t x = 0; x < width; ++x, row += pixel, out += 4) {
        out[0] = out[1] = out[2] = row[0];
        out[3] = row[step];
      }
      break;
    case 3:
      for (uint32_t x = 0; x < width; ++x, row += pixel, out += 4) {
        out[0] = row[0];
        out[1] = row[step];
        out[2] = row[2 * step];
        out[3] = 255;
      }
      break;
    default:
      for (uint32_t x = 0; x < width; ++x, row += pixel, out += 4) {
        out[0] = row[0];
        out[1] = row[step];
        out[2] = row[2 * step];
        out[3] = row[3 * step];
      }
      break;
  }
}

struct Decoding {
  std::vector<uint8_t> rows;
  RgbaImage image;
};

uint8_t* reserve_rows(void* context, const Layout& layout, uint32_t count) {
  auto& d = *static_cast<Decoding*>(context);
  try {
    d.rows.resize(layout.row_bytes * count);
    d.image = RgbaImage{layout.width, layout.height,
                        std::vector<uint8_t>(size_t{4} * layout.width * layout.height)};
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  return d.rows.data();
}

void convert_row(void* context, const Layout& layout, uint32_t y, const uint8_t* row) {
  auto& d = *static_cast<Decoding*>(context);
  row_to_rgba(layout, row, d.image.pixels.data() + size_t{4} * layout.width * y);
}

}  // namespace

std::optional<PngSize> read_png_size(std::span<const uint8_t> bytes, std::string* refusal) {
  Source source{bytes.data(), bytes.size(), 0, false, false, {}};
  Layout layout{};
  if (!run_libpng(source, layout, nullptr)) {
    if (refusal) *refusal = source.words;
    return std::nullopt;
  }
  return PngSize{layout.width, layout.height, rows_held(layout)};
}

std::optional<RgbaImage> read_png(std::span<const uint8_t> bytes, std::string* refusal) {
  Source source{bytes.data(), bytes.size(), 0, false, false, {}};
  Layout layout{};
  Decoding decoding;
  const Sink sink{&decoding, reserve_rows, convert_row};
  if (!run_libpng(source, layout, &sink)) {
    if (refusal) *refusal = source.words;
    return std::nullopt;
  }
  return std::move(decoding.image);
}

std::optional<std::string> png_chunk_beyond_file(std::span<const uint8_t> bytes) {
  constexpr size_t kSignature = 8;
  constexpr size_t kHeader = 8;  // length and type
  constexpr size_t kCrc = 4;
  size_t offset = kSignature;
  while (offset <= bytes.size() && bytes.size() - offset >= kHeader) {
    const uint32_t length = big_endian_u32(bytes.data() + offset);
    const auto type = bytes.subspan(offset + 4, 4);
    if (!is_chunk_type(type)) return std::nullopt;  // the decoders stop here themselves
    const std::string name(type.begin(), type.end());
    if (name == "IEND") return std::nullopt;
    const size_t left = bytes.size() - offset - kHeader;
    if (uint64_t{length} + kCrc > left) {
      if (name == "IDAT" || length <= kPngChunkLimit) return std::nullopt;
      return "PNG chunk " + name + " declares " + std::to_string(length) +
             " bytes, more than the file holds";
    }
    offset += kHeader + length + kCrc;
  }
  return std::nullopt;
}

}  // namespace tallowick
