// The tweak step of the creation workflows: a live half-block preview of the
// current source at the tried threshold and grayscale settings, the step's
// buttons, and the last export and grayscale profile lines or the grayscale
// editor's knobs.
#include "tui/workflow/tweak_step_drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "term/block.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "tui/glyphs/drawing.h"
#include "tui/model/source_keys.h"
#include "tui/render/knob_rows.h"
#include "tui/workflow/creation.h"
#include "tui/workflow/preview_bitmap.h"

namespace tallowick {

using term::Color;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

namespace {

// Values 0 to 2 of grayscale_knob are the editor's knobs in drawing order, so 3 is free to mean
// that none is being edited.
constexpr uint8_t kEditorClosed = 3;
constexpr const char* kNoSource = "    [Import at least one source first]";
// Shown when the picture gives no coverage and no glyph entry exists for the source either;
// kUnavailable is for coverage of the wrong size.
constexpr const char* kNotAvailable = "    [Preview not available yet]";
constexpr const char* kUnavailable = "    [Preview unavailable]";

bool is_animated(HomeWorkflowKind kind) {
  return kind == HomeWorkflowKind::AnimatedGlyph || kind == HomeWorkflowKind::AnimatedGridGlyph;
}

// The source the preview shows: the current frame, the grid image, or the
// reviewed source (the last imported one once the review is past its end).
std::optional<std::string> preview_source(const TuiApp& app, HomeWorkflowKind kind) {
  if (is_animated(kind)) {
    // Also guards the modulo below, which brings a running frame number into range: 7 with 3
    // frames picks index 1.
    if (app.animation_frames.empty()) return std::nullopt;
    return app.animation_frames[app.preview_frame % app.animation_frames.size()];
  }
  if (kind == HomeWorkflowKind::GridGlyph) return app.grid_source;
  if (app.preview_index < app.reviewed_sources.size()) {
    return app.reviewed_sources[app.preview_index];
  }
  if (app.imported_sources.empty()) return std::nullopt;
  return app.imported_sources.back();
}

// The preview's size in samples: columns and lines.
struct Budget {
  uint16_t cols = 0;
  uint16_t rows = 0;
};

// Narrows without wrapping: a negative value becomes 0 and 70000 becomes 65535.
uint16_t to_budget(int value) {
  return static_cast<uint16_t>(std::clamp(value, 0, int{std::numeric_limits<uint16_t>::max()}));
}

std::vector<Line> one_line(const char* text) { return {Line(text)}; }

// Draws a source that is already cut into tiles, using the tried threshold and not the one stored
// in its entries. None when the source has no composition or no tile entries, which sends
// preview_lines on to the picture itself.
std::optional<std::vector<Line>> grid_tile_lines(const TuiApp& app, const std::string& key,
                                                 Budget budget) {
  const auto composition = app.config.compositions.find(key);
  if (composition == app.config.compositions.end()) return std::nullopt;
  // Points into glyph_entries, which stays unchanged while the lines are made.
  std::vector<const GlyphEntry*> tiles;
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.source_key == key && entry.composition) tiles.push_back(&entry);
  }
  // tiles.front() below needs at least one tile; its invert setting is used for the whole grid.
  if (tiles.empty()) return std::nullopt;
  const uint64_t cols = composition->second.cols;
  // Each composition column counts as two emitted ones, so 3 becomes 6. A count too large to
  // double is passed on as it is instead of wrapping.
  const uint64_t emitted = cols > std::numeric_limits<uint64_t>::max() / 2 ? cols : cols * 2;
  return composition_preview_lines_uncropped(tiles, app.tweak_threshold, tiles.front()->invert,
                                             static_cast<std::size_t>(composition->second.rows),
                                             static_cast<std::size_t>(emitted), budget.cols,
                                             budget.rows);
}

