/*
 * Draws the Glyphs page from the application state without changing it. The install button and the
 * glyph list fill the left column; the right column holds the grid box, the animation pop-up or
 * the preview of the selected row. The rows are built once per draw and handed to both list and
 * preview, so the selected index means the same row in both. The preview stacks edit buttons,
 * detail lines and a picture, which is either the playing animation frame or a still. Without an
 * active manifest the page is a single hint.
 */
#include "tui/glyphs/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "term/block.h"
#include "term/layout.h"
#include "term/list.h"
#include "term/paragraph.h"
#include "tui/glyphs/popup_drawing.h"
#include "tui/model/glyphs.h"
#include "tui/model/selection_queries.h"
#include "tui/model/source_keys.h"

namespace tallowick {
namespace {

using term::Alignment;
using term::Color;
using term::Line;
using term::Modifier;
using term::Rect;
using term::Span;
using term::Style;

// The page never grows taller than this.
constexpr int kMaxPageHeight = 45;
constexpr Color kMuted = Color::DarkGray;

Style bold(Color c) { return term::fg(c).bold(); }

term::Block framed(Line title) {
  return term::Block(std::move(title)).with_border_style(term::fg(kMuted));
}

Style button_style(bool focused, Color accent) {
  return focused ? bold(Color::Black).with_bg(accent) : bold(Color::White).with_bg(Color::DarkGray);
}

const char* type_text(AnimationType type) {
  return type == AnimationType::Grid ? "Grid" : "Standard";
}

std::string glyph_source_text(bool verbose, const std::string& key,
                              const std::filesystem::path& source_path) {
  return verbose ? display_path(source_path) : source_file_name(key);
}

// Gives text such as "spin (Grid, 12 fps, 8 frames, " followed by the grayscale label and the
// threshold summary, which needs the app because frames can carry thresholds of their own.
std::string animation_summary_line(const TuiApp& app, const AnimationDef& animation) {
  return animation.name + " (" + type_text(animation.type) + ", " + std::to_string(animation.fps) +
         " fps, " + std::to_string(animation.frames.size()) + " frames, " +
         grayscale_label(animation.grayscale_processing) + ", th " +
         threshold_summary_text(app, animation) + ")";
}

std::vector<Line> missing_frame_line() { return {Line("    [Animation frame missing]")}; }

// The file text of a glyph's detail lines: the whole path when verbose, else
// its last component when that is valid UTF-8, else the glyph's name.
std::string entry_file_text(const TuiApp& app, const GlyphEntry& entry) {
  if (app.verbose_paths) return display_path(entry.source_path);
  const std::filesystem::path name = entry.source_path.filename();
  if (!name.empty() && display_path(name) == name.string()) return name.string();
  return entry.glyph_name;
}

// The number is padded to three places, so 7 and 255 take the same width and the text after it
// does not shift as the value changes.
Line threshold_line(Color accent, uint8_t threshold, bool overridden) {
  return Line({Span("  Threshold: "), Span(fmt::format("{:>3}", threshold), bold(accent)),
               Span(overridden ? " (overridden)" : " (default)", term::fg(kMuted))});
}

Line invert_line(Color accent, bool invert, bool overridden) {
  return Line({Span("  Invert: "), Span(invert ? "on" : "off", bold(accent)),
               Span(overridden ? " (overridden)" : " (default)", term::fg(kMuted))});
}

Line summary_line(const TuiApp& app, const AnimationDef* animation) {
  return Line({Span("  Animation: "),
               Span(animation != nullptr ? animation_summary_line(app, *animation) : "none",
                    term::fg(kMuted))});
}

// No value means that no manifest entry was found for the composition. Strong is handled after the
// switch, which also gives the function a return on every path.
Span bleed_span(std::optional<BleedLevel> bleed) {
  if (!bleed) return Span("n/a", bold(kMuted));
  switch (*bleed) {
    case BleedLevel::Off:
      return Span("OFF", bold(Color::LightRed));
    case BleedLevel::Weak:
      return Span("WEAK", bold(Color::Green));
    case BleedLevel::Strong:
      break;
  }
  return Span("STRONG", bold(Color::Yellow));
}

// Pane arithmetic is done in int and can go below zero in a small terminal. A plain cast would
// turn -3 into 65533 lines; here it becomes 0, which the preview functions answer with a message.
uint16_t budget(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 65535)); }

