/*
 * Turns glyph coverage into small pictures made of half-block characters. Coverage bytes are first
 * thresholded into a bitmap of 0 and 1, either for one glyph or for a grid of tiles pasted onto a
 * shared canvas. The cropping variants then cut away blank margins while the uncropped ones keep
 * the full cell, and both end in half_block_lines, which scales the bitmap and samples it without
 * averaging. No state is kept between calls, and input that cannot be drawn comes back as a
 * one-line message instead of an empty result.
 */
#include "tui/glyphs/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {
namespace {

// Each text is two characters wide because a terminal cell is roughly twice as tall as it is wide,
// so one sample column by one line looks about square. The aspect arithmetic in half_block_lines
// relies on this.
constexpr std::string_view kFull = "██";
constexpr std::string_view kUpper = "▀▀";
constexpr std::string_view kLower = "▄▄";
constexpr std::string_view kEmpty = "  ";

std::string_view half_block_text(HalfBlock block) {
  switch (block) {
    case HalfBlock::Full:
      return kFull;
    case HalfBlock::Upper:
      return kUpper;
    case HalfBlock::Lower:
      return kLower;
    case HalfBlock::Empty:
      break;
  }
  return kEmpty;
}

std::vector<term::Line> message(const char* text) { return {term::Line(text)}; }

// Clamps at the largest 64-bit value where a plain product would wrap round to a small number and
// slip under the canvas cap. The test divides, so it cannot overflow itself, and the check for
// zero guards that division.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// Coverage equal to the threshold counts as ink: with 128, a value of 128 is ink and 127 is not.
// Comparing with `invert` acts as an exclusive or and swaps the two answers.
bool is_ink(uint8_t coverage, uint8_t threshold, bool invert) {
  return (coverage >= threshold) != invert;
}

PreviewBitmap coverage_bitmap(const GlyphEntry& entry, uint8_t threshold, bool invert) {
  PreviewBitmap bitmap;
  bitmap.width = entry.width;
  bitmap.height = entry.height;
  const std::size_t count = std::size_t{entry.width} * entry.height;
  bitmap.bits.assign(count, 0);
  // Coverage may be shorter than width times height. Cells past its end keep the 0 from the
  // assign, so they stay blank even with `invert` set.
  const std::size_t known = std::min(count, entry.coverage.size());
  for (std::size_t i = 0; i < known; ++i) {
    bitmap.bits[i] = is_ink(entry.coverage[i], threshold, invert) ? 1 : 0;
  }
  return bitmap;
}

// The canvas of a composition, or none when it cannot be built: no grid, no
// tiles, a first tile without size, or a canvas above the cap.
std::optional<PreviewBitmap> composition_canvas(const std::vector<const GlyphEntry*>& tiles,
                                                uint8_t threshold, bool invert, std::size_t rows,
                                                std::size_t cols) {
  if (rows == 0 || cols == 0 || tiles.empty() || tiles.front() == nullptr) return std::nullopt;
  const uint64_t w = tiles.front()->width;
  const uint64_t h = tiles.front()->height;
  if (w == 0 || h == 0) return std::nullopt;
  const uint64_t canvas_w = saturating_mul(cols, w);
  const uint64_t canvas_h = saturating_mul(rows, h);
  // Tested before the canvas is allocated, so an oversized grid costs no memory.
  if (saturating_mul(canvas_w, canvas_h) > kMaxCompositionCanvasCells) return std::nullopt;

  PreviewBitmap canvas;
  canvas.width = canvas_w;
  canvas.height = canvas_h;
  canvas.bits.assign(canvas_w * canvas_h, 0);
  for (const GlyphEntry* tile : tiles) {
    if (tile == nullptr || !tile->composition) continue;
    const GlyphComposition& place = *tile->composition;
    // A tile cut for another grid or with another size is left out and its place stays blank,
    // while the rest is still drawn. Where two tiles claim the same position, the later one in the
    // list overwrites the earlier.
    if (place.rows != rows || place.cols != cols || tile->width != w || tile->height != h) {
      continue;
    }
    // Positions beyond the grid are clipped pixel by pixel below; the origin
    // saturates so that a huge position stays beyond the canvas.
    const uint64_t origin_x = saturating_mul(place.col, w);
    const uint64_t origin_y = saturating_mul(place.row, h);
    if (origin_x >= canvas_w || origin_y >= canvas_h) continue;
    for (uint64_t y = 0; y < h; ++y) {
      const uint64_t canvas_y = origin_y + y;
      if (canvas_y >= canvas_h) break;
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t canvas_x = origin_x + x;
        if (canvas_x >= canvas_w) break;
        const uint64_t source = y * w + x;
        if (source >= tile->coverage.size()) continue;
        canvas.bits[canvas_y * canvas_w + canvas_x] =
            is_ink(tile->coverage[source], threshold, invert) ? 1 : 0;
      }
    }
  }
  return canvas;
}

}  // namespace