// The fallback when the picture gives no coverage: draws from the glyph entry made earlier, still
// at the tried threshold.
std::vector<Line> stored_entry_lines(const TuiApp& app, const std::string& key, Budget budget) {
  const GlyphEntry* found = nullptr;
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.source_key != key) continue;
    // An entry outside a composition wins and ends the search; a tile is only remembered, and the
    // first one found is used if nothing better follows.
    if (!entry.composition) {
      found = &entry;
      break;
    }
    if (found == nullptr) found = &entry;
  }
  if (found == nullptr) return one_line(kNotAvailable);
  return coverage_preview_lines_uncropped(*found, app.tweak_threshold, found->invert, budget.cols,
                                          budget.rows);
}

// Turns coverage into ink at the tried threshold and draws it, or returns a one-line notice when
// there is nothing to draw.
std::vector<Line> coverage_lines(const TuiApp& app, const std::string& key,
                                 const std::vector<uint8_t>& coverage, HomeWorkflowKind kind,
                                 int inner_width, Budget budget) {
  // Held in 64 bits so that the square below is not computed in a narrower type.
  const uint64_t size = app.config.glyph_size;
  // The sample budget is (width - 8) / 2, so a width under 10 leaves no column at all.
  if (inner_width - 8 < 2 || size == 0) return one_line(kPreviewTooSmall);
  // The bitmap is declared as size by size, so coverage of another length must not reach it.
  if (coverage.size() != size * size) return one_line(kUnavailable);
  const auto invert_override = app.config.invert_overrides.find(key);
  // A source without an invert override is drawn uninverted.
  const bool invert =
      invert_override != app.config.invert_overrides.end() && invert_override->second;
  PreviewBitmap bitmap{std::vector<uint8_t>(coverage.size()), static_cast<std::size_t>(size),
                       static_cast<std::size_t>(size)};
  bool inked = false;
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    // The comparison with `invert` flips the result. At threshold 128, coverage 200 is ink and 50
    // is not; with invert set, 50 is ink and 200 is not.
    const bool ink = (coverage[i] >= app.tweak_threshold) != invert;
    bitmap.bits[i] = ink ? 1 : 0;
    inked = inked || ink;
  }
  // Frames keep their blank rows, so a shape that moves within the frame is seen to move. As
  // nothing is cropped here, a frame without ink needs its own test.
  if (is_animated(kind)) {
    if (!inked) return one_line(kNoVisiblePixels);
    return half_block_lines(bitmap, PreviewFit{budget.cols, budget.rows, true, false, true});
  }
  // For the other kinds the rows are cropped first, and no result means there was no ink to keep.
  const std::optional<PreviewBitmap> cut = crop_bitmap_rows(bitmap);
  if (!cut) return one_line(kNoVisiblePixels);
  return half_block_lines(*cut, PreviewFit{budget.cols, budget.rows, true, true, true});
}

// Tries the sources of a preview in order: the tiles of a composition, the picture file, then a
// stored glyph entry. Every way out returns at least a notice or drawn lines, so the box is not
// left without an explanation.
std::vector<Line> preview_lines(const TuiApp& app, const std::optional<std::string>& key,
                                HomeWorkflowKind kind, int inner_width, Budget budget) {
  if (!key) return one_line(kNoSource);
  if (auto tiles = grid_tile_lines(app, *key, budget)) return std::move(*tiles);
  // Also none for a file that is gone or cannot be decoded, which is when the stored entry steps
  // in. The coverage already has the grayscale settings applied but not the threshold.
  const std::optional<std::vector<uint8_t>> coverage =
      load_preview_bitmap(app, app.config.input_dir / *key);
  if (!coverage) return stored_entry_lines(app, *key, budget);
  return coverage_lines(app, *key, *coverage, kind, inner_width, budget);
}

