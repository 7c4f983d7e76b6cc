#include "font_build/truetype_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <span>

#include "base/text.h"
#include "font_build/parallel.h"
#include "font_build/turn_writer.h"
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

namespace {

// Records are encoded in runs of about this many bytes, each run in a buffer of
// its worker's and handed on whole: the font is never held in memory at once.
constexpr size_t kRunBytes = size_t{256} << 10;
// At most this much of the font waits to be written while one worker writes.
constexpr size_t kQueuedBytes = size_t{8} << 20;

Bytes& run_buffer() {
  thread_local Bytes buffer;
  return buffer;
}

// Where the font's bytes go: `begin` learns the file's size once it is laid
// out, then `put` receives pieces at their offsets, in any order, one at a
// time; together they cover the file.
using BeginFile = std::function<Status(uint64_t size)>;
using PutPiece = std::function<Status(uint64_t offset, std::span<const uint8_t> bytes)>;

// The font, through `begin` and `put` when it can be laid out before the
// glyphs are encoded (every font that can be built at all), else returned
// whole.
Result<std::optional<Bytes>> emit_ttf(std::string_view font_name, std::string_view identity,
                                      uint32_t glyph_size, std::span<const FontGlyph> glyphs,
                                      std::span<const GlyphEdgeBleed> bleeds,
                                      const BeginFile& begin, const PutPiece& put) {
  if (glyphs.size() != bleeds.size()) {
    return fail(fmt::format("TTF export metadata mismatch: {} glyphs but {} centering flags",
                            glyphs.size(), bleeds.size()));
  }
  if (glyph_size > 4095) return fail("glyph_size is too large for TTF export");
  const TtfMetrics m = ttf_metrics(glyph_size);
  // The em stays within 16,384 units, so it and every metric made of it fit
  // the signed 16-bit fields.
  const auto em = static_cast<uint16_t>(m.em);
  const auto ascent = static_cast<int16_t>(m.ascent);
  const auto descender = static_cast<int16_t>(-m.descent);
  const auto half_advance = static_cast<uint16_t>(m.half_width * m.units_per_pixel);

  std::vector<TtfGlyph> encoded;
  encoded.reserve(glyphs.size() + 2);
  const GlyphEdgeBleed centred{true, std::nullopt};
  encoded.push_back(TRY(glyph_outline_from_bitmap(notdef_bitmap(m.half_width, glyph_size), false, 0,
                                                  em, ascent, descender, half_advance, centred)));
  const GlyphBitmap blank{std::vector<uint8_t>(static_cast<size_t>(m.half_width) * glyph_size, 0),
                          m.half_width, glyph_size};
  encoded.push_back(TRY(
      glyph_outline_from_bitmap(blank, true, 0x20, em, ascent, descender, half_advance, centred)));

  // Glyph i's outline, into `record` when given (exactly its record's size),
  // else into its own buffer.
  const bool debug = pipeline_debug_enabled();
  encoded.resize(glyphs.size() + 2);
  auto outline = [&](size_t i, std::optional<std::span<uint8_t>> record) -> Status {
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
    const auto advance = static_cast<uint16_t>(bitmap.width * m.units_per_pixel);
    const std::string_view picture = glyph.picture.empty() ? glyph.name : glyph.picture;
    encoded[i + 2] = record
                         ? TRY(glyph_outline_into(*record, bitmap, true, glyph.codepoint, em,
                                                  ascent, descender, advance, bleeds[i], picture))
                         : TRY(glyph_outline_from_bitmap(bitmap, true, glyph.codepoint, em, ascent,
                                                         descender, advance, bleeds[i], picture));
    return {};
  };
  // Glyphs outline independently; in parallel unless the debug log is on, whose
  // bleed events then keep glyph order. The first failing glyph in order wins.
  auto for_each = [&](size_t count, const std::function<Status(size_t)>& work) -> Status {
    if (!debug) return parallel_for_each_index(count, work);
    for (size_t i = 0; i < count; ++i) TRY(work(i));
    return {};
  };

  // The file is laid out from the records' sizes alone, unless a glyph's
  // record would be larger than any glyph that can be drawn: that glyph fails
  // its outline, which the path that encodes each record on its own reports in
  // glyph order.
  std::vector<size_t> sizes(glyphs.size() + 2, 0);
  sizes[0] = encoded[0].data.size();
  sizes[1] = encoded[1].data.size();
  bool planned = glyphs.size() + 2 < 65536;
  // Each size is that of the glyph's traced outline, measured on every core.
  if (planned) {
    TRY(parallel_for_each_index(glyphs.size(), [&](size_t i) -> Status {
      sizes[i + 2] = glyf_record_size(glyphs[i].bitmap);
      return {};
    }));
  }
  const size_t drawn_max = 12 + 2 * kDrawnContoursMax + 5 * kDrawnPointsMax;
  for (size_t i = 0; planned && i < glyphs.size(); ++i) {
    planned = sizes[i + 2] <= drawn_max;
    encoded[i + 2].mapped = true;
    encoded[i + 2].codepoint = glyphs[i].codepoint;
  }
  std::optional<FontFilePlan> plan;
  if (planned) {
    plan = TRY(plan_font_file(encoded, sizes, em, ascent, descender, font_name, identity));
  }
  if (!plan) {
    TRY(for_each(glyphs.size(), [&](size_t i) { return outline(i, std::nullopt); }));
    if (encoded.size() >= 65536) return fail("too many glyphs for simple TTF export");
    return std::optional<Bytes>(
        TRY(build_font_file(encoded, em, ascent, descender, font_name, identity)));
  }

  TRY(begin(plan->file_size));
  const std::vector<uint32_t>& offsets = plan->record_offsets;
  // Runs of records: glyph indices [starts[r], starts[r + 1]).
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (offsets[i + 2] - offsets[starts.back() + 2] >= kRunBytes) starts.push_back(i);
  }
  starts.push_back(glyphs.size());
  const size_t runs = starts.size() - 1;
  // A failed write is kept apart, so that a failing glyph is reported first
  // whatever order the runs were written in.
  std::vector<uint32_t> run_sums(runs + 1, 0);
  std::vector<std::optional<Error>> write_failures(runs + 1);
  std::atomic<bool> write_failed{false};
  TurnWriter writer(
      [&](size_t slot, uint64_t offset, std::span<const uint8_t> bytes) {
        if (write_failed.load()) return;
        auto written = put(offset, bytes);
        if (written) return;
        write_failures[slot] = std::move(written).error();
        write_failed.store(true);
      },
      kQueuedBytes);
  auto emit = [&](size_t slot, uint64_t at, Bytes& bytes) {
    run_sums[slot] = sfnt_checksum(bytes);
    writer.submit(slot, plan->glyf_offset + at, bytes);
  };
  {
    // The .notdef and the space, made before the file was laid out.
    Bytes first(offsets[2], 0);
    for (size_t i = 0; i < 2; ++i) {
      std::copy(encoded[i].data.begin(), encoded[i].data.end(), first.begin() + offsets[i]);
      encoded[i].data = Bytes();
    }
    emit(runs, 0, first);
  }
  const Status outlined = for_each(runs, [&](size_t r) -> Status {
    const uint32_t from = offsets[starts[r] + 2];
    Bytes& buffer = run_buffer();
    buffer.resize(offsets[starts[r + 1] + 2] - from);
    for (size_t i = starts[r]; i < starts[r + 1]; ++i) {
      const auto record =
          std::span(buffer).subspan(offsets[i + 2] - from, offsets[i + 3] - offsets[i + 2]);
      const size_t size = sizes[i + 2];
      std::fill(record.begin() + static_cast<ptrdiff_t>(size), record.end(), 0);
      TRY(outline(i, record.first(size)));
    }
    emit(r, from, buffer);
    return {};
  });
  run_buffer() = Bytes();
  if (!outlined) return fail(outlined.error());
  // The runs' order first, then the .notdef's place at the end of the slots.
  for (auto& failure : write_failures) {
    if (failure) return fail(std::move(*failure));
  }
  uint32_t glyf_sum = 0;
  for (const uint32_t sum : run_sums) glyf_sum += sum;
  for (const FilePiece& piece : TRY(finish_font_file(*plan, encoded, glyf_sum, em, ascent,
                                                     descender, font_name, identity))) {
    TRY(put(piece.offset, piece.bytes));
  }
  return std::optional<Bytes>();
}

}  // namespace