std::vector<term::Line> half_block_lines(const PreviewBitmap& bitmap, const PreviewFit& fit) {
  const std::size_t width = bitmap.width;
  const std::size_t height = bitmap.height;
  // The bits must fill the bitmap exactly, since the sampling below indexes them without further
  // checks. Dividing first keeps width * height from overflowing: 10 by 10 with 50 bits fails
  // because 10 is more than 50 / 10.
  if (fit.max_cols == 0 || fit.max_rows == 0 || width == 0 || height == 0 || bitmap.bits.empty() ||
      width > bitmap.bits.size() / height || bitmap.bits.size() != width * height) {
    return message(kPreviewTooSmall);
  }

  // Without `fill_width` the budgets stop at the bitmap's own size, so a small picture is not
  // stretched to the limits. The width is then cut to 88 percent: a budget of 50 gives 44 sample
  // columns, and 20 gives 17.6, rounded to 18.
  const std::size_t col_budget =
      fit.fill_width ? fit.max_cols : std::min<std::size_t>(fit.max_cols, width);
  const float scaled = static_cast<float>(col_budget) * 0.88f;
  std::size_t col_count = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(scaled)));
  std::size_t row_count =
      fit.fill_width ? fit.max_rows : std::min<std::size_t>(fit.max_rows, height);

  // The tighter axis sets one scale for both. A bitmap 20 wide and 10 high with room for 44 by 30
  // has ratios 2.2 and 3, so it becomes 44 columns by 22 lines.
  if (fit.keep_aspect) {
    const double s = std::min(static_cast<double>(col_count) / static_cast<double>(width),
                              static_cast<double>(row_count) / static_cast<double>(height));
    const auto fitted = [s](std::size_t size, std::size_t limit) {
      const double wanted = std::round(static_cast<double>(size) * s);
      if (wanted < 1.0) return std::size_t{1};
      if (wanted >= static_cast<double>(limit)) return limit;
      return static_cast<std::size_t>(wanted);
    };
    col_count = fitted(width, col_count);
    row_count = fitted(height, row_count);
  }

  std::vector<term::Line> lines;
  lines.reserve(row_count);
  for (std::size_t i = 0; i < row_count; ++i) {
    const uint64_t top =
        std::min<uint64_t>((uint64_t{4} * i + 1) * height / (uint64_t{4} * row_count), height - 1);
    const uint64_t bottom =
        std::min<uint64_t>((uint64_t{4} * i + 3) * height / (uint64_t{4} * row_count), height - 1);
    std::string text = "    ";
    text.reserve(4 + col_count * kFull.size());
    for (std::size_t j = 0; j < col_count; ++j) {
      const uint64_t x =
          std::min<uint64_t>((uint64_t{2} * j + 1) * width / (uint64_t{2} * col_count), width - 1);
      const bool t = bitmap.bits[top * width + x] != 0;
      const bool b = bitmap.bits[bottom * width + x] != 0;
      const HalfBlock block = t && b ? HalfBlock::Full
                              : t    ? HalfBlock::Upper
                              : b    ? HalfBlock::Lower
                                     : HalfBlock::Empty;
      text += half_block_text(block);
    }
    lines.emplace_back(std::move(text));
  }

  // Trimming can remove all lines of a blank bitmap, which is why the empty check follows it.
  // Without trimming, a blank bitmap comes back as lines of spaces.
  if (fit.trim_blank_lines) retain_block_glyph_lines(lines);
  if (lines.empty()) return message(kNoVisiblePixels);
  return lines;
}

// Blank lines go wherever they stand, so a gap between two inked parts closes up as well as the
// margins.
void retain_block_glyph_lines(std::vector<term::Line>& lines) {
  const auto has_block = [](const term::Line& line) {
    return std::any_of(line.spans.begin(), line.spans.end(), [](const term::Span& span) {
      const std::string& s = span.content;
      return s.find("█") != std::string::npos || s.find("▀") != std::string::npos ||
             s.find("▄") != std::string::npos;
    });
  };
  std::erase_if(lines, [&](const term::Line& line) { return !has_block(line); });
}

