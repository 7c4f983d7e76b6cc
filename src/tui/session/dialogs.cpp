// The two modal dialogs of the frame: the confirmation before a project is
// deleted and the guidance after the first font install. Both are centred in
// the content area over whatever the page drew, clear their cells first, and
// only show the state; the keys that answer them are handled elsewhere.
#include "tui/session/dialogs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "term/block.h"
#include "term/clear.h"
#include "term/paragraph.h"
#include "tui/render/screen_texts.h"

namespace tallowick {
namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

// The box of w x h centred in `content`.
term::Rect centred(term::Rect content, int w, int h) {
  return term::Rect{content.x + (content.width - w) / 2, content.y + (content.height - h) / 2, w,
                    h};
}

void draw_dialog(term::Frame& frame, term::Rect box, term::Paragraph paragraph) {
  frame.render_widget(term::Clear{}, box);
  frame.render_widget(paragraph, box);
}

// The name of the folder holding the open project's manifest, when that is a
// real name and valid text; else "current project".
std::string project_to_delete(const TuiApp& app) {
  if (app.active_manifest) {
    const std::string name = app.active_manifest->parent_path().filename().string();
    if (!name.empty() && name != "." && name != ".." && utf8_valid(name)) return name;
  }
  return "current project";
}

}  // namespace

void draw_delete_confirmation(term::Frame& frame, const TuiApp& app, term::Rect content,
                              Color accent) {
  const int cw = std::max(content.width, 0);
  const int ch = std::max(content.height, 0);
  const int w = std::min(std::max(std::min(std::max(cw - 6, 0), 94), 42), cw);
  const int h = std::min(ch >= 9 ? 7 : 6, ch);

  const Style idle = term::fg(Color::White).with_bg(Color::DarkGray);
  Style cancel = idle;
  Style remove = idle;
  if (app.delete_confirm_selection == 0) {
    cancel = term::fg(Color::Black).with_bg(Color::Yellow).bold();
  } else if (app.delete_confirm_selection == 1) {
    remove = term::fg(Color::White).with_bg(Color::Red).bold();
  }

  std::vector<Line> lines;
  lines.emplace_back();
  lines.push_back(Line{Span("  "), Span("Delete project `" + project_to_delete(app) + "`?",
                                        term::fg(Color::White))});
  lines.emplace_back();
  Line buttons{Span(" CANCEL ", cancel), Span("  "), Span(" DELETE ", remove)};
  buttons.aligned(term::Alignment::Center);
  lines.push_back(std::move(buttons));
  lines.emplace_back();

  term::Paragraph paragraph(std::move(lines));
  paragraph.aligned(term::Alignment::Left)
      .wrapped(term::Wrap::WithoutTrimming)
      .with_block(term::Block(Line(Span(" Confirm Deletion ", term::fg(accent).bold())))
                      .with_border_style(term::fg(Color::LightRed)));
  draw_dialog(frame, centred(content, w, h), std::move(paragraph));
}

void draw_first_install_guidance(term::Frame& frame, const TuiApp& /*app*/, term::Rect content,
                                 Color accent) {
  const int cw = std::max(content.width, 0);
  const int ch = std::max(content.height, 0);
  const int w = std::min(std::max(std::min(std::max(cw - 6, 0), 106), 42), cw);
  const int h = std::min(std::max(std::min(std::max(ch - 2, 0), 16), 6), ch);

  const std::optional<std::string> terminal = detect_terminal_name();
  const std::string phrase = terminal ? "all " + *terminal + " terminals" : "all terminals";
  const Style body = term::fg(Color::White);

  std::vector<Line> lines;
  lines.emplace_back();
  lines.emplace_back("Restart " + phrase + " to load the newly installed glyphs.",
                     term::fg(Color::Yellow).bold());
  lines.emplace_back();
  lines.emplace_back(
      "If glyphs still appear as errors or [?] after restarting the terminals, reboot your "
      "computer.",
      body);
  lines.emplace_back("This fully resets the processes that may still be using the old font state.",
                     body);
  lines.emplace_back("Then relaunch tallowick and check the sample/preview again.", body);
  lines.emplace_back();
  lines.emplace_back("Press Enter, Esc, or Space to dismiss this message.",
                     term::fg(Color::DarkGray));

  term::Paragraph paragraph(std::move(lines));
  paragraph.aligned(term::Alignment::Center)
      .wrapped(term::Wrap::WithTrimming)
      .with_block(term::Block(Line(Span(" First Install Guidance ", term::fg(accent).bold())))
                      .with_border_style(term::fg(Color::Yellow)));
  draw_dialog(frame, centred(content, w, h), std::move(paragraph));
}

}  // namespace tallowick
