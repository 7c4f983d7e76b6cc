#include "font_build/truetype_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>

#include "base/text.h"
#include "font_build/parallel.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"

namespace tallowick {
namespace {

GlyphBitmap notdef_bitmap(uint32_t width, uint32_t height) {
  GlyphBitmap box{std::vector<uint8_t>(static_cast<size_t>(width) * height, 0), width, height};
  const uint32_t border = std::max<uint32_t>(1, height / 16);
  const uint32_t bottom_from = height > border ? height - border : 0;
  const uint32_t right_from = width > border ? width - border : 0;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      const bool ink = r < border || r >= bottom_from || c < border || c >= right_from;
      box.bytes[static_cast<size_t>(r) * width + c] = ink ? 1 : 0;
    }
  }
  return box;
}

void log_bleed(const FontGlyph& glyph, const GlyphEdges& edges, const BleedAmounts& amounts) {
  std::string names;
  const std::pair<bool, const char*> flags[] = {
      {edges.left, "left"}, {edges.right, "right"}, {edges.top, "top"}, {edges.bottom, "bottom"}};
  for (const auto& [on, name] : flags) {
    if (!on) continue;
    if (!names.empty()) names += ",";
    names += name;
  }
  debug_event("ttf.bleed", fmt::format("glyph={} codepoint={} edges={} x_units={} y_units={}",
                                       glyph.name, format_codepoint(glyph.codepoint), names,
                                       amounts.horizontal, amounts.vertical));
}

}  // namespace

Result<Bytes> encode_ttf(std::string_view font_name, std::string_view identity, uint32_t glyph_size,
                         std::span<const FontGlyph> glyphs,
                         std::span<const GlyphEdgeBleed> bleeds) {
  if (glyphs.size() != bleeds.size()) {
    return fail(fmt::format("TTF export metadata mismatch: {} glyphs but {} centering flags",
                            glyphs.size(), bleeds.size()));
  }
  if (glyph_size > 4095) return fail("glyph_size is too large for TTF export");
  const TtfMetrics m = ttf_metrics(glyph_size);
  const auto em = static_cast<uint16_t>(m.em);
  // From glyph size 2048 the em no longer fits the signed 16-bit metrics; such
  // fonts never get that far, since the .notdef's top row (always ink) then
  // lies at y = em and fails the coordinate check.
  const auto ascent = static_cast<int16_t>(m.ascent);
  const auto descender = static_cast<int16_t>(-m.descent);
  const auto half_advance = static_cast<uint16_t>(m.half_width * 16);

  std::vector<TtfGlyph> encoded;
  encoded.reserve(glyphs.size() + 2);
  const GlyphEdgeBleed centred{true, std::nullopt};
  encoded.push_back(TRY(glyph_outline_from_bitmap(notdef_bitmap(m.half_width, glyph_size), false, 0,
                                                  em, ascent, descender, half_advance, centred)));
  const GlyphBitmap blank{std::vector<uint8_t>(static_cast<size_t>(m.half_width) * glyph_size, 0),
                          m.half_width, glyph_size};
  encoded.push_back(TRY(
      glyph_outline_from_bitmap(blank, true, 0x20, em, ascent, descender, half_advance, centred)));

  // Glyphs outline independently; in parallel unless the debug log is on, whose
  // bleed events then keep glyph order. The first failing glyph in order wins.
  // With `glyf` given, glyph i's record is encoded at its offset there.
  const bool debug = pipeline_debug_enabled();
  encoded.resize(glyphs.size() + 2);
  auto outline_all = [&](std::optional<std::span<uint8_t>> glyf,
                         std::span<const uint32_t> offsets) -> Status {
    auto outline = [&](size_t i) -> Status {
      const FontGlyph& glyph = glyphs[i];
      const GlyphBitmap& bitmap = glyph.bitmap;
      if (bitmap.height != glyph_size) {
        return fail(fmt::format("TTF export expected glyph height {}, got {}x{}", glyph_size,
                                bitmap.width, bitmap.height));
      }
      if (bitmap.width > 4095) return fail("glyph width is too large for TTF export");
      if (bleeds[i].edges) {
        const BleedAmounts amounts = TRY(bleed_amounts(m.em, bitmap.height, *bleeds[i].edges));
        if (debug) log_bleed(glyph, *bleeds[i].edges, amounts);
      }
      const auto advance = static_cast<uint16_t>(bitmap.width * 16);
      if (glyf) {
        const auto record = glyf->subspan(offsets[i + 2], offsets[i + 3] - offsets[i + 2])
                                .first(glyf_record_size(bitmap));
        encoded[i + 2] = TRY(glyph_outline_into(record, bitmap, true, glyph.codepoint, em, ascent,
                                                descender, advance, bleeds[i]));
      } else {
        encoded[i + 2] = TRY(glyph_outline_from_bitmap(bitmap, true, glyph.codepoint, em, ascent,
                                                       descender, advance, bleeds[i]));
      }
      return {};
    };
    if (debug) {
      for (size_t i = 0; i < glyphs.size(); ++i) TRY(outline(i));
      return {};
    }
    return parallel_for_each_index(glyphs.size(), outline);
  };

  // The records are encoded straight into the file when it can be laid out
  // from the ink counts alone: a glyph of 16,384 ink pixels or more fails its
  // outline, and is left to the path that encodes each record on its own.
  std::vector<size_t> sizes = {encoded[0].data.size(), encoded[1].data.size()};
  bool in_place = glyphs.size() + 2 < 65536;
  for (size_t i = 0; in_place && i < glyphs.size(); ++i) {
    const size_t size = glyf_record_size(glyphs[i].bitmap);
    in_place = size < 12 + 22 * size_t{16384};
    sizes.push_back(size);
    encoded[i + 2].mapped = true;
    encoded[i + 2].codepoint = glyphs[i].codepoint;
  }
  if (in_place) {
    auto encode = [&](std::span<uint8_t> glyf, std::span<const uint32_t> offsets) -> Status {
      for (size_t i = 0; i < 2; ++i) {
        Bytes& record = encoded[i].data;
        std::copy(record.begin(), record.end(), glyf.begin() + offsets[i]);
        record = Bytes();
      }
      return outline_all(glyf, offsets);
    };
    if (auto file = build_font_file_encoding(encoded, sizes, em, ascent, descender, font_name,
                                             identity, encode)) {
      return std::move(*file);
    }
  }
  const Status outlined = outline_all(std::nullopt, {});
  if (!outlined) return fail(outlined.error());
  if (encoded.size() >= 65536) return fail("too many glyphs for simple TTF export");
  return build_font_file(encoded, em, ascent, descender, font_name, identity);
}

Status write_ttf(const std::filesystem::path& path, std::string_view font_name,
                 std::string_view identity, uint32_t glyph_size, std::span<const FontGlyph> glyphs,
                 std::span<const GlyphEdgeBleed> bleeds) {
  const Bytes bytes = TRY(encode_ttf(font_name, identity, glyph_size, glyphs, bleeds));
  TRY_WRAP(write_whole_file(path, bytes), context_failed_to_write_path, path);
  return {};
}

}  // namespace tallowick
