/*
 * Judges a finished font from outside the build: FreeType draws its glyphs in this process, and
 * command-line tools give their own verdict through run_tool. Both single-glyph renders share one
 * path that opens the font, picks a size and unpacks the bitmap to a byte per pixel, while the
 * refusal check keeps one face open for all sizes and modes. Other helpers make, crop and print
 * bitmaps, or build the text to hold against fc-query's charset.
 */
#include "support/font_build_checks.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/process.h"

namespace tallowick::testing {
namespace {

ToolResult run_tool(const std::vector<std::string>& argv) {
  const auto out = run_process(argv);
  // A tool that could not be run becomes an ordinary failed result with its name before the error,
  // so callers need only look at ok.
  if (!out) return {false, "", argv[0] + ": " + out.error().full_text()};
  return {out->success(), out->stdout_text, out->stderr_text};
}

}  // namespace

namespace {

// Renders glyph `index` of `face` (or the glyph of `codepoint` when `index` is
// not given) monochrome without hinting.
RenderOutcome render_glyph(const std::filesystem::path& font, uint32_t pixel_size,
                           std::optional<uint32_t> codepoint, FT_UInt index) {
  RenderOutcome outcome;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return {std::nullopt, "FT_Init_FreeType failed"};
  FT_Face face = nullptr;
  // Returns after the library is set up go through here, so the face is released before the
  // library it belongs to. outcome.glyph is not touched: it is still empty on the error paths and
  // filled on the last one.
  auto done = [&](std::string error) {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    outcome.error = std::move(error);
    return outcome;
  };
  if (FT_New_Face(library, font.c_str(), 0, &face) != 0) return done("FT_New_Face failed");
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return done("no Unicode charmap");
  if (FT_IS_SCALABLE(face)) {
    if (FT_Set_Pixel_Sizes(face, 0, pixel_size) != 0) return done("FT_Set_Pixel_Sizes failed");
  } else if (face->num_fixed_sizes > 0) {
    if (FT_Select_Size(face, 0) != 0) return done("FT_Select_Size failed");
  }
  if (codepoint) {
    index = FT_Get_Char_Index(face, *codepoint);
    // Index 0 means the charmap lacks the code point. No glyph with an empty error tells this
    // apart from a FreeType failure.
    if (index == 0) return done("");
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_NO_HINTING) != 0) {
    return done("FT_Load_Glyph failed");
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  RenderedGlyph glyph;
  glyph.bitmap.width = bm.width;
  glyph.bitmap.height = bm.rows;
  glyph.bitmap.bytes.assign(static_cast<size_t>(bm.width) * bm.rows, 0);
  for (unsigned y = 0; y < bm.rows; ++y) {
    // Rows lie pitch bytes apart, which can be more than their pixels need, so the width cannot
    // serve as the step.
    const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
    for (unsigned x = 0; x < bm.width; ++x) {
      // In a monochrome bitmap eight pixels share a byte, the leftmost in the top bit: x = 10
      // reads byte 1 shifted right by 5. Otherwise a pixel is one byte, and 128 or more counts as
      // ink.
      const bool ink =
          bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x] >= 128;
      glyph.bitmap.bytes[static_cast<size_t>(y) * bm.width + x] = ink ? 1 : 0;
    }
  }
  glyph.left = face->glyph->bitmap_left;
  glyph.top = face->glyph->bitmap_top;
  // FreeType gives these metrics in 1/64 pixel: 640 becomes 10.
  glyph.advance = static_cast<int>(face->glyph->advance.x >> 6);
  glyph.ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  glyph.units_per_em = face->units_per_EM;
  outcome.glyph = std::move(glyph);
  return done("");
}

}  // namespace

RenderOutcome freetype_render(const std::filesystem::path& font, uint32_t pixel_size,
                              uint32_t codepoint) {
  return render_glyph(font, pixel_size, codepoint, 0);
}

RenderOutcome freetype_render_index(const std::filesystem::path& font, uint32_t pixel_size,
                                    uint32_t glyph_index) {
  return render_glyph(font, pixel_size, std::nullopt, glyph_index);
}

std::string freetype_refused_glyphs(const std::filesystem::path& font, uint32_t pixel_size) {
  return freetype_refused_glyphs(font, std::vector<uint32_t>{pixel_size});
}