Line preview_header(const TuiApp& app, const std::optional<std::string>& key, HomeWorkflowKind kind,
                    Color accent) {
  Line header{Span("  "),
              Span(key ? "Source: " + source_file_name(*key) : std::string("No source selected"),
                   term::fg(accent)),
              Span("  ")};
  if (kind == HomeWorkflowKind::Glyph) {
    // At least 1, so an empty review reads "Image 1/1" and not "0/0".
    const std::size_t count = std::max<std::size_t>(app.reviewed_sources.size(), 1);
    // With 3 sources, index 1 shows 2 and index 3 shows 3. Testing the index first keeps the + 1
    // from overflowing.
    const std::size_t shown =
        app.preview_index >= count ? count : std::min(app.preview_index + 1, count);
    header.spans.emplace_back("Image " + std::to_string(shown) + "/" + std::to_string(count) + "  ",
                              term::fg(Color::DarkGray));
  } else {
    header.spans.emplace_back("");
  }
  // Compared with the project threshold, the same test by which save_tweak_threshold decides
  // whether to store an override.
  const bool is_default = app.tweak_threshold == app.config.threshold;
  header.spans.emplace_back("Threshold: " + std::to_string(app.tweak_threshold) + " (" +
                                (is_default ? "default" : "custom*") + ")",
                            term::fg(Color::White));
  return header;
}

term::Block tweak_block(const char* title, Color accent) {
  return term::Block(Line(Span(title, term::fg(accent))))
      .with_border_style(term::fg(Color::DarkGray));
}

// ---- Buttons ---------------------------------------------------------------------------

bool grayscale_is_default(int16_t brightness, int16_t contrast, uint16_t gamma_percent) {
  // At these values tweak_gray_table maps each luma to itself, so turning gray on only removes the
  // colour.
  return brightness == 0 && contrast == 0 && gamma_percent == 100;
}

// A button's label as a knob: the values (grayscale on or off, the marks of
// changed settings, the threshold, the frame shown) are never cut.
KnobText button_knob(const TuiApp& app, TweakControl control, HomeWorkflowKind kind) {
  // A plain button is a knob with an empty separator and value, so that both kinds go through the
  // same layout.
  auto button = [](std::string name) { return KnobText{std::move(name), "", "", std::nullopt}; };
  auto knob = [](std::string name, std::string value) {
    return KnobText{std::move(name), ": ", std::move(value), std::nullopt};
  };
  switch (control) {
    case TweakControl::GrayToggle:
      return knob("Gray", app.tweak_grayscale ? "ON" : "OFF");
    case TweakControl::GrayOptions:
      // The mark of changed settings stays when the name shortens.
      if (grayscale_is_default(app.tweak_brightness, app.tweak_contrast, app.tweak_gamma_percent)) {
        return button("Gray Options");
      }
      return KnobText{"Gray Options", " ", "*", std::nullopt};
    case TweakControl::Threshold:
      // The mark is part of the value and not of the name, so it survives when the cell shrinks.
      return knob("Threshold", std::to_string(app.tweak_threshold) +
                                   (app.tweak_threshold != app.config.threshold ? " *" : ""));
    case TweakControl::Frames: {
      const std::size_t count = app.animation_frames.size();
      // Without frames the modulo below would divide by zero. Otherwise frame number 7 of 3 frames
      // reads "2/3".
      if (count == 0) return knob("Frames", "-");
      return knob("Frames",
                  std::to_string(app.preview_frame % count + 1) + "/" + std::to_string(count));
    }
    case TweakControl::ExportTest:
      return button("Export Test");
    case TweakControl::Continue:
      if (kind != HomeWorkflowKind::Glyph) return button("Continue");
      // Agrees with next_preview: "Next" only while another source follows, so index 2 of 3 reads
      // "Finish". The first test keeps index + 1 from wrapping to 0, which would wrongly read as
      // "Next".
      return button(app.preview_index < std::numeric_limits<std::size_t>::max() &&
                            app.preview_index + 1 < app.reviewed_sources.size()
                        ? "Next"
                        : "Finish");
    case TweakControl::Back:
      return button("Back");
    case TweakControl::SkipAll:
      break;
  }
  return button("Skip All");
}

