// The Home page's installed-fonts panel: a header with the count, the
// private-use usage and the restart advice, then every installed font with its
// Uninstall Font button, its sample rows and its live animation previews.
#include "tui/home/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/clock.h"
#include "term/block.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "tui/model/reload.h"  // is_font_task_target
#include "tui/render/screen_texts.h"

namespace tallowick {

using term::Color;
using term::Line;
using term::Span;
using term::Style;
using term::Wrap;

namespace {

constexpr auto kCopyNoteLife = std::chrono::milliseconds(1500);
constexpr std::string_view kCopyNote = "copied to clipboard";

Style on(Color fg, Color bg) { return term::fg(fg).with_bg(bg); }

std::chrono::nanoseconds elapsed_since(Instant then, Instant now) {
  return now > then ? now - then : std::chrono::nanoseconds(0);
}

// What every row of one draw shares: the time, the focus and the styles.
struct ListContext {
  const TuiApp& app;
  Color accent;
  Instant now;
  bool focused;      // the list has the focus
  std::size_t wrap;  // width of the wrapped sample and frame lines
};

bool is_current(const ListContext& ctx, std::size_t font, std::size_t row) {
  return ctx.app.selected_installed_font == font && ctx.app.installed_font_row == row;
}

// The row was copied less than 1.5 s ago (a copy stamped in the future counts
// as just now).
bool fresh_copy(const ListContext& ctx, const std::string& key) {
  const std::optional<ClipboardNotice>& copied = ctx.app.clipboard_notice;
  return copied && copied->label == key &&
         elapsed_since(copied->copied_at, ctx.now) < kCopyNoteLife;
}

void add_copy_note(Line& line) {
  line.spans.emplace_back("  ");
  line.spans.emplace_back(std::string(kCopyNote), term::fg(Color::Yellow).bold());
}

Span marker(bool current, bool highlighted) {
  return Span(current ? " ● " : " ○ ", term::fg(highlighted ? Color::White : Color::Reset));
}

Span uninstall_button(const ListContext& ctx, const InstalledFontEntry& font,
                      bool highlighted_on_button) {
  const TuiApp& app = ctx.app;
  if (is_font_task_target(app, font.ttf_path)) {
    return Span(
        fmt::format(" {} Removing... ", reverse_task_spinner_frame(app.install_task.spinner_phase)),
        on(Color::White, Color::Red).bold());
  }
  if (app.install_task.busy())
    return Span(" Uninstall Font ", on(Color::DarkGray, Color::Black).dim());
  if (highlighted_on_button) return Span(" Uninstall Font ", on(Color::Black, ctx.accent).bold());
  return Span(" Uninstall Font ", on(Color::White, Color::DarkGray).bold());
}

Line font_row(const ListContext& ctx, std::size_t index) {
  const InstalledFontEntry& font = ctx.app.installed_fonts[index];
  const bool current = is_current(ctx, index, 0);
  const bool highlighted = current && ctx.focused;
  const bool on_button = ctx.app.uninstall_selected;
  const Style strong = on(Color::Black, ctx.accent).bold();
  Line line;
  line.spans.push_back(Span(current ? " ● " : " ○ ",
                            term::fg(highlighted && !on_button ? Color::White : Color::Reset)));
  line.spans.emplace_back(font.file_name, highlighted && !on_button ? strong : Style());
  if (ctx.app.verbose_paths) {
    line.spans.emplace_back("  (" + display_path(font.ttf_path) + ")",
                            highlighted && !on_button ? strong : term::fg(Color::DarkGray));
  }
  if (highlighted && !on_button && fresh_copy(ctx, std::to_string(index) + "-path")) {
    add_copy_note(line);
  }
  line.spans.emplace_back("  ");
  line.spans.push_back(uninstall_button(ctx, font, highlighted && on_button));
  return line;
}

// The label line of a sample or animation row.
Line label_line(const ListContext& ctx, bool current, const std::string& label) {
  const bool highlighted = current && ctx.focused;
  Line line;
  line.spans.push_back(marker(current, highlighted));
  line.spans.emplace_back(
      label, highlighted ? on(Color::Black, ctx.accent).bold() : term::fg(Color::Magenta).bold());
  return line;
}

// The text of a row cut into lines of the wrap width, each indented by three spaces.
void add_text_lines(std::vector<Line>& lines, const ListContext& ctx, bool highlighted,
                    const std::string& text) {
  const Style style =
      highlighted ? on(Color::Black, ctx.accent).bold() : term::fg(ctx.accent).bold();
  for (std::string& piece : wrap_text_by_chars(text, ctx.wrap)) {
    lines.push_back(Line{Span("   "), Span(std::move(piece), style)});
  }
}

// The frame an animation shows now: the time since `started_at` in whole
// milliseconds times the frame rate (at least 1), in frames, around the count.
std::size_t current_frame(const ListContext& ctx, const InstalledAnimationFrames& preview) {
  const std::size_t count = preview.frames.size();
  if (count <= 1) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      elapsed_since(ctx.app.started_at, ctx.now))
                      .count();
  // floor(ms x fps / 1000) split at whole seconds, so that no product overflows.
  const uint64_t fps = std::max<uint64_t>(preview.fps, 1);
  const uint64_t whole = static_cast<uint64_t>(ms);
  const uint64_t steps = whole / 1000 * fps + whole % 1000 * fps / 1000;
  return static_cast<std::size_t>(steps % count);
}

// The anchor of a highlighted sample or animation whose label is line
// `label_at` and whose lines end before `end`: its last text line but one, or
// the label when it has at most one text line.
std::size_t last_text_line_but_one(std::size_t label_at, std::size_t end) {
  const std::size_t text_lines = end - label_at - 1;
  return label_at + (text_lines > 0 ? text_lines - 1 : 0);
}

// Adds font `index`'s lines; `anchor` becomes the highlighted row's line.
void add_font_lines(std::vector<Line>& lines, std::size_t& anchor, const ListContext& ctx,
                    std::size_t index) {
  const InstalledFontEntry& font = ctx.app.installed_fonts[index];
  const std::string prefix = std::to_string(index);
  if (is_current(ctx, index, 0) && ctx.focused) anchor = lines.size();
  lines.push_back(font_row(ctx, index));

  std::size_t row = 1;
  for (std::size_t j = 0; j < font.sample_rows.size(); ++j, ++row) {
    const SampleRow& sample = font.sample_rows[j];
    const bool current = is_current(ctx, index, row);
    const bool highlighted = current && ctx.focused;
    const std::size_t label_at = lines.size();
    lines.push_back(label_line(ctx, current, sample.label));
    if (highlighted && fresh_copy(ctx, prefix + "-sample-" + std::to_string(j))) {
      add_copy_note(lines.back());
    }
    add_text_lines(lines, ctx, highlighted, sample.text);
    if (highlighted) anchor = last_text_line_but_one(label_at, lines.size());
  }

  for (std::size_t k = 0; k < font.animation_lines.size(); ++k, ++row) {
    const bool current = is_current(ctx, index, row);
    const bool highlighted = current && ctx.focused;
    const InstalledAnimationFrames* preview =
        k < font.animation_frames.size() ? &font.animation_frames[k] : nullptr;
    const std::size_t count = preview ? preview->frames.size() : 0;
    const std::size_t frame = preview ? current_frame(ctx, *preview) : 0;
    const std::size_t label_at = lines.size();
    lines.push_back(label_line(ctx, current, font.animation_lines[k]));
    if (count > 1) {
      lines.back().spans.emplace_back(
          "  frame " + std::to_string(frame + 1) + "/" + std::to_string(count),
          highlighted ? on(Color::Black, ctx.accent) : term::fg(Color::DarkGray));
    }
    if (highlighted && fresh_copy(ctx, prefix + "-animation-" + std::to_string(k))) {
      add_copy_note(lines.back());
    }
    if (count >= 1) add_text_lines(lines, ctx, highlighted, preview->frames[frame]);
    if (highlighted) anchor = last_text_line_but_one(label_at, lines.size());
  }
  lines.emplace_back();
}

std::vector<Line> header_lines(const TuiApp& app) {
  const Style strong = term::fg(Color::White).bold();
  const std::size_t count = app.installed_fonts.size();
  std::string usage = "supplementary PUA usage unavailable on this machine.";
  if (const auto& u = app.codepoint_usage) {
    usage = "PUA usage: tallowick " + compact_count(u->managed) + " / " + compact_count(u->total) +
            " used; external " + compact_count(u->external) + "; available " +
            compact_count(u->available);
  }
  const std::optional<std::string> terminal = detect_terminal_name();
  const std::string advice =
      "restart all " + (terminal ? *terminal + " " : std::string()) +
      "terminals to show new glyphs; if they still appear as errors or [?], reboot the computer";
  return {
      Line(),
      Line{Span("  "), Span("Found " + std::to_string(count) + " installed tallowick font" +
                                (count == 1 ? "." : "s."),
                            strong)},
      Line{Span("  "), Span(std::move(usage), strong)},
      Line(),
      Line{Span("  "), Span(advice, term::fg(Color::Yellow).bold())},
      Line(),
  };
}

}  // namespace