std::string freetype_refused_glyphs(const std::filesystem::path& font,
                                    const std::vector<uint32_t>& pixel_sizes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return "FT_Init_FreeType failed\n";
  FT_Face face = nullptr;
  std::string refused;
  // Hinted, a font without instructions of its own is fitted by FreeType's
  // automatic hinter, as fontconfig's default settings have it.
  struct Mode {
    std::string_view name;
    FT_Int32 load;
    FT_Render_Mode render;
  };
  const Mode modes[] = {
      {"anti-aliased", FT_LOAD_DEFAULT, FT_RENDER_MODE_NORMAL},
      {"monochrome", FT_LOAD_TARGET_MONO, FT_RENDER_MODE_MONO},
      {"unhinted anti-aliased", FT_LOAD_NO_HINTING, FT_RENDER_MODE_NORMAL},
      {"unhinted monochrome", FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO, FT_RENDER_MODE_MONO},
  };
  if (FT_New_Face(library, font.c_str(), 0, &face) != 0) refused = "FT_New_Face failed\n";
  for (const uint32_t size : pixel_sizes) {
    if (!face) break;
    if (FT_Set_Pixel_Sizes(face, 0, size) != 0) {
      refused += fmt::format("{} px: FT_Set_Pixel_Sizes failed\n", size);
      continue;
    }
    for (FT_Long id = 0; id < face->num_glyphs; ++id) {
      const auto index = static_cast<FT_UInt>(id);
      for (const Mode& mode : modes) {
        // Loading and rendering are separate steps so that the report can name the one that
        // failed; a glyph that did not load is not rendered.
        FT_Error error = FT_Load_Glyph(face, index, mode.load);
        std::string_view what = "load";
        if (error == 0) {
          what = "render";
          error = FT_Render_Glyph(face->glyph, mode.render);
        }
        if (error != 0) {
          refused += fmt::format("glyph {} at {} px: {} {} error 0x{:x}\n", id, size, mode.name,
                                 what, error);
        }
      }
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return refused;
}

GlyphBitmap speckle(uint32_t width, uint32_t height, uint32_t seed) {
  GlyphBitmap b{{}, width, height};
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < width * height; ++i) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same pixels on every run. The top
    // four bits range from 0 to 15, and the seven values below 7 become ink.
    state = state * 1664525u + 1013904223u;
    b.bytes.push_back((state >> 28) < 7 ? 1 : 0);
  }
  return b;
}

GlyphBitmap crop_to_ink(const GlyphBitmap& bitmap) {
  // The box starts inside out, so the first ink pixel sets all four edges. The far edges are
  // exclusive: ink in columns 2 and 4 gives x0 = 2, x1 = 5 and a width of 3. Without ink x0 is
  // never below x1, which is the test for an empty result.
  uint32_t x0 = bitmap.width, y0 = bitmap.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    for (uint32_t x = 0; x < bitmap.width; ++x) {
      if (!bitmap.bytes[static_cast<size_t>(y) * bitmap.width + x]) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  GlyphBitmap out;
  if (x0 >= x1) return out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      out.bytes.push_back(bitmap.bytes[static_cast<size_t>(y) * bitmap.width + x] ? 1 : 0);
    }
  }
  return out;
}

std::string bitmap_picture(const GlyphBitmap& bitmap) {
  std::string out = fmt::format("{}x{}\n", bitmap.width, bitmap.height);
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    for (uint32_t x = 0; x < bitmap.width; ++x) {
      const size_t i = static_cast<size_t>(y) * bitmap.width + x;
      // A byte array shorter than width times height prints as '.' instead of being read past its
      // end.
      out += i < bitmap.bytes.size() && bitmap.bytes[i] ? '#' : '.';
    }
    out += '\n';
  }
  return out;
}

ToolResult ots_sanitize(const std::filesystem::path& font) {
  return run_tool({"ots-sanitize", font.string()});
}

ToolResult fonttools_best_cmap(const std::filesystem::path& font) {
  // checkChecksums=2 turns a wrong checksum into an exception, and font[table] forces each table
  // to be parsed, which fontTools otherwise puts off until first use. An uncaught exception ends
  // Python with a non-zero status.
  static constexpr const char* kScript =
      "import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "font = TTFont(sys.argv[1], checkChecksums=2)\n"
      "for table in font.keys():\n"
      "    font[table]\n"
      "for cp in sorted(font.getBestCmap()):\n"
      "    print(cp)\n";
  return run_tool({"/usr/bin/python3", "-c", kScript, font.string()});
}

ToolResult fc_query_charset(const std::filesystem::path& font) {
  // The newline becomes part of the output, while fontconfig_charset_text adds none, so a
  // comparison must allow for it.
  return run_tool({"fc-query", "--format=%{charset}\n", font.string()});
}

std::string fontconfig_charset_text(const std::set<uint32_t>& codepoints) {
  std::string out;
  auto it = codepoints.begin();
  while (it != codepoints.end()) {
    const uint32_t first = *it;
    uint32_t last = first;
    // Runs are found thanks to the set's ascending order: hex 41, 42, 43 and 61 give "41-43 61".
    for (++it; it != codepoints.end() && *it == last + 1; ++it) last = *it;
    if (!out.empty()) out += ' ';
    out += first == last ? fmt::format("{:x}", first) : fmt::format("{:x}-{:x}", first, last);
  }
  return out;
}

}  // namespace tallowick::testing