// Rows refer to glyphs by index, so an index past the end gives null instead of a bad read, and
// callers must test for it. The pointer leads into the app's own vector and holds while that
// vector is left unchanged.
const GlyphEntry* entry_at(const TuiApp& app, std::size_t index) {
  return index < app.glyph_entries.size() ? &app.glyph_entries[index] : nullptr;
}

void append(std::vector<Line>& lines, std::vector<Line> more) {
  for (Line& line : more) lines.push_back(std::move(line));
}

// For a glyph the glyph lock does not know yet, the line saying when it gets
// its code point (the list shows only a placeholder for it).
std::optional<Line> unassigned_codepoint_line(const TuiApp& app, const GlyphEntry* entry) {
  if (entry == nullptr || app.glyph_lock_codepoints.contains(entry->source_file)) {
    return std::nullopt;
  }
  return Line({Span("  Code point: "), Span("assigned at the next build", term::fg(kMuted))});
}

// The detail lines of the selected row.
std::vector<Line> detail_lines(const TuiApp& app, const GlyphRow& row,
                               const AnimationDef* animation, Color accent) {
  std::vector<Line> lines;
  // Shared by glyph and tile rows. A missing entry drops the file, threshold and invert lines but
  // keeps the animation line, and the blank lines at both ends set the block apart from the
  // buttons above and the picture below.
  const auto glyph_details = [&](const GlyphEntry* entry) {
    lines.emplace_back();
    if (entry != nullptr) {
      lines.push_back(
          Line({Span("  File: "), Span(entry_file_text(app, *entry), term::fg(Color::White))}));
      if (std::optional<Line> note = unassigned_codepoint_line(app, entry)) {
        lines.push_back(std::move(*note));
      }
      lines.push_back(threshold_line(accent, entry->threshold, entry->has_threshold_override));
      lines.push_back(invert_line(accent, entry->invert, entry->invert_override));
    }
    lines.push_back(summary_line(app, animation));
    lines.emplace_back();
  };
  if (const auto* g = std::get_if<GlyphRow::Glyph>(&row.row)) {
    glyph_details(entry_at(app, g->entry));
  } else if (const auto* t = std::get_if<GlyphRow::Tile>(&row.row)) {
    glyph_details(entry_at(app, t->entry));
  } else if (const auto* a = std::get_if<GlyphRow::Animation>(&row.row)) {
    if (a->animation >= app.config.animations.size()) return lines;
    const AnimationDef& def = app.config.animations[a->animation];
    lines.emplace_back();
    lines.push_back(Line({Span("  Animation: "), Span(def.name, bold(Color::White))}));
    lines.push_back(
        Line({Span("  Type: "), Span(type_text(def.type), term::fg(kMuted)), Span("  FPS: "),
              Span(std::to_string(def.fps), term::fg(accent)), Span("  Frames: "),
              Span(std::to_string(def.frames.size()), term::fg(accent)), Span("  "),
              Span(grayscale_label(def.grayscale_processing), term::fg(kMuted)),
              Span("  Threshold: "), Span(threshold_summary_text(app, def), term::fg(accent))}));
    // One value cannot describe frames that differ, so this line and the next say whether
    // overrides are mixed in, and turn yellow when they are.
    lines.push_back(
        sources_have_mixed_thresholds(app, def.frames)
            ? Line({Span("  Thresholds: "), Span("frame-specific overrides active (var. threshold)",
                                                 term::fg(Color::Yellow))})
            : Line({Span("  Thresholds: "), Span("uniform across frames", term::fg(kMuted))}));
    lines.push_back(
        sources_have_mixed_invert(app, def.frames)
            ? Line({Span("  Invert: "),
                    Span("frame-specific overrides active", term::fg(Color::Yellow))})
            : Line({Span("  Invert: "), Span("uniform across frames", term::fg(kMuted))}));
    lines.emplace_back();
  } else if (const auto* f = std::get_if<GlyphRow::Frame>(&row.row)) {
    // A frame can name a source that has no glyph entry. Its text then comes from the key alone,
    // even in verbose mode, since there is no path to show.
    const GlyphEntry* entry = f->entry ? entry_at(app, *f->entry) : nullptr;
    const std::string text = entry != nullptr
                                 ? glyph_source_text(app.verbose_paths, f->key, entry->source_path)
                                 : source_file_name(f->key);
    lines.emplace_back();
    lines.push_back(Line({Span("  Frame: "), Span(text, term::fg(Color::White))}));
    if (std::optional<Line> note = unassigned_codepoint_line(app, entry)) {
      lines.push_back(std::move(*note));
    }
    lines.push_back(summary_line(app, animation));
    lines.emplace_back();
  } else if (const auto* c = std::get_if<GlyphRow::Composition>(&row.row)) {
    // Two separate lookups feed this block: the glyph entry gives threshold and invert, the
    // manifest gives the bleed. Either may be missing without the other; a missing threshold or
    // bleed shows as n/a, while invert reads as off.
    const GlyphEntry* first = find_glyph_entry_by_source_key(app.glyph_entries, c->key);
    const auto manifest = app.config.compositions.find(c->key);
    const bool known = manifest != app.config.compositions.end();
    lines.emplace_back();
    lines.push_back(Line(
        {Span("  Composition: "), Span(source_file_name(c->key), term::fg(Color::White)), Span(" "),
         Span(fmt::format("({}x{})", c->rows, c->cols), term::fg(Color::Yellow)),
         Span(" "), Span("[L/R:", term::fg(kMuted)),
         bleed_span(known ? std::optional(manifest->second.horizontal_bleed) : std::nullopt),
         Span(" T/B:", term::fg(kMuted)),
         bleed_span(known ? std::optional(manifest->second.vertical_bleed) : std::nullopt),
         Span("]", term::fg(kMuted))}));
    if (first != nullptr) {
      lines.push_back(threshold_line(accent, first->threshold, first->has_threshold_override));
    } else {
      lines.push_back(Line({Span("  Threshold: "), Span("n/a", term::fg(kMuted))}));
    }
    const bool invert = first != nullptr && first->invert;
    lines.push_back(invert_line(accent, invert, invert));
    lines.push_back(Line({Span("  Preview: "), Span("Assembled composition", term::fg(kMuted))}));
    lines.push_back(summary_line(app, animation));
    lines.emplace_back();
  }
  return lines;
}