// Trims blank rows at the top and bottom but keeps the full width and the blank rows in between.
// Ink in rows 2 and 5 gives a height of 5 - 2 + 1 = 4; no ink at all gives none.
std::optional<PreviewBitmap> crop_bitmap_rows(const PreviewBitmap& bitmap) {
  if (bitmap.bits.empty() || bitmap.width == 0) return std::nullopt;
  const std::size_t rows = std::min(bitmap.height, bitmap.bits.size() / bitmap.width);
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    const auto begin = bitmap.bits.begin() + static_cast<std::ptrdiff_t>(y * bitmap.width);
    const bool inked = std::any_of(begin, begin + static_cast<std::ptrdiff_t>(bitmap.width),
                                   [](uint8_t bit) { return bit != 0; });
    if (!inked) continue;
    if (!first) first = y;
    last = y;
  }
  if (!first) return std::nullopt;
  PreviewBitmap cropped;
  cropped.width = bitmap.width;
  cropped.height = last - *first + 1;
  cropped.bits.assign(bitmap.bits.begin() + static_cast<std::ptrdiff_t>(*first * bitmap.width),
                      bitmap.bits.begin() + static_cast<std::ptrdiff_t>((last + 1) * bitmap.width));
  return cropped;
}

std::vector<term::Line> coverage_preview_lines(const GlyphEntry& entry, uint8_t threshold,
                                               bool invert, uint16_t max_cols, uint16_t max_rows) {
  if (max_rows == 0 || max_cols == 0 || entry.width == 0 || entry.height == 0) {
    return message(kPreviewTooSmall);
  }
  const std::optional<PreviewBitmap> cropped =
      crop_bitmap_rows(coverage_bitmap(entry, threshold, invert));
  if (!cropped) return message(kNoVisiblePixels);
  return half_block_lines(*cropped, PreviewFit{.max_cols = max_cols,
                                               .max_rows = max_rows,
                                               .fill_width = true,
                                               .trim_blank_lines = true,
                                               .keep_aspect = true});
}

// Keeps the blank rows, so the glyph stays where it sits in its cell and frames of equal size come
// out at the same scale. The animation preview depends on this to hold still between frames.
std::vector<term::Line> coverage_preview_lines_uncropped(const GlyphEntry& entry, uint8_t threshold,
                                                         bool invert, uint16_t max_cols,
                                                         uint16_t max_rows) {
  if (max_rows == 0 || max_cols == 0 || entry.width == 0 || entry.height == 0) {
    return message(kPreviewTooSmall);
  }
  return half_block_lines(coverage_bitmap(entry, threshold, invert),
                          PreviewFit{.max_cols = max_cols,
                                     .max_rows = max_rows,
                                     .fill_width = true,
                                     .trim_blank_lines = false,
                                     .keep_aspect = true});
}

std::vector<term::Line> composition_preview_lines(const std::vector<const GlyphEntry*>& tiles,
                                                  uint8_t threshold, bool invert, std::size_t rows,
                                                  std::size_t cols, uint16_t max_cols,
                                                  uint16_t max_rows) {
  if (max_cols == 0 || max_rows == 0) return message(kCompositionPreviewUnavailable);
  const std::optional<PreviewBitmap> canvas =
      composition_canvas(tiles, threshold, invert, rows, cols);
  if (!canvas) return message(kCompositionPreviewUnavailable);

  const std::size_t w = canvas->width;
  // Starts from an inside-out box: top is the height, which is at least 1, and bottom is 0. If no
  // pixel is inked these never change, and top > bottom reports that.
  std::size_t top = canvas->height, bottom = 0, left = w, right = 0;
  for (std::size_t y = 0; y < canvas->height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (canvas->bits[y * w + x] == 0) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (top > bottom) return message(kNoVisiblePixels);

  PreviewBitmap box;
  box.width = right - left + 1;
  box.height = bottom - top + 1;
  box.bits.reserve(box.width * box.height);
  for (std::size_t y = top; y <= bottom; ++y) {
    const auto row = canvas->bits.begin() + static_cast<std::ptrdiff_t>(y * w);
    box.bits.insert(box.bits.end(), row + static_cast<std::ptrdiff_t>(left),
                    row + static_cast<std::ptrdiff_t>(right + 1));
  }
  // Each axis is fitted by itself and not enlarged beyond the box's own size, so the proportions
  // may change.
  return half_block_lines(box, PreviewFit{.max_cols = max_cols,
                                          .max_rows = max_rows,
                                          .fill_width = false,
                                          .trim_blank_lines = true,
                                          .keep_aspect = false});
}

std::vector<term::Line> composition_preview_lines_uncropped(
    const std::vector<const GlyphEntry*>& tiles, uint8_t threshold, bool invert, std::size_t rows,
    std::size_t cols, uint16_t max_cols, uint16_t max_rows) {
  const std::optional<PreviewBitmap> canvas =
      composition_canvas(tiles, threshold, invert, rows, cols);
  if (!canvas) return message(kCompositionPreviewUnavailable);
  return half_block_lines(*canvas, PreviewFit{.max_cols = max_cols,
                                              .max_rows = max_rows,
                                              .fill_width = true,
                                              .trim_blank_lines = false,
                                              .keep_aspect = true});
}

}  // namespace tallowick
