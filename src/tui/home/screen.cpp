// The Home page's frame, banner, scan-scope note, verbose toggle and project
// list with its create-project line.
#include "tui/home/drawing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "install/installed_fonts.h"  // paths_match
#include "term/block.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "term/scrollbar.h"
#include "tui/app/debug.h"  // render_input_with_cursor
#include "tui/render/screen_texts.h"

namespace tallowick {

using term::Alignment;
using term::Color;
using term::Constraint;
using term::Line;
using term::Modifier;
using term::Span;
using term::Style;
using term::Wrap;

namespace {

constexpr int kRenameInputWidth = 24;
constexpr int kCreateInputWidth = 15;
// The longer hint, "typing (Enter/Esc to stop)", has 26 characters, so each hint and the empty one
// pad to the same width. A longer text needs a larger value here, since draw_create_area pads but
// does not cut.
constexpr std::size_t kCreateHintWidth = 27;

Style on(Color fg, Color bg) { return term::fg(fg).with_bg(bg); }

// A panel of the page: rounded borders in DarkGray and a title in the accent.
term::Block panel(std::string title, Style title_style) {
  return term::Block(Line(Span(std::move(title), title_style)))
      .with_border_style(term::fg(Color::DarkGray));
}

// The part of a text input that a view `width` cells wide shows, with "_" at
// the cursor: the value less its first (visual scroll) characters, at most
// `width` of them, handed to render_input_with_cursor.
std::string input_window(const term::TextInput& input, int width) {
  const std::size_t scroll = input.visual_scroll(static_cast<std::size_t>(width));
  const std::string& value = input.value;
  // Skip `scroll` characters, then take at most `width` of them.
  std::size_t begin = 0;
  std::size_t chars = 0;
  // Steps over one UTF-8 character: its first byte, then the continuation bytes (10xxxxxx). For
  // "é", bytes C3 A9, position 0 becomes 2, so the slice below does not split a character. Both
  // loops check that the position is inside the value before calling it.
  auto advance = [&value](std::size_t pos) {
    ++pos;
    while (pos < value.size() && (static_cast<unsigned char>(value[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
  };
  while (begin < value.size() && chars < scroll) {
    begin = advance(begin);
    ++chars;
  }
  std::size_t end = begin;
  for (int taken = 0; end < value.size() && taken < width; ++taken) end = advance(end);
  const std::size_t visual = input.visual_cursor();
  // Makes the cursor relative to the window: visual cursor 20 with scroll 6 gives 14. The test
  // keeps the unsigned subtraction from wrapping when the scroll is the larger one.
  const std::size_t cursor = visual > scroll ? visual - scroll : 0;
  return render_input_with_cursor(std::string_view(value).substr(begin, end - begin), cursor,
                                  static_cast<std::size_t>(width));
}

void draw_banner(term::Frame& frame, const TuiApp& app, term::Rect area) {
  Line line;
  // Without a notice the empty line is still rendered; the row is reserved either way, so the page
  // does not shift when a banner appears.
  if (app.notice) {
    line = Line(Span(" Switched project: " + app.notice->from + " -> " + app.notice->to + " ",
                     on(Color::Black, Color::Yellow).bold()));
  }
  frame.render_widget(term::Paragraph(std::move(line)).aligned(Alignment::Center), area);
}

void draw_scan_note(term::Frame& frame, term::Rect area) {
  Line line{Span("  "),
            Span("Local scan scope: tallowick checks the current folder and one level below for "
                 "local projects/builds.",
                 term::fg(Color::DarkGray))};
  frame.render_widget(term::Paragraph(std::move(line)).wrapped(Wrap::WithTrimming), area);
}

void draw_verbose_toggle(term::Frame& frame, const TuiApp& app, term::Rect area,
                         term::Color accent) {
  Style style;
  // Focus wins over the ON colour, so a focused toggle is styled alike in both states and only its
  // text tells them apart.
  if (app.welcome_focus == WelcomeFocus::VerbosePathsToggle) {
    style = on(Color::Black, accent).bold();
  } else if (app.verbose_paths) {
    style = on(Color::Black, Color::Green).bold();
  } else {
    style = on(Color::White, Color::DarkGray).dim();
  }
  std::string text = std::string(" Verbose: ") + (app.verbose_paths ? "ON" : "OFF") + " ";
  frame.render_widget(term::Paragraph(Line(Span(std::move(text), style))).aligned(Alignment::Right),
                      area);
}

// One line of the project list.
Line project_line(const TuiApp& app, std::size_t index, term::Color accent) {
  const HomeProjectEntry& entry = app.projects[index];
  // The open project is recognised by its manifest path, not by label or index, so the tag does
  // not depend on the order of the list. With no manifest open, no row is active.
  const bool active = app.active_manifest && paths_match(*app.active_manifest, entry.manifest_path);
  const TaskSlot<ProjectSwitchOutcome>& switching = app.project_switch_task;
  const bool loading =
      switching.busy() && switching.target && paths_match(*switching.target, entry.manifest_path);
  // Focus is part of the test: when it leaves the list the row loses its highlight, although
  // selected_project keeps its value and still anchors the scrolling.
  const bool selected =
      app.welcome_focus == WelcomeFocus::ProjectList && app.selected_project == index;
  const bool renaming = active && app.renaming.has_value();

  const Style highlight = on(Color::Black, accent).bold();
  const Style quiet = term::fg(Color::DarkGray);
  Line line;
  line.spans.emplace_back(selected ? "> " : "  ", selected ? highlight : quiet);
  // Both tags are nine characters wide, so the labels start in the same column.
  line.spans.emplace_back(active ? "[active] " : "[found ] ", selected ? highlight
                                                              : active ? term::fg(accent).bold()
                                                                       : quiet);
  // The input takes the place of the label, and the early return leaves out the spinner, the issue
  // and the path. `renaming` implies that app.renaming holds a value, which the dereference relies
  // on.
  if (renaming) {
    line.spans.emplace_back(input_window(*app.renaming, kRenameInputWidth),
                            on(Color::Black, Color::Yellow).bold());
    line.spans.emplace_back(" [renaming...]", term::fg(Color::Yellow).bold());
    return line;
  }
  Style name_style = term::fg(Color::White);
  if (active) name_style = name_style.bold();
  line.spans.emplace_back(entry.label, selected ? highlight : name_style);
  // A running switch to this project hides the entry's issue; the issue shows again once the slot
  // is no longer busy.
  if (loading) {
    line.spans.emplace_back("  " + std::string(task_spinner_frame(switching.spinner_phase)),
                            term::fg(Color::Yellow).bold());
    line.spans.emplace_back(" loading...", term::fg(Color::Yellow));
  } else if (entry.issue) {
    line.spans.emplace_back("  " + *entry.issue, term::fg(Color::Yellow).bold());
  }
  if (app.verbose_paths) {
    line.spans.emplace_back("  ", selected ? highlight : quiet);
    line.spans.emplace_back(display_path(entry.manifest_path), selected ? highlight : quiet);
  }
  return line;
}

void draw_project_list(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent) {
  std::vector<Line> lines;
  if (app.projects.empty()) {
    lines.push_back(
        Line{Span("  "), Span("No project detected in this folder.", term::fg(Color::Yellow))});
  } else {
    lines.reserve(app.projects.size());
    for (std::size_t i = 0; i < app.projects.size(); ++i) {
      lines.push_back(project_line(app, i, accent));
    }
  }
  // Tolerates a selection past the end: with 3 projects and selection 5 the anchor is 2. The empty
  // test comes first because size() - 1 would wrap at zero.
  const std::size_t anchor =
      app.projects.empty() ? 0 : std::min(app.selected_project, app.projects.size() - 1);
  // Each project makes exactly one entry in `lines`, so a project index serves as the anchor. A
  // negative height is raised to 0 before the cast, which would otherwise turn it into a huge
  // count.
  ListWindow window =
      list_window(lines.size(), static_cast<std::size_t>(std::max(area.height, 0)), anchor);
  draw_list_window(frame, lines, window, area, accent);
}

void draw_create_area(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent) {
  const bool focused = app.welcome_focus == WelcomeFocus::CreateInput;
  const Style quiet = term::fg(Color::DarkGray);
  Line line;
  // While typing, the yellow input marks the active place, so the arrow goes quiet.
  line.spans.emplace_back(focused ? "> " : "  ",
                          focused && !app.editing ? on(Color::Black, accent).bold() : quiet);
  if (app.editing) {
    line.spans.emplace_back("New project: ", quiet);
    line.spans.emplace_back(input_window(app.input, kCreateInputWidth),
                            on(Color::Black, Color::Yellow).bold());
  } else {
    line.spans.emplace_back(" Create new project ", focused ? on(Color::Black, accent).bold()
                                                            : on(Color::White, Color::DarkGray));
  }
  std::string hint;
  if (focused) hint = app.editing ? "typing (Enter/Esc to stop)" : "press Enter to create";
  hint.resize(std::max(hint.size(), kCreateHintWidth), ' ');
  line.spans.emplace_back("  " + hint, quiet);
  // The blank lines above and below fill the three rows that draw_projects_block reserves; another
  // line here needs a larger Length there.
  std::vector<Line> lines{Line(), std::move(line), Line()};
  frame.render_widget(term::Paragraph(std::move(lines)).wrapped(Wrap::WithoutTrimming), area);
}

void draw_projects_block(term::Frame& frame, const TuiApp& app, term::Rect area,
                         term::Color accent) {
  term::Block block = panel(" Tallowick projects ", term::fg(accent));
  frame.render_widget(block, area);
  std::vector<term::Rect> rows = term::split_vertical(
      term::Block::inner(area), {term::Length(1), term::Min(1), term::Length(3)});
  frame.render_widget(term::Paragraph(Line()), rows[0]);
  draw_project_list(frame, app, rows[1], accent);
  draw_create_area(frame, app, rows[2], accent);
}

}  // namespace

ListWindow list_window(std::size_t count, std::size_t height, std::size_t anchor) {
  ListWindow window;
  if (count == 0 || height == 0) return window;
  if (count <= height) {
    window.end = count;
    return window;
  }
  const std::size_t a = std::min(anchor, count - 1);
  std::size_t start = a > height / 2 ? a - height / 2 : 0;
  // Stops the window at the last line: with count 10, height 4 and anchor 9, start 7 becomes 6, so
  // the view stays full.
  start = std::min(start, count - height);
  window.start = start;
  window.end = std::min(start + height, count);

  std::size_t square = 0;
  // Saturates instead of wrapping, so an enormous height cannot produce a tiny thumb.
  if (__builtin_mul_overflow(height, height, &square)) square = SIZE_MAX;
  // The thumb covers height / count of the track, so its length is height * height / count,
  // rounded up and at least 1. For count 10 and height 4, 16 / 10 gives 2.
  const std::size_t thumb =
      std::min(std::max<std::size_t>(square / count + (square % count != 0), 1), height);
  std::size_t position = 0;
  if (height > thumb) {
    std::size_t product = 0;
    if (__builtin_mul_overflow(start, height - thumb, &product)) product = SIZE_MAX;
    // Maps start, from 0 to count - height, onto the thumb's free travel, so the last window puts
    // the thumb at the bottom. The divisor is not zero, because lists that fit have returned
    // above.
    position = std::min(product / (count - height), height - thumb);
  }
  window.thumb = ListWindow::Thumb{position, thumb};
  return window;
}

// Expects a window that list_window computed for these same lines and this area's height: the
// range is copied without a bounds check, and the thumb is measured against that height.
void draw_list_window(term::Frame& frame, const std::vector<term::Line>& lines,
                      const ListWindow& window, term::Rect area, term::Color accent) {
  // Without a thumb the scrollbar column has width 0, and the text gets the whole area.
  std::vector<term::Rect> parts =
      term::split_horizontal(area, {term::Min(0), term::Length(window.thumb ? 1 : 0)});
  std::vector<Line> shown(lines.begin() + static_cast<std::ptrdiff_t>(window.start),
                          lines.begin() + static_cast<std::ptrdiff_t>(window.end));
  frame.render_widget(term::Paragraph(std::move(shown)).wrapped(Wrap::WithoutTrimming), parts[0]);
  if (window.thumb) {
    frame.render_widget(
        term::Paragraph(term::scrollbar_lines(static_cast<std::size_t>(parts[1].height),
                                              window.thumb->start, window.thumb->length, accent)),
        parts[1]);
  }
}

void draw_welcome_screen(term::Frame& frame, const TuiApp& app, term::Rect area,
                         term::Color accent) {
  // The first three parts have fixed heights, 25 rows together, and the installed fonts get the
  // rest: 15 rows of an area 40 high.
  std::vector<term::Rect> rows = term::split_vertical(
      area, {term::Length(3), term::Length(1), term::Length(21), term::Min(0)});
  std::vector<term::Rect> top = term::split_vertical(rows[0], {term::Length(1), term::Min(0)});
  std::vector<term::Rect> middle =
      term::split_horizontal(rows[2], {term::Percentage(54), term::Percentage(46)});

  draw_banner(frame, app, top[0]);
  draw_scan_note(frame, top[1]);
  draw_verbose_toggle(frame, app, rows[1], accent);
  draw_projects_block(frame, app, middle[0], accent);
  draw_current_project_panel(frame, app, middle[1], accent);
  draw_installed_fonts_panel(frame, app, rows[3], accent);
}

}  // namespace tallowick