// The frame key the preview plays: a frame row's own key, else the frame the
// playback of the selection's animation stands on.
std::optional<std::string> playing_frame_key(const TuiApp& app, const GlyphRow& row,
                                             const AnimationDef* animation) {
  if (animation == nullptr) return std::nullopt;
  if (const auto* f = std::get_if<GlyphRow::Frame>(&row.row)) return f->key;
  // Playback is matched by name, so one that runs for another animation is ignored. The frame
  // number is held to the last frame: 9 with 6 frames gives 5. The empty test must come first,
  // since size() - 1 would wrap round on an empty list.
  if (app.animation_playback && app.animation_playback->name == animation->name &&
      !animation->frames.empty()) {
    return animation->frames[std::min(app.animation_playback->frame, animation->frames.size() - 1)];
  }
  return std::nullopt;
}

// Draws one frame of an animation. The first entry matching the key supplies threshold and invert
// for the whole picture, with the project's threshold and no invert when none matches. A grid
// frame is assembled from its tiles, while a standard one is a single glyph. Both take the
// uncropped path so that the picture keeps its scale and place, which cropping to each frame's ink
// would upset.
std::vector<Line> playing_preview_lines(const TuiApp& app, const AnimationDef& animation,
                                        const std::string& key, uint16_t max_cols,
                                        uint16_t max_rows) {
  const bool grid = animation.type == AnimationType::Grid;
  const GlyphEntry* shown = nullptr;
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (matches_composition_key(entry, grid, key)) {
      shown = &entry;
      break;
    }
  }
  const uint8_t threshold = shown != nullptr ? shown->threshold : app.config.threshold;
  const bool invert = shown != nullptr && shown->invert;
  if (grid) {
    std::vector<const GlyphEntry*> tiles;
    for (const GlyphEntry& entry : app.glyph_entries) {
      if (entry.source_key == key && entry.composition) tiles.push_back(&entry);
    }
    // A grid animation saved without its grid previews as 2 x 2.
    const uint64_t rows = animation.rows.value_or(2);
    const uint64_t cols = animation.cols.value_or(2);
    // The canvas is twice as many tiles wide as the grid has columns: 3 columns give 6.
    // composition_canvas leaves out tiles whose own column count differs from the number passed,
    // so `cols` undoubled would drop tiles recorded with 6. The test keeps the doubling from
    // wrapping round.
    const uint64_t emitted = cols > UINT64_MAX / 2 ? UINT64_MAX : 2 * cols;
    return composition_preview_lines_uncropped(tiles, threshold, invert, rows, emitted, max_cols,
                                               max_rows);
  }
  if (shown == nullptr) return missing_frame_line();
  return coverage_preview_lines_uncropped(*shown, threshold, invert, max_cols, max_rows);
}