// While the grayscale editor is open the Gray Options button is highlighted, whatever button holds
// the focus.
Style button_style(const TuiApp& app, TweakControl control, Color accent) {
  const bool editing = app.grayscale_knob != kEditorClosed;
  return knob_style(editing ? control == TweakControl::GrayOptions : control == app.tweak_focus,
                    accent);
}

// Cells of `width` with a two-cell gap between neighbours, then the rest. When
// the row is too narrow the cells shrink, each keeping room for its value.
std::vector<Rect> cell_row(Rect row, const std::vector<KnobText>& knobs, int width) {
  // Knobs and gaps alternate: three knobs ask for five cells, and those at 0, 2 and 4 are
  // returned. Callers index the result by knob, which relies on knob_row_cells giving one
  // rectangle per asked cell, in order.
  std::vector<KnobCell> asked;
  for (const KnobText& knob : knobs) {
    if (!asked.empty()) asked.push_back(knob_gap(2));
    asked.push_back(knob_cell(knob, width));
  }
  std::vector<Rect> cells;
  const std::vector<Rect> placed = knob_row_cells(row, asked);
  for (std::size_t i = 0; i < placed.size(); i += 2) cells.push_back(placed[i]);  // not the gaps
  return cells;
}

void draw_knob(term::Frame& frame, Rect cell, const KnobText& knob, Style style) {
  // The text is made for the cell's real width, which can be less than the width asked for.
  frame.render_widget(
      term::Paragraph(knob_line(knob, cell.width, style)).aligned(term::Alignment::Center), cell);
}

void draw_buttons(term::Frame& frame, const TuiApp& app, Rect row, Color accent,
                  HomeWorkflowKind kind) {
  // step_tweak_focus walks this same list, so Left and Right follow the order on screen. Controls,
  // knobs and cells share one index.
  const auto controls = tweak_controls(kind);
  std::vector<KnobText> knobs;
  for (TweakControl control : controls) knobs.push_back(button_knob(app, control, kind));
  const std::vector<Rect> cells = cell_row(row, knobs, 18);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    draw_knob(frame, cells[i], knobs[i], button_style(app, controls[i], accent));
  }
}

// ---- Grayscale lines ---------------------------------------------------------------------

std::string signed_text(int16_t value) { return fmt::format("{}{}", value >= 0 ? "+" : "", value); }

// Integer arithmetic keeps two exact decimals: 105 gives "1.05" and 50 gives "0.50". Without the
// added zero, 105 would read "1.5".
std::string gamma_text(uint16_t gamma_percent) {
  const unsigned hundredths = gamma_percent % 100;
  return std::to_string(gamma_percent / 100) + "." + (hundredths < 10 ? "0" : "") +
         std::to_string(hundredths);
}

void draw_wrapped(term::Frame& frame, Rect area, Line line) {
  frame.render_widget(term::Paragraph(std::move(line)).wrapped(term::Wrap::WithTrimming), area);
}

void draw_profile_rows(term::Frame& frame, const TuiApp& app, Rect export_row, Rect profile_row,
                       Color accent, HomeWorkflowKind kind) {
  // Before the first export the row stays blank but keeps its place, so the line below does not
  // shift.
  if (app.last_export_path) {
    draw_wrapped(frame, export_row,
                 Line{Span(" Last export: ", term::fg(accent)),
                      Span(display_path(*app.last_export_path), term::fg(Color::White))});
  }
  // Shows the settings the preview is computed with, whether or not grayscale is switched on.
  const bool is_default =
      grayscale_is_default(app.tweak_brightness, app.tweak_contrast, app.tweak_gamma_percent);
  Line line{
      Span(" Grayscale profile: ", term::fg(accent)),
      Span("B " + signed_text(app.tweak_brightness) + ", C " + signed_text(app.tweak_contrast) +
               ", G " + gamma_text(app.tweak_gamma_percent) + " (" +
               (is_default ? "default" : "modified*") + ")",
           term::fg(Color::White)),
      Span("  ")};
  if (is_animated(kind)) {
    line.spans.emplace_back(
        "Export count: " + std::to_string(app.export_count) + " (focus Export + Up/Down)  ",
        term::fg(accent));
  } else {
    line.spans.emplace_back("");
  }
  line.spans.emplace_back(
      "Left/Right focus, Up/Down changes toggle/threshold/frame/export count, Enter "
      "toggle/open/export/continue.",
      term::fg(Color::DarkGray));
  draw_wrapped(frame, profile_row, std::move(line));
}

