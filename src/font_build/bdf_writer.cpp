#include "font_build/bdf_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>

#include "font_build/glyph_naming.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

// "00" to "FF", two characters per byte.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = kHex[i >> 4];
    pairs[2 * i + 1] = kHex[i & 0xF];
  }
  return pairs;
}();

// Eight pixels, one byte each, as one byte of bits, the first pixel the
// highest bit. Each pixel byte folds onto its lowest bit (set when any bit of
// it is), and a multiplication gathers those bits.
uint8_t pack_eight(const uint8_t* pixels) {
  uint64_t v;
  std::memcpy(&v, pixels, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  v &= 0x0101010101010101u;
  return static_cast<uint8_t>((v * 0x8040201008040201u) >> 56);
}

// The rows of `bitmap`, each as hex digits of (width + 7) / 8 bytes, the
// leftmost pixel the highest bit; pixels past the bitmap's bytes are blank.
void append_bitmap_rows(std::string& out, const GlyphBitmap& bitmap) {
  const size_t width = bitmap.width;
  const size_t row_bytes = (width + 7) / 8;
  const size_t start = out.size();
  out.resize(start + bitmap.height * (2 * row_bytes + 1));
  char* at = out.data() + start;
  for (size_t y = 0; y < bitmap.height; ++y) {
    const size_t row = y * width;
    // The pixels of this row that the bitmap holds.
    const size_t held = row >= bitmap.bytes.size() ? 0 : std::min(width, bitmap.bytes.size() - row);
    const uint8_t* pixels = bitmap.bytes.data() + (held == 0 ? 0 : row);
    size_t x = 0;
    for (; x + 8 <= held; x += 8) {
      std::memcpy(at, &kHexPairs[2 * size_t{pack_eight(pixels + x)}], 2);
      at += 2;
    }
    for (; x < width; x += 8) {
      uint8_t byte = 0;
      for (size_t bit = 0; bit < 8 && x + bit < held; ++bit) {
        if (pixels[x + bit] != 0) byte |= static_cast<uint8_t>(0x80 >> bit);
      }
      std::memcpy(at, &kHexPairs[2 * size_t{byte}], 2);
      at += 2;
    }
    *at++ = '\n';
  }
}

void append_number(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

}  // namespace

Result<std::string> bdf_text(std::string_view font_name, uint32_t glyph_size,
                             std::span<const FontGlyph> glyphs) {
  if (glyph_size >= 65536) return fail("glyph_size is too large for BDF export");
  const int64_t descent = (static_cast<int64_t>(glyph_size) + 2) / 5;
  const int64_t ascent = static_cast<int64_t>(glyph_size) - descent;
  uint32_t widest = std::max<uint32_t>(1, glyph_size / 2);
  size_t glyph_bytes = 0;
  if (!glyphs.empty()) {
    widest = 0;
    for (const FontGlyph& g : glyphs) {
      widest = std::max(widest, g.bitmap.width);
      // The bitmap's rows, the char's own lines and its numbers.
      glyph_bytes += size_t{g.bitmap.height} * ((size_t{g.bitmap.width} + 7) / 8 * 2 + 1) +
                     g.name.size() + 128;
    }
  }
  const std::string family = font_file_stem(font_name);
  const uint64_t pixel_size = std::max<uint32_t>(1, glyph_size);
  const uint64_t average = std::max<uint32_t>(1, widest);

  std::string out;
  out.reserve(512 + 2 * family.size() + glyph_bytes);
  auto line = std::back_inserter(out);
  fmt::format_to(line, "STARTFONT 2.1\n");
  fmt::format_to(line, "FONT -misc-{}-medium-r-normal--{}-{}-75-75-c-{}-iso10646-1\n", family,
                 pixel_size, pixel_size * 10, average * 10);
  fmt::format_to(line, "SIZE {} 75 75\n", glyph_size);
  fmt::format_to(line, "FONTBOUNDINGBOX {} {} 0 {}\n", widest, glyph_size, -descent);
  // FAMILY_NAME, PIXEL_SIZE and the ISO10646-1 charset tell FreeType and
  // fontconfig that this is a Unicode font of this family and size.
  fmt::format_to(line, "STARTPROPERTIES 6\n");
  fmt::format_to(line, "FONT_ASCENT {}\n", ascent);
  fmt::format_to(line, "FONT_DESCENT {}\n", descent);
  fmt::format_to(line, "FAMILY_NAME \"{}\"\n", family);
  fmt::format_to(line, "PIXEL_SIZE {}\n", glyph_size);
  fmt::format_to(line, "CHARSET_REGISTRY \"ISO10646\"\n");
  fmt::format_to(line, "CHARSET_ENCODING \"1\"\n");
  fmt::format_to(line, "ENDPROPERTIES\n");
  fmt::format_to(line, "CHARS {}\n", glyphs.size());
  // Every glyph's lines appended without formatting: a font has thousands.
  for (const FontGlyph& g : glyphs) {
    out += "STARTCHAR ";
    out += g.name;
    out += "\nENCODING ";
    append_number(out, g.codepoint);
    out += "\nSWIDTH 500 0\nDWIDTH ";
    append_number(out, g.bitmap.width);
    out += " 0\nBBX ";
    append_number(out, g.bitmap.width);
    out += ' ';
    append_number(out, g.bitmap.height);
    out += " 0 ";
    append_number(out, -descent);
    out += "\nBITMAP\n";
    append_bitmap_rows(out, g.bitmap);
    out += "ENDCHAR\n";
  }
  out += "ENDFONT\n";
  return out;
}

Status write_bdf(const std::filesystem::path& path, std::string_view font_name, uint32_t glyph_size,
                 std::span<const FontGlyph> glyphs) {
  const std::string text = TRY(bdf_text(font_name, glyph_size, glyphs));
  TRY_WRAP(write_whole_file(path, text), context_failed_to_write_path, path);
  return {};
}

}  // namespace tallowick