// Shows the selected row at rest, cropped to its ink so that blank margins take no room. Animation
// rows fall through to an empty result, as their picture comes from playback; a missing entry
// gives no lines either.
std::vector<Line> still_preview_lines(const TuiApp& app, const GlyphRow& row, uint16_t max_cols,
                                      uint16_t max_rows) {
  const auto glyph = [&](const GlyphEntry* entry) -> std::vector<Line> {
    if (entry == nullptr) return {};
    return coverage_preview_lines(*entry, entry->threshold, entry->invert, max_cols, max_rows);
  };
  if (const auto* g = std::get_if<GlyphRow::Glyph>(&row.row)) return glyph(entry_at(app, g->entry));
  if (const auto* t = std::get_if<GlyphRow::Tile>(&row.row)) return glyph(entry_at(app, t->entry));
  if (const auto* f = std::get_if<GlyphRow::Frame>(&row.row)) {
    return f->entry ? glyph(entry_at(app, *f->entry)) : std::vector<Line>{};
  }
  if (const auto* c = std::get_if<GlyphRow::Composition>(&row.row)) {
    std::vector<const GlyphEntry*> tiles;
    for (const GlyphEntry& entry : app.glyph_entries) {
      if (entry.source_key == c->key) tiles.push_back(&entry);
    }
    // The first tile speaks for the whole composition: its threshold and invert flag are applied
    // to the other tiles too, even where their own values differ.
    const uint8_t threshold = tiles.empty() ? app.config.threshold : tiles.front()->threshold;
    const bool invert = !tiles.empty() && tiles.front()->invert;
    return composition_preview_lines(tiles, threshold, invert, c->rows, c->emitted_cols, max_cols,
                                     max_rows);
  }
  return {};
}

