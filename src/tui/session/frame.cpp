// The frame of every pass: background, size gate, content area, tab bar, page,
// dialogs, key-hint line and debug log panel.
#include "tui/session/frame.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "install/install_metadata.h"  // kTallowickVersion
#include "term/block.h"
#include "term/clear.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "term/tabs.h"
#include "tui/app/debug.h"  // hty_full_repaint_enabled
#include "tui/glyphs/drawing.h"
#include "tui/home/drawing.h"
#include "tui/render/screen_texts.h"
#include "tui/session/dialogs.h"
#include "tui/workflow/popup_drawing.h"

namespace tallowick {

using term::Alignment;
using term::Color;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;
using term::Wrap;

namespace {

constexpr Color kRepaintColour = Color::Rgb(40, 44, 52);
// The block's border takes two of these rows, which leaves one for the titles.
constexpr int kTabBarHeight = 3;
constexpr int kHintLineHeight = 1;
// Counts the border rows too, so six rows are left for log text.
constexpr int kDebugPanelHeight = 8;

// With the full-repaint switch every cell becomes a space in the repaint
// colour (some terminals leave stale cells behind otherwise); without it every
// cell is cleared.
void draw_background(term::Frame& frame) {
  const Rect area = frame.area();
  // The clear is needed in both modes: the style set below only recolours cells, so it relies on
  // their text being blank already.
  frame.render_widget(term::Clear(), area);
  if (!hty_full_repaint_enabled()) return;
  frame.buffer().set_style(area, term::fg(kRepaintColour).with_bg(kRepaintColour));
}

// Fills the whole terminal area, because the content area is worked out only once the size gate
// has passed. Both sizes are printed so the user can see which side falls short: at 90x50 only the
// width does.
void draw_too_small(term::Frame& frame, term::Color accent) {
  const Rect area = frame.area();
  std::vector<Line> lines{
      Line(),
      Line(Span("Terminal too small", term::fg(Color::Yellow).bold())),
      Line(),
      Line("Need at least " + std::to_string(kMinTerminalWidth) + "x" +
           std::to_string(kMinTerminalHeight) + " (W x H)"),
      Line("Current: " + std::to_string(area.width) + "x" + std::to_string(area.height)),
      Line(),
      Line(Span("Resize terminal to continue.", term::fg(Color::DarkGray))),
      Line(Span("Press q or Esc to quit.", term::fg(Color::DarkGray))),
  };
  term::Block block = term::Block(Line(Span(" tallowick ", term::fg(accent).bold())))
                          .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(term::Paragraph(std::move(lines))
                          .aligned(Alignment::Center)
                          .wrapped(Wrap::WithTrimming)
                          .with_block(std::move(block)),
                      area);
}

// A terminal within the limits is used whole. A larger one leaves equal margins, with an odd cell
// going to the right or bottom: 200x100 gives 148x92 at offset 26,4, and a width of 151 leaves one
// column on the left and two on the right.
Rect content_area(Rect area) {
  const int width = std::min(area.width, kMaxContentWidth);
  const int height = std::min(area.height, kMaxContentHeight);
  return Rect{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width,
              height};
}

void draw_tab_bar(term::Frame& frame, const TuiApp& app, Rect area, term::Color accent) {
  // Each page keeps its own focus field, so the one to ask depends on the page shown.
  const bool focused = app.view == View::Welcome ? app.welcome_focus == WelcomeFocus::PanelTabs
                                                 : app.glyphs_focus == GlyphsFocus::PanelTabs;
  // The enum values serve as indexes into kTitles, so the order of View and the order of the
  // titles must change together.
  const std::size_t view = static_cast<std::size_t>(app.view);
  // While the tab bar has the focus the highlight follows the cursor, which may stand on a page
  // not yet shown. Otherwise it marks the current page, whatever the cursor holds.
  const std::size_t selected = focused ? static_cast<std::size_t>(app.tab_cursor) : view;
  static const std::vector<std::string> kTitles{" 1 Home ", " 2 Glyphs "};
  term::Block block(
      Line{Span(" tallowick ", term::fg(accent).bold()),
           Span(" v" + std::string(kTallowickVersion) + " ", term::fg(Color::DarkGray))});
  term::Tabs tabs(tab_title_lines(view, selected, accent, kTitles));
  tabs.select(selected)
      .with_style(term::fg(Color::White))
      .with_highlight_style(term::fg(Color::Black).with_bg(focused ? Color::Yellow : accent).bold())
      .with_divider("")
      .with_block(std::move(block));
  frame.render_widget(tabs, area);
}

// The key-hint line, `width` cells wide: the hints of the current mode, then
// the status, then the font task's spinner. A status too long for the room
// the rest leaves gives way in its middle (fit_status_text), so that its
// ending stays on the line.
Line key_hint_line(const TuiApp& app, term::Color accent, int width) {
  const Style key = term::fg(accent);
  Line line;
  auto add = [&line](std::string text, Style style = {}) {
    line.spans.emplace_back(std::move(text), style);
  };
  // The modes in which Enter confirms and Esc cancels; the page hints would be misleading while
  // one of them is active.
  const bool confirming =
      app.editing || app.renaming.has_value() || app.delete_confirm_selection.has_value();
  if (confirming) {
    add(" Enter ", key);
    add("confirm  ");
    add(" Esc ", key);
    add("cancel");
  } else {
    const bool home = app.view == View::Welcome;
    add(" Tab ", key);
    add("panel  ");
    add(" ↑/↓ ", key);
    add(home ? "navigate  " : "glyph  ");
    add(" Enter ", key);
    add(home ? "action  " : "expand  ");
    add(" q ", key);
    add("quit");
  }
  // An index rather than a reference, because the spinner spans added later may make the vector
  // reallocate.
  std::optional<std::size_t> status_at;
  if (app.status) {
    add(" | ", term::fg(Color::DarkGray));
    status_at = line.spans.size();
    add(*app.status, term::fg(Color::LightRed));
  }
  const TaskSlot<FontTaskOutcome>& task = app.install_task;
  if (task.busy()) {
    add(" | ", term::fg(Color::DarkGray));
    // A target marks the task as a font removal; a busy task without one is an install.
    if (task.target) {
      add(std::string(reverse_task_spinner_frame(task.spinner_phase)) + " removing font...",
          term::fg(Color::LightRed));
    } else {
      add(std::string(task_spinner_frame(task.spinner_phase)) + " installing font...",
          term::fg(Color::Yellow));
    }
  }
  // Runs last because the room for the status depends on every other span, the spinner's included.
  // In a 96-cell line the confirm hints take 27 cells and the separator 3, leaving 66 for the
  // status; a running install takes 23 more and leaves 43. A remainder of 0 or less empties the
  // status.
  if (status_at) {
    int rest = 0;
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      if (i != *status_at) rest += line.spans[i].width();
    }
    line.spans[*status_at].content = fit_status_text(*app.status, width - rest);
  }
  return line;
}

// Shows the lines already held in the state and reads no file itself; the main loop refreshes them
// before each frame. Wrapping without trimming keeps the indentation of log lines.
void draw_debug_panel(term::Frame& frame, const TuiApp& app, Rect area, term::Color accent) {
  std::string title = app.pipeline_log_path
                          ? " Debug Log (" + display_path(*app.pipeline_log_path) + ") "
                          : std::string(" Debug Log ");
  std::vector<Line> lines;
  if (app.debug_log_lines.empty()) {
    lines.emplace_back(Span("no debug pipeline logs yet", term::fg(Color::DarkGray)));
  } else {
    lines.reserve(app.debug_log_lines.size());
    for (const std::string& text : app.debug_log_lines) lines.emplace_back(text);
  }
  term::Block block = term::Block(Line(Span(std::move(title), term::fg(accent))))
                          .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(term::Paragraph(std::move(lines))
                          .with_style(term::fg(Color::Gray))
                          .wrapped(Wrap::WithoutTrimming)
                          .with_block(std::move(block)),
                      area);
}

}  // namespace