Result<Bytes> encode_ttf(std::string_view font_name, std::string_view identity, uint32_t glyph_size,
                         std::span<const FontGlyph> glyphs,
                         std::span<const GlyphEdgeBleed> bleeds) {
  Bytes out;
  auto begin = [&](uint64_t size) -> Status {
    out.assign(static_cast<size_t>(size), 0);
    return {};
  };
  auto put = [&](uint64_t offset, std::span<const uint8_t> bytes) -> Status {
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(offset));
    return {};
  };
  auto whole = TRY(emit_ttf(font_name, identity, glyph_size, glyphs, bleeds, begin, put));
  if (whole) return std::move(*whole);
  return out;
}

Status write_ttf(const std::filesystem::path& path, std::string_view font_name,
                 std::string_view identity, uint32_t glyph_size, std::span<const FontGlyph> glyphs,
                 std::span<const GlyphEdgeBleed> bleeds) {
  std::optional<PositionalFile> file;
  auto begin = [&](uint64_t) -> Status {
    file.emplace(TRY_WRAP(PositionalFile::create(path), context_failed_to_write_path, path));
    return {};
  };
  auto put = [&](uint64_t offset, std::span<const uint8_t> bytes) -> Status {
    TRY_WRAP(file->write_at(offset, bytes), context_failed_to_write_path, path);
    return {};
  };
  auto emitted = emit_ttf(font_name, identity, glyph_size, glyphs, bleeds, begin, put);
  Status done;
  if (!emitted) {
    done = fail(std::move(emitted).error());
  } else if (*emitted) {
    done = write_whole_file(path, **emitted);
    if (!done) done = fail(context_failed_to_write_path(std::move(done).error(), path));
  } else {
    done = file->close();
    if (!done) done = fail(context_failed_to_write_path(std::move(done).error(), path));
  }
  // A font left half-written would pass for a whole one.
  if (!done && file) {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return done;
}

}  // namespace tallowick