// The "  Edit" row of buttons for the selection's threshold, frame rate and
// invert flag, or none when the selection has none of them.
std::optional<Line> control_row(const TuiApp& app, const GlyphRow& row, Color accent) {
  // Threshold and invert act on the selected source keys, so they are on together; the frame rate
  // is on for animation rows and for frame rows.
  const bool threshold_on = selection_source_keys(app).has_value();
  std::optional<std::size_t> animation_index;
  if (const auto* a = std::get_if<GlyphRow::Animation>(&row.row)) animation_index = a->animation;
  if (const auto* f = std::get_if<GlyphRow::Frame>(&row.row)) animation_index = f->animation;
  const bool fps_on = animation_index.has_value();
  const bool invert_on = threshold_on;
  if (!threshold_on && !fps_on && !invert_on) return std::nullopt;

  // A dash stands in where there is no single value to show: no threshold returned, an animation
  // index past the list, or an invert state other than 0 and 1.
  const std::optional<uint8_t> threshold = selection_threshold(app);
  const std::string threshold_text = threshold ? std::to_string(*threshold) : "-";
  const std::string fps_text = animation_index && *animation_index < app.config.animations.size()
                                   ? std::to_string(app.config.animations[*animation_index].fps)
                                   : "-";
  const uint8_t invert_state = selection_invert_state(app);
  const std::string invert_text = invert_state == 1 ? "on" : invert_state == 0 ? "off" : "-";
  // A button looks focused when it applies to this selection, the preview pane holds the focus and
  // it is the chosen control. Without the first condition a leftover choice could highlight a
  // button that has nothing to edit.
  const auto focused = [&](PreviewControl control, bool on) {
    return on && app.glyphs_focus == GlyphsFocus::Preview && app.preview_control == control;
  };

  Line line({Span("  Edit "),
             Span(" Threshold: " + threshold_text + " ",
                  button_style(focused(PreviewControl::Threshold, threshold_on), accent))});
  if (fps_on) {
    line.spans.emplace_back(" ");
    line.spans.emplace_back(" FPS: " + fps_text + " ",
                            button_style(focused(PreviewControl::Fps, fps_on), accent));
  }
  if (invert_on) {
    line.spans.emplace_back(" ");
    line.spans.emplace_back(" Invert: " + invert_text + " ",
                            button_style(focused(PreviewControl::Invert, invert_on), accent));
  }
  return line;
}

void draw_no_project(term::Frame& frame, Rect area, Color accent) {
  std::vector<Line> lines = {
      Line(),
      Line({Span("  "), Span("Select or create a project in Home.", bold(Color::Yellow))}),
      Line(),
      Line({Span("  "), Span("Press ", term::fg(Color::DarkGray)), Span("1", bold(accent)),
            Span(" to return to Home.", term::fg(Color::DarkGray))}),
  };
  frame.render_widget(term::Paragraph(std::move(lines))
                          .with_block(framed(Line(Span(" Glyphs ", term::fg(accent))))),
                      area);
}

void draw_glyph_list(term::Frame& frame, const TuiApp& app, const std::vector<GlyphRow>& rows,
                     Rect area, Color accent) {
  Line title(Span(" Glyphs ", term::fg(accent)));
  // Picking a glyph for the grid is tested first, so its hint wins if both modes are set. Either
  // mode also turns the focused list's highlight yellow below.
  if (app.selecting_for_grid) {
    title.spans.emplace_back(" select a glyph for the grid ", bold(Color::Yellow));
  } else if (app.selecting_frames) {
    title.spans.emplace_back(" select frames (Space toggle) ", bold(Color::Yellow));
  }
  const bool picking = app.selecting_for_grid || app.selecting_frames;
  const Style highlight = app.glyphs_focus == GlyphsFocus::List
                              ? bold(Color::Black).with_bg(picking ? Color::Yellow : accent)
                              : term::fg(Color::White).with_bg(Color::DarkGray);
  std::vector<Line> items = rows.empty() ? std::vector<Line>{Line(" No glyphs found. ")}
                                         : glyph_list_lines(rows, app, accent, kMuted);
  term::ListState state;
  // With no rows the selection stays unset, so the placeholder line is not treated as a choice.
  // Otherwise the index is held to the last row, in case the list has become shorter than the
  // stored position.
  if (!rows.empty()) state.selected = std::min(app.selected_row, rows.size() - 1);
  // The list takes its selection as a separate state and draws straight into the buffer; the
  // intersection keeps it inside the frame if the area reaches past the edge.
  term::List(std::move(items))
      .with_block(framed(std::move(title)))
      .with_highlight_style(highlight)
      .with_highlight_symbol(" ‣ ")
      .render(area.intersection(frame.area()), frame.buffer(), state);
}

