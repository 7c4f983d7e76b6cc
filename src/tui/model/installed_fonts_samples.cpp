// The texts an installed font shows under its name: the frames of its
// project's animations written with the font's characters, the glyph records of
// its glyph map, and the sample blocks less what the animations already show.
#include "tui/model/installed_fonts.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace tallowick {

namespace {

// Stands in for a frame that gives no text, so the frame list keeps one entry per frame key, in
// the manifest's order.
std::string missing_frame_text(std::string_view frame_key) {
  return "[missing:" + std::string(frame_key) + "]";
}

// rows x emitted columns, a frame costing at least one step per line; none when
// that does not fit in 64 bits.
std::optional<uint64_t> grid_frame_cost(uint64_t rows, uint64_t emitted_cols) {
  // Zero columns still cost one per row, because grid_frame_lines pushes an empty line for each
  // row: 1000 rows of 0 columns cost 1000, not 0.
  const uint64_t per_line = std::max<uint64_t>(emitted_cols, 1);
  uint64_t cost = 0;
  // A wrapped product could look small and pass the limits: 2^32 rows by 2^32 columns would come
  // out as 0.
  if (__builtin_mul_overflow(rows, per_line, &cost)) return std::nullopt;
  return cost;
}

std::string grid_frame_text(std::string_view frame_key, uint64_t rows, uint64_t emitted_cols,
                            const GlyphCodepointResolver& glyphs) {
  std::string text;
  const std::vector<std::string> lines =
      grid_frame_lines(frame_key, rows, emitted_cols, glyphs, 0, rows);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line feed goes between lines only, so a one-row frame holds none and zero rows give an
    // empty text.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::vector<AnimationFrameTexts> collect_sample_rows(const std::vector<AnimationDef>& animations,
                                                     const GlyphMapIndex& glyph_map) {
  const GlyphCodepointResolver glyphs(glyph_map);
  // One budget serves all animations of the font and is passed by reference, so earlier animations
  // in the manifest are served first.
  uint64_t tile_budget = kMaxSampleTilesPerFont;
  std::vector<AnimationFrameTexts> out;
  out.reserve(animations.size());
  for (const AnimationDef& animation : animations) {
    out.push_back({animation.name, build_sample_rows(animation, glyphs, tile_budget)});
  }
  return out;
}

std::vector<std::string> build_sample_rows(const AnimationDef& animation,
                                           const GlyphCodepointResolver& glyphs,
                                           uint64_t& tile_budget) {
  std::vector<std::string> frames;
  frames.reserve(animation.frames.size());
  // Frames that are not grids need one lookup each and leave the tile budget alone.
  if (animation.type != AnimationType::Grid) {
    for (const std::string& frame : animation.frames) {
      frames.push_back(glyphs.resolve(frame).value_or(missing_frame_text(frame)));
    }
    return frames;
  }
  const uint64_t rows = animation.rows.value_or(1);
  const uint64_t cols = animation.cols.value_or(1);
  uint64_t emitted_cols = 0;
  // Each column is emitted as two tiles, so 2 rows by 3 columns give 6 tiles a line and cost 12.
  // The doubling is checked too, since a huge column count would wrap to a small one.
  const bool cols_fit = !__builtin_mul_overflow(cols, uint64_t{2}, &emitted_cols);
  const std::optional<uint64_t> cost =
      cols_fit ? grid_frame_cost(rows, emitted_cols) : std::nullopt;
  const bool frame_fits = cost && *cost <= kMaxSampleTilesPerFrame;
  for (const std::string& frame : animation.frames) {
    // frame_fits implies that cost holds a value, so the dereference is valid. Comparing with the
    // budget first keeps the unsigned subtraction below from wrapping. A refused frame takes
    // nothing, so a later animation with smaller frames may still fit.
    if (frame_fits && *cost <= tile_budget) {
      tile_budget -= *cost;
      frames.push_back(grid_frame_text(frame, rows, emitted_cols, glyphs));
    } else {
      frames.push_back(missing_frame_text(frame));
    }
  }
  return frames;
}

std::vector<std::string> grid_frame_lines(std::string_view frame_key, uint64_t rows,
                                          uint64_t emitted_cols,
                                          const GlyphCodepointResolver& glyphs, uint64_t row_begin,
                                          uint64_t row_end) {
  std::vector<std::string> lines;
  for (uint64_t row = row_begin; row < row_end; ++row) {
    std::string line;
    // A UTF-8 character takes at most 4 bytes. This allocates before any tile is looked up, so the
    // caller must have bounded emitted_cols, as build_sample_rows does.
    line.reserve(static_cast<std::size_t>(emitted_cols) * 4);
    append_tile_characters(line, frame_key, rows, emitted_cols, row, glyphs, 0, emitted_cols);
    lines.push_back(std::move(line));
  }
  return lines;
}

// `rows` and `emitted_cols` only form the key and do not limit the loop; the ranges must lie
// within them. Frame "spin" with 2 rows and 6 emitted columns looks up, for row 1,
// "spin#compose:2x6:1:0" to "spin#compose:2x6:1:5".
void append_tile_characters(std::string& line, std::string_view frame_key, uint64_t rows,
                            uint64_t emitted_cols, uint64_t row,
                            const GlyphCodepointResolver& glyphs, uint64_t col_begin,
                            uint64_t col_end) {
  // The key's constant part is written once; only the column changes.
  std::string key = std::string(frame_key) + "#compose:" + std::to_string(rows) + "x" +
                    std::to_string(emitted_cols) + ":" + std::to_string(row) + ":";
  const std::size_t stem = key.size();
  for (uint64_t col = col_begin; col < col_end; ++col) {
    // Drops the previous column's digits; without this, column 10 after column 9 would read "910".
    key.resize(stem);
    key += std::to_string(col);
    std::optional<std::string> character = glyphs.resolve(key);
    // An empty text counts as unresolved, so the column still gets its space and later tiles stay
    // in place.
    if (character && !character->empty()) {
      line += *character;
    } else {
      line += ' ';
    }
  }
}

std::vector<SampleGlyphInfo> parse_sample_codepoints(
    const std::vector<MappingEntry>& entries,
    const std::map<std::string, uint8_t>& threshold_overrides, uint8_t threshold) {
  std::vector<SampleGlyphInfo> out;
  out.reserve(entries.size());
  for (const MappingEntry& entry : entries) {
    std::optional<char32_t> codepoint = parse_codepoint(entry.codepoint);
    if (!codepoint) continue;
    // Overrides are looked up by source, so a tile key is first reduced to its base source and all
    // tiles of one image share its threshold.
    auto override = threshold_overrides.find(compose_key_base_source(entry.source_file));
    out.push_back({*codepoint, entry.glyph_name, entry.source_file,
                   override == threshold_overrides.end() ? threshold : override->second});
  }
  return out;
}

std::vector<std::string> filter_sample_blocks(const std::vector<std::string>& blocks,
                                              const std::set<std::string>& frame_texts,
                                              const std::set<char32_t>& frame_characters) {
  std::vector<std::string> out;
  for (const std::string& block : blocks) {
    // Frame texts are stored trimmed, so the block is trimmed for the comparison. This runs on the
    // whole block, before any characters are removed.
    if (frame_texts.contains(std::string(trim_unicode_whitespace(block)))) continue;
    std::string kept;
    kept.reserve(block.size());
    std::size_t pos = 0;
    while (pos < block.size()) {
      // utf8_next moves pos past the character, so its start is kept to copy all its bytes.
      const std::size_t start = pos;
      char32_t c = 0;
      if (!utf8_next(block, pos, c)) {
        // A byte that is no character cannot be a frame's: it stays.
        kept += block[pos++];
        continue;
      }
      // White space stays so that the line feeds of a grid block survive: with A and B as frame
      // characters, "AB\nCD" becomes "\nCD".
      if (is_unicode_whitespace(c) || !frame_characters.contains(c)) {
        kept.append(block, start, pos - start);
      }
    }
    // Trimming only decides whether the block is blank; what is stored keeps its outer white
    // space.
    if (trim_unicode_whitespace(kept).empty()) continue;
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace tallowick