std::vector<Line> tab_title_lines(std::size_t view, std::size_t selected, term::Color accent,
                                  const std::vector<std::string>& titles) {
  std::vector<Line> lines;
  lines.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The selected title stays White here because the bar's highlight style is laid over it. With
    // view 0 and selected 1, title 0 gets the accent colour and title 1 is left to the highlight.
    const Style style =
        i == view && i != selected ? term::fg(accent).bold() : term::fg(Color::White);
    lines.emplace_back(Span(titles[i], style));
  }
  return lines;
}

void draw_frame(term::Frame& frame, const TuiApp& app) {
  const term::Color accent = kAccent;
  // Comes before the size gate so that the "too small" screen also starts from blank cells.
  draw_background(frame);
  const Rect area = frame.area();
  if (area.width < kMinTerminalWidth || area.height < kMinTerminalHeight) {
    draw_too_small(frame, accent);
    return;
  }

  const Rect content = content_area(area);
  // The debug band is appended last so that indexes 0 to 2 mean the same in both modes; rows[3]
  // exists only in debug mode. The page takes what is left: at the minimum height of 40 that is 36
  // rows, or 28 with the debug panel.
  std::vector<term::Constraint> bands{term::Length(kTabBarHeight), term::Min(0),
                                      term::Length(kHintLineHeight)};
  if (app.debug_mode) bands.push_back(term::Length(kDebugPanelHeight));
  std::vector<Rect> rows = term::split_vertical(content, bands);

  draw_tab_bar(frame, app, rows[0], accent);
  if (app.view == View::Glyphs) {
    draw_glyphs_screen(frame, app, rows[1], accent);
  } else {
    draw_welcome_screen(frame, app, rows[1], accent);
    // Gets the whole content area instead of the page's row, and must follow the Home page to lie
    // on top of it.
    draw_creation_workflow(frame, app, content, accent);
  }
  // Drawn after the page, since later widgets overwrite earlier ones. The hint line and debug
  // panel come later still but do not cut into the boxes: at height 40 the 16-row guidance ends at
  // row 27, counted from 0, and the hint line is at row 31 in debug mode.
  if (app.delete_confirm_selection) draw_delete_confirmation(frame, app, content, accent);
  if (app.first_install_notice) draw_first_install_guidance(frame, app, content, accent);

  // The DarkGray set here shows through on the hint words, which are added without a style of
  // their own.
  frame.render_widget(term::Paragraph(key_hint_line(app, accent, rows[2].width))
                          .with_style(term::fg(Color::DarkGray))
                          .aligned(Alignment::Center),
                      rows[2]);
  if (app.debug_mode) draw_debug_panel(frame, app, rows[3], accent);
}

}  // namespace tallowick