void draw_preview_pane(term::Frame& frame, const TuiApp& app, const std::vector<GlyphRow>& rows,
                       Rect area, Color accent) {
  const Rect inner = term::Block::inner(area);
  std::vector<Line> lines;
  if (rows.empty()) {
    lines = {Line(), Line("  Add or drag images into this project.")};
  } else {
    const GlyphRow& row = rows[std::min(app.selected_row, rows.size() - 1)];
    // Null when the selection has no animation. playing_frame_key then returns none, so the
    // dereference in the branch below is reached with a real animation.
    const AnimationDef* animation = selected_animation(app);
    lines = detail_lines(app, row, animation, accent);
    // A picture line is four spaces of indent plus two columns per sample, so 64 columns leave
    // room for (64 - 4) / 2 = 30 samples. More would wrap and tear the picture.
    const uint16_t max_cols = budget(inner.width < 4 ? 0 : (inner.width - 4) / 2);
    if (const std::optional<std::string> key = playing_frame_key(app, row, animation)) {
      lines.push_back(
          Line({Span("  Frame: "), Span(source_file_name(*key), term::fg(Color::Yellow))}));
      lines.emplace_back();
      // Two lines fewer than the still picture gets, to make up for the frame heading and the
      // blank line pushed just above.
      append(lines,
             playing_preview_lines(app, *animation, *key, max_cols, budget(inner.height - 8)));
    } else {
      append(lines, still_preview_lines(app, row, max_cols, budget(inner.height - 6)));
    }
    // Put in front once the rest is built, so the buttons head the pane and stay in view when it
    // is too short for the picture.
    if (std::optional<Line> controls = control_row(app, row, accent)) {
      lines.insert(lines.begin(), std::move(*controls));
    }
  }
  // Trimming must stay off: picture lines start with an indent and may have blank cells at the
  // left, and dropping those spaces would shift the lines against each other.
  frame.render_widget(term::Paragraph(std::move(lines))
                          .with_block(framed(Line(Span(" Preview ", term::fg(accent)))))
                          .wrapped(term::Wrap::WithoutTrimming),
                      area);
}

}  // namespace

void draw_glyphs_screen(term::Frame& frame, const TuiApp& app, Rect area, Color accent) {
  area.height = std::min(area.height, kMaxPageHeight);
  if (!app.active_manifest) {
    draw_no_project(frame, area, accent);
    return;
  }
  const std::vector<Rect> columns =
      term::split_horizontal(area, {term::Percentage(35), term::Percentage(65)});
  const std::vector<Rect> left = term::split_vertical(columns[0], {term::Length(1), term::Min(0)});

  const bool button_focused = app.glyphs_focus == GlyphsFocus::InstallButton;
  frame.render_widget(term::Paragraph(Line(Span(app.installed_ttf ? " Reinstall " : " Install ",
                                                button_style(button_focused, accent))))
                          .aligned(Alignment::Center),
                      left[0]);

  const std::vector<GlyphRow> rows = build_glyph_rows(app);
  draw_glyph_list(frame, app, rows, left[1], accent);

  // The grid configuration and animation pop-ups take the right column while
  // they are open.
  if (app.grid_config) {
    // An open grid box wins over the animation pop-up, and either one replaces the preview, while
    // the list at the left has already been drawn in all three cases.
    draw_grid_configuration(frame, *app.grid_config, columns[1], accent, kMuted);
  } else if (!std::holds_alternative<AnimationSetupState::None>(app.animation_setup.state)) {
    draw_animation_popup(frame, app, columns[1], accent, kMuted);
  } else {
    draw_preview_pane(frame, app, rows, columns[1], accent);
  }
}

}  // namespace tallowick
