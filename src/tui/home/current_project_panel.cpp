// The Home page's "Current project" panel.
#include "tui/home/drawing.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "font_build/glyph_outputs.h"  // ttf_output_path, bdf_output_path
#include "term/block.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "tui/model/images_watch.h"         // images_count_problem
#include "tui/model/project_containment.h"  // active_project_is_nested
#include "tui/model/reload.h"               // active_project_label
#include "tui/render/screen_texts.h"

namespace tallowick {

using term::Alignment;
using term::Color;
using term::Line;
using term::Span;
using term::Style;
using term::Wrap;

namespace {

// Draws the bordered project panel as a stack of rows: status text, a line with the install and
// delete buttons, and a block of creation buttons. Small helpers turn the const TuiApp into styled
// lines and spans; draw_current_project_panel, at the end, takes the text's height, splits the
// area and renders the pieces. Nothing is written back to the app, so a button's look follows from
// the focus, the open manifest and the install task at the moment of the draw.
constexpr Color kOrange = Color::Rgb(255, 165, 0);

Style on(Color fg, Color bg) { return term::fg(fg).with_bg(bg); }

// Whether `path` names an existing regular file (links followed); a failed
// query counts as no.
bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a filesystem error through `ec` instead of throwing out of the
  // draw. A directory with the output's name also counts as not built.
  return std::filesystem::is_regular_file(path, ec);
}

// The path appears only when the file exists and `verbose` is on; a missing output never shows
// where it would be written.
Line output_line(const char* label, const std::filesystem::path& path, bool exists, bool verbose) {
  Span status = exists ? Span(verbose ? "built: " + display_path(path) : std::string("built"),
                              term::fg(Color::Green))
                       : Span("not built yet", term::fg(kOrange));
  return Line{Span("    "), Span(label, term::fg(Color::DarkGray)), std::move(status)};
}

// "Glyphs: " and the number of the open project's pictures, or why there is
// none to show rather than an old one.
Line glyph_count_line(const TuiApp& app) {
  const Style label = term::fg(Color::DarkGray).bold();
  if (const std::optional<ImagesCountProblem> problem = images_count_problem(app)) {
    const char* why = *problem == ImagesCountProblem::FolderMissing ? "images folder not found"
                                                                    : "images folder unreadable";
    return Line{Span("  "), Span("Glyphs: ", label), Span(why, term::fg(kOrange))};
  }
  // A present source_count wins even when it is 0; the size of glyph_entries stands in only when
  // source_count is empty.
  const std::uint64_t count = app.source_count.value_or(app.glyph_entries.size());
  return Line{Span("  "), Span("Glyphs: " + std::to_string(count), label)};
}

// Both branches build the same seven lines, the last one blank to set the text apart from the
// action row. The caller takes the height from the vector's size, so adding a line here moves the
// rows below it down.
std::vector<Line> info_lines(const TuiApp& app) {
  const Style quiet = term::fg(Color::DarkGray);
  // Without a manifest this returns before the output paths are derived from app.config, and no
  // file is tested.
  if (!app.active_manifest) {
    const Span missing("Select a project first", term::fg(Color::Red));
    return {
        Line{Span("  "), Span("Select or create a project to see project-local status.",
                              term::fg(Color::Yellow))},
        Line(),
        Line{Span("  "), Span("Glyphs: n/a", quiet.bold())},
        Line{Span("    "), Span("TTF: ", quiet), missing},
        Line{Span("    "), Span("BDF: ", quiet), missing},
        Line{Span("    "), Span("Installed: ", quiet), missing},
        Line(),
    };
  }
  const std::filesystem::path ttf = ttf_output_path(app.config);
  const std::filesystem::path bdf = bdf_output_path(app.config);
  // Each file is tested once and the answer reused below, so the output lines and the hint about
  // adding images agree within one draw.
  const bool ttf_built = regular_file_exists(ttf);
  const bool bdf_built = regular_file_exists(bdf);
  std::vector<Line> lines{
      Line{Span("  "), Span(active_project_label(app), quiet)},
      Line(),
      glyph_count_line(app),
      output_line("TTF: ", ttf, ttf_built, app.verbose_paths),
      output_line("BDF: ", bdf, bdf_built, app.verbose_paths),
      Line{Span("    "), Span("Installed: ", quiet),
           app.installed_ttf ? Span("✓", term::fg(Color::Green)) : Span("✗", term::fg(Color::Red))},
      Line(),
  };
  // The hint needs all three conditions: a single built output, say an existing BDF without a TTF,
  // is enough to suppress it. It makes the text nine lines instead of seven.
  if (!ttf_built && !bdf_built && app.glyph_entries.empty()) {
    lines.push_back(Line{
        Span("  "), Span("you need to add images to build the font", term::fg(kOrange).bold())});
    lines.push_back(Line());
  }
  return lines;
}

// The order of the checks sets the priority: a running install first, then the disabled look, then
// focus. Focus on a disabled button is therefore not highlighted.
Span install_button(const TuiApp& app, term::Color accent) {
  const TaskSlot<FontTaskOutcome>& task = app.install_task;
  const bool open = app.active_manifest.has_value();
  const char* text = open && app.installed_ttf ? " Reinstall " : " Install ";
  const Style disabled = on(Color::DarkGray, Color::Black).dim();
  // A busy task without a target is the install and gets the spinner. A busy task with a target
  // falls through to the dim label; the installed-fonts panel marks the font it concerns.
  if (task.busy() && !task.target) {
    std::string busy = " ";
    busy += task_spinner_frame(task.spinner_phase);
    busy += " Installing... ";
    return Span(std::move(busy), on(Color::Black, Color::Yellow).bold());
  }
  if (task.busy() || !open) return Span(text, disabled);
  if (app.welcome_focus == WelcomeFocus::InstallButton) {
    return Span(text, on(Color::Black, accent).bold());
  }
  return Span(text, on(Color::White, Color::DarkGray).bold());
}

// The button starts out disabled and takes a live style only for a nested project with no install
// task busy. The label stays the same in each state, so its width does not change.
Span delete_button(const TuiApp& app) {
  const bool enabled = active_project_is_nested(app) && !app.install_task.busy();
  Style style = on(Color::DarkGray, Color::Black).dim();
  if (enabled) {
    style = app.welcome_focus == WelcomeFocus::DeleteProjectButton
                ? on(Color::White, Color::Red).bold()
                : on(Color::LightRed, Color::DarkGray).bold();
  }
  return Span(" Delete project ", style);
}

// The four buttons share one focus value, HomeCreateButtons, and picker_kind tells which of them
// is lit. A new button needs its own HomeWorkflowKind, or two would light up together.
void draw_creation_buttons(term::Frame& frame, const TuiApp& app, term::Rect area,
                           term::Color accent) {
  auto button = [&](const char* text, HomeWorkflowKind kind) {
    const bool focused =
        app.welcome_focus == WelcomeFocus::HomeCreateButtons && app.picker_kind == kind;
    return Span(
        text, focused ? on(Color::Black, accent).bold() : on(Color::White, Color::DarkGray).bold());
  };
  std::vector<Line> lines{
      Line(),
      Line{button(" Create glyph ", HomeWorkflowKind::Glyph), Span("  "),
           button(" Create grid ", HomeWorkflowKind::GridGlyph)},
      Line(),
      Line{button(" Create animated glyph ", HomeWorkflowKind::AnimatedGlyph), Span("  "),
           button(" Create animated grid glyph ", HomeWorkflowKind::AnimatedGridGlyph)},
  };
  term::Block block = term::Block(Line(Span(" Creation Workflows ", term::fg(accent).bold())))
                          .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(
      term::Paragraph(std::move(lines)).aligned(Alignment::Center).with_block(std::move(block)),
      area);
}

}  // namespace

