#include "font_build/bdf_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "font_build/glyph_naming.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

void append_bitmap_rows(std::string& out, const GlyphBitmap& bitmap) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t row_bytes = (static_cast<size_t>(bitmap.width) + 7) / 8;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    for (size_t b = 0; b < row_bytes; ++b) {
      uint8_t byte = 0;
      for (size_t bit = 0; bit < 8; ++bit) {
        const size_t x = b * 8 + bit;
        const size_t index = static_cast<size_t>(y) * bitmap.width + x;
        if (x < bitmap.width && index < bitmap.bytes.size() && bitmap.bytes[index] != 0) {
          byte |= static_cast<uint8_t>(0x80 >> bit);
        }
      }
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    out.push_back('\n');
  }
}

}  // namespace

Result<std::string> bdf_text(std::string_view font_name, uint32_t glyph_size,
                             std::span<const FontGlyph> glyphs) {
  if (glyph_size >= 65536) return fail("glyph_size is too large for BDF export");
  const int64_t descent = (static_cast<int64_t>(glyph_size) + 2) / 5;
  const int64_t ascent = static_cast<int64_t>(glyph_size) - descent;
  uint32_t widest = std::max<uint32_t>(1, glyph_size / 2);
  if (!glyphs.empty()) {
    widest = 0;
    for (const FontGlyph& g : glyphs) widest = std::max(widest, g.bitmap.width);
  }
  const std::string family = font_file_stem(font_name);
  const uint64_t pixel_size = std::max<uint32_t>(1, glyph_size);
  const uint64_t average = std::max<uint32_t>(1, widest);

  std::string out;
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
  for (const FontGlyph& g : glyphs) {
    fmt::format_to(line, "STARTCHAR {}\n", g.name);
    fmt::format_to(line, "ENCODING {}\n", g.codepoint);
    fmt::format_to(line, "SWIDTH 500 0\n");
    fmt::format_to(line, "DWIDTH {} 0\n", g.bitmap.width);
    fmt::format_to(line, "BBX {} {} 0 {}\n", g.bitmap.width, g.bitmap.height, -descent);
    fmt::format_to(line, "BITMAP\n");
    append_bitmap_rows(out, g.bitmap);
    fmt::format_to(line, "ENDCHAR\n");
  }
  fmt::format_to(line, "ENDFONT\n");
  return out;
}

Status write_bdf(const std::filesystem::path& path, std::string_view font_name, uint32_t glyph_size,
                 std::span<const FontGlyph> glyphs) {
  const std::string text = TRY(bdf_text(font_name, glyph_size, glyphs));
  TRY_WRAP(write_whole_file(path, text), context_failed_to_write_path, path);
  return {};
}

}  // namespace tallowick