void draw_installed_fonts_panel(term::Frame& frame, const TuiApp& app, term::Rect area,
                                term::Color accent) {
  frame.render_widget(term::Block(Line(Span(" Installed tallowick fonts ", term::fg(accent))))
                          .with_border_style(term::fg(Color::DarkGray)),
                      area);
  const std::vector<term::Rect> parts =
      term::split_vertical(term::Block::inner(area), {term::Length(6), term::Min(0)});
  frame.render_widget(term::Paragraph(header_lines(app)).wrapped(Wrap::WithoutTrimming), parts[0]);

  const ListContext ctx{app, accent, clock().now_monotonic(),
                        app.welcome_focus == WelcomeFocus::InstalledFontList,
                        static_cast<std::size_t>(std::max(area.width - 12, 16))};
  std::vector<Line> lines;
  std::size_t anchor = 0;
  if (app.installed_fonts.empty()) {
    lines.push_back(Line{
        Span("  "), Span("No installed tallowick TTF fonts found.", term::fg(Color::DarkGray))});
  }
  for (std::size_t i = 0; i < app.installed_fonts.size(); ++i) {
    add_font_lines(lines, anchor, ctx, i);
  }
  const ListWindow window =
      list_window(lines.size(), static_cast<std::size_t>(std::max(parts[1].height, 0)), anchor);
  draw_list_window(frame, lines, window, parts[1], accent);
}

}  // namespace tallowick
