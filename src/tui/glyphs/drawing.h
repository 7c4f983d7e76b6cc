// The Glyphs page: the glyph list, its preview pane, and the half-block
// previews that every preview of the terminal UI is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "term/frame.h"
#include "term/style.h"
#include "term/text.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Half-block previews ------------------------------------------------------------
//
// A preview is a list of plain lines. A line that carries pixels is four spaces
// followed by two equal characters per sampled column; each line shows two
// sampled source rows through the half blocks, so one sample covers about a
// square of the terminal. When nothing can be drawn the list is one message
// line, also indented by four spaces. Everything here is pure.

// A 0/1 bitmap, row-major, one byte per pixel (1 = ink); `bits` holds exactly
// width x height bytes.
struct PreviewBitmap {
  std::vector<uint8_t> bits;
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const PreviewBitmap&) const = default;
};

// How half_block_lines sizes its output. `max_cols` is the column budget in
// samples before the 0.88 factor, `max_rows` the line budget. `fill_width`
// sizes from the budgets alone instead of limiting them by the bitmap's size;
// `trim_blank_lines` drops lines without ink; `keep_aspect` shrinks one axis so
// that the bitmap keeps its proportions.
struct PreviewFit {
  uint16_t max_cols = 0;
  uint16_t max_rows = 0;
  bool fill_width = false;
  bool trim_blank_lines = false;
  bool keep_aspect = false;
};

// What one sampled column of one line shows, always as two equal characters:
// Full "██" (both samples inked), Upper "▀▀" (top only), Lower "▄▄" (bottom
// only), Empty two spaces.
enum class HalfBlock : uint8_t { Full, Upper, Lower, Empty };

inline constexpr const char* kPreviewTooSmall = "    [Preview too small]";
inline constexpr const char* kNoVisiblePixels = "    [No visible pixels at threshold]";
inline constexpr const char* kCompositionPreviewUnavailable =
    "    [Composition preview unavailable]";

// The largest composition canvas, in cells, that a preview builds. Grid sizes
// come from a manifest a user may edit by hand; a larger canvas shows
// kCompositionPreviewUnavailable instead of being allocated on every frame.
inline constexpr uint64_t kMaxCompositionCanvasCells = uint64_t{16} << 20;

// The core: samples `bitmap` into lines as `fit` asks. A budget of 0, an empty
// bitmap or one whose bytes do not match its size gives kPreviewTooSmall; when
// trimming leaves no line, kNoVisiblePixels.
std::vector<term::Line> half_block_lines(const PreviewBitmap& bitmap, const PreviewFit& fit);

// Keeps, in order, only the lines holding at least one of "█", "▀" or "▄".
void retain_block_glyph_lines(std::vector<term::Line>& lines);

// The rows from the first to the last one holding ink, or none when the
// bitmap is empty or holds no ink.
std::optional<PreviewBitmap> crop_bitmap_rows(const PreviewBitmap& bitmap);

// One glyph entry's coverage as a preview: a pixel is ink when (coverage >=
// threshold) differs from `invert`. Coverage bytes missing for some pixels
// (an entry whose coverage does not match its size) count as no ink. The
// trimmed form cuts the bitmap to its inked rows and drops blank lines; the
// uncropped one shows the whole glyph, blank lines included.
std::vector<term::Line> coverage_preview_lines(const GlyphEntry& entry, uint8_t threshold,
                                               bool invert, uint16_t max_cols, uint16_t max_rows);
std::vector<term::Line> coverage_preview_lines_uncropped(const GlyphEntry& entry, uint8_t threshold,
                                                         bool invert, uint16_t max_cols,
                                                         uint16_t max_rows);

// The tiles of one grid composition assembled on a canvas of `cols` x `rows`
// tiles of the first tile's size (`cols` counts emitted columns) and shown as a
// preview. Tiles without a grid position, recorded for another grid, or of
// another size are left out; pixels beyond the canvas or the tile's coverage
// are skipped; a later tile at the same position wins. The trimmed form cuts
// the canvas to the box around its ink and samples it at most at its own size;
// the uncropped one fills the budgets keeping the aspect.
std::vector<term::Line> composition_preview_lines(const std::vector<const GlyphEntry*>& tiles,
                                                  uint8_t threshold, bool invert, std::size_t rows,
                                                  std::size_t cols, uint16_t max_cols,
                                                  uint16_t max_rows);
std::vector<term::Line> composition_preview_lines_uncropped(
    const std::vector<const GlyphEntry*>& tiles, uint8_t threshold, bool invert, std::size_t rows,
    std::size_t cols, uint16_t max_cols, uint16_t max_rows);

// ---- The Glyphs list ---------------------------------------------------------------

// One line per row, in order: what the row stands for, the expand marker
// ("[+]" / "[-]") of animations and compositions, the code point of a glyph,
// tile or frame, and the two-character marker (" *" threshold override, " +"
// picked as an animation frame). A glyph's code point is the one the project's
// glyph lock holds for its glyph key, so it stays the glyph's own after other
// sources are removed; a glyph the lock does not know yet (added since the last
// build) shows "U+" and dashes as wide as the column's code points, since its
// code point is only chosen by the next build.
std::vector<term::Line> glyph_list_lines(const std::vector<GlyphRow>& rows, const TuiApp& app,
                                         term::Color accent, term::Color muted);

// ---- The page -----------------------------------------------------------------------

// Draws the Glyphs page into `area` (the page band of the frame): the install
// button and the glyph list on the left, the preview pane with its detail
// lines and controls (or the open grid or animation pop-up) on the right.
void draw_glyphs_screen(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent);

}  // namespace tallowick