void draw_editor_rows(term::Frame& frame, const TuiApp& app, Rect knob_row, Rect hint_row,
                      Color accent) {
  // The knobs show the editor's scratch values, while the preview and the profile line read the
  // tweak values.
  const AnimationGrayscaleOptions& values = app.grayscale_scratch;
  const std::vector<KnobText> knobs = {
      KnobText{"Brightness", ": ", signed_text(values.brightness), std::nullopt},
      KnobText{"Contrast", ": ", signed_text(values.contrast), std::nullopt},
      KnobText{"Gamma", ": ", gamma_text(values.gamma_percent), std::nullopt}};
  const std::vector<Rect> cells = cell_row(knob_row, knobs, 20);
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    // The position in `knobs` is the value of grayscale_knob, so reordering the list would
    // highlight the wrong knob.
    draw_knob(frame, cells[i], knobs[i], knob_style(app.grayscale_knob == i, accent));
  }
  draw_wrapped(frame, hint_row,
               Line{Span(" Captive edit: ", term::fg(accent)),
                    Span("Left/Right choose knob, Up/Down adjust, Enter apply, q/Esc cancel",
                         term::fg(Color::DarkGray))});
}

}  // namespace

// Works out the room for the preview first, builds its lines, and then places the buttons and text
// rows under a box sized to those lines.
void draw_tweaking_step(term::Frame& frame, const TuiApp& app, Rect area, Color accent,
                        HomeWorkflowKind kind) {
  frame.render_widget(tweak_block(" Tweaking Step ", accent), area);
  const Rect inner = term::Block::inner(area);
  const int width = inner.width;
  const int height = inner.height;
  // Nine rows are set aside: 3 + 3 + 1 for the rows under the preview and 2 for the margin. A
  // height of 24 leaves 15; a very low pop-up still gets 3.
  const int preview_space = std::max(height - 9, 3);
  // The 3 taken off are the box's two borders and the header line. A width of 60 and a preview
  // space of 15 give 26 columns and 12 lines.
  const Budget budget{to_budget(std::max(width - 8, 0) / 2),
                      to_budget(std::max(preview_space - 3, 1))};

  const std::optional<std::string> key = preview_source(app, kind);
  std::vector<Line> lines{preview_header(app, key, kind, accent)};
  for (Line& line : preview_lines(app, key, kind, width, budget)) lines.push_back(std::move(line));
  // The box shrinks to its content: the header and a one-line notice need 4 rows with the borders,
  // and the buttons move up to meet it. The count is capped before the cast so that it fits an
  // int.
  const int box_height = std::min(
      static_cast<int>(std::min<std::size_t>(lines.size() + 2, std::numeric_limits<int>::max())),
      preview_space);

  // The last, flexible part takes up what is left over, so the fixed rows keep their heights.
  const std::vector<Rect> rows = term::split_vertical(
      inner.inner(1),
      {term::Length(box_height), term::Length(3), term::Length(3), term::Length(1), term::Min(0)});
  frame.render_widget(term::Paragraph(std::move(lines))
                          .wrapped(term::Wrap::WithoutTrimming)
                          .with_block(tweak_block(" Preview ", accent)),
                      rows[0]);
  draw_buttons(frame, app, rows[1], accent, kind);
  // The editor takes over the two rows of the export and profile lines, so opening it does not
  // move the preview or the buttons.
  if (app.grayscale_knob == kEditorClosed) {
    draw_profile_rows(frame, app, rows[2], rows[3], accent, kind);
  } else {
    draw_editor_rows(frame, app, rows[2], rows[3], accent);
  }
}

}  // namespace tallowick