// The border goes first and the content is then drawn into the area inside it.
void draw_current_project_panel(term::Frame& frame, const TuiApp& app, term::Rect area,
                                term::Color accent) {
  term::Block block = term::Block(Line(Span(" Current project ", term::fg(accent))))
                          .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(block, area);
  const term::Rect inner = term::Block::inner(area);

  std::vector<Line> info = info_lines(app);
  // The size must be read before `info` is moved into the paragraph. The clamp keeps the height
  // between 0 and the room available: nine lines in an inner height of 4 give 4, and a negative
  // height gives 0.
  const int info_height = std::min(static_cast<int>(info.size()), std::max(inner.height, 0));
  std::vector<term::Rect> rows = term::split_vertical(
      inner,
      {term::Length(info_height), term::Length(1), term::Length(1), term::Min(0), term::Length(1)});
  frame.render_widget(term::Paragraph(std::move(info)).wrapped(Wrap::WithTrimming), rows[0]);

  // 16 is the exact width of " Delete project ", spaces included; a longer label needs a larger
  // number here. The install button gets the remaining width.
  std::vector<term::Rect> actions =
      term::split_horizontal(rows[1], {term::Min(0), term::Length(16)});
  frame.render_widget(term::Paragraph(Line{Span("  "), Span("Actions: ", term::fg(Color::DarkGray)),
                                           install_button(app, accent)}),
                      actions[0]);
  frame.render_widget(term::Paragraph(Line(delete_button(app))).aligned(Alignment::Right),
                      actions[1]);

  // Outside these conditions rows[3] is left empty by this panel, so no creation buttons show
  // while a workflow step is active.
  if (app.active_manifest && app.workflow_step == HomeWorkflowStep::None) {
    draw_creation_buttons(frame, app, rows[3], accent);
  }
}

}  // namespace tallowick
