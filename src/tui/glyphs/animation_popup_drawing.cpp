// The " Animation " pop-up: one text box per stage of making an animation
// (choosing its type, importing frames, selecting frames, configuring it).
#include "tui/glyphs/popup_drawing.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "term/block.h"
#include "term/clear.h"
#include "term/paragraph.h"
#include "term/text.h"
#include "tui/render/knob_rows.h"
#include "tui/render/screen_texts.h"

namespace tallowick {
namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

// The drop box's inside width.
constexpr std::size_t kDropBoxWidth = 24;

// Counts the frames picked so far, not the media imported, so it rises and falls as toggle_frame
// edits the draft.
Line draft_frames_line(const TuiApp& app) {
  return Line("Current draft frames: " + std::to_string(app.animation_frames.size()));
}

// The choice without the highlight has spaces where the other has brackets. Both forms are equally
// wide, so the row does not shift when the highlight moves.
std::vector<Line> choose_type_lines(AnimationType highlighted) {
  const bool grid = highlighted == AnimationType::Grid;
  return {Line("Choose animation type"), Line(),
          Line(std::string("  ") + (grid ? " Standard " : "[Standard]") + "   " +
               (grid ? "[Grid]" : " Grid ")),
          Line(), Line("Left/Right to choose, Enter to continue, q/Esc to cancel.")};
}

// While the import runs, a spinner line stands in place of the drop box. No keys are named then,
// because the key handler answers Enter and cancel only with a "still loading" status until the
// import ends.
std::vector<Line> importing_lines(const TuiApp& app, Color accent) {
  if (app.media_import_task.busy()) {
    return {Line("Importing animation frames"), Line(),
            Line(std::string(task_spinner_frame(app.media_import_task.spinner_phase)) +
                 " Loading animation frames..."),
            draft_frames_line(app)};
  }
  // The three box rows share this style and the same inside width; a row with another width would
  // put the right border out of line.
  const Style box = term::fg(accent);
  return {Line("Importing animation frames"),
          Line(),
          Line({Span("  "), Span("╭" + dashed_rule(kDropBoxWidth) + "╮", box)}),
          Line({Span("  "), Span("│", box),
                Span(center_text("DRAG/PASTE MEDIA", kDropBoxWidth), box.bold()), Span("│", box)}),
          Line({Span("  "), Span("╰" + dashed_rule(kDropBoxWidth) + "╯", box)}),
          Line("Press Enter when done, q/Esc to cancel."),
          draft_frames_line(app)};
}

std::vector<Line> selecting_lines(const TuiApp& app, AnimationType chosen) {
  return {
      Line("Selecting " + std::string(animation_type_display_text(chosen)) + " animation frames"),
      Line(), Line("Space toggles selected imported glyph row as frame."),
      Line("Enter to configure, q/Esc to cancel."), draft_frames_line(app)};
}

// Builds the lines from the stored setup alone, so the frame count is that of the setup's own list
// and not of the app's draft. A standard animation gives 7 lines and a grid one 11, the four grid
// knobs making the difference.
std::vector<Line> configure_lines(const AnimationSetup& setup) {
  const bool grid = setup.animation_type == AnimationType::Grid;
  // The line of the knob with focus stands in brackets.
  auto knob = [&](AnimationKnob field, std::string text) {
    // Only one of the two branches runs, so the text is either wrapped in brackets or moved, never
    // used after the move.
    return Line(setup.field == field ? "[" + text + "]" : std::move(text));
  };
  // The frame rate is a uint8_t; std::to_string promotes it to int, so 12 prints as the digits
  // "12" and not as a character.
  std::vector<Line> lines = {
      Line(std::string("Configure ") + (grid ? "grid" : "standard") + " animation"), Line(),
      Line("Name: " + setup.name), knob(AnimationKnob::Fps, "FPS: " + std::to_string(setup.fps))};
  // These knobs stand between FPS and Create because the focus walks them there: Right on FPS goes
  // to Rows, and Left on Create goes to the vertical bleed. For a standard animation the keys step
  // straight between FPS and Create, so they do not move the focus to a line that is not drawn.
  if (grid) {
    lines.push_back(knob(AnimationKnob::Rows, "Rows: " + std::to_string(setup.rows)));
    lines.push_back(knob(AnimationKnob::Cols, "Cols: " + std::to_string(setup.cols)));
    lines.push_back(knob(AnimationKnob::HorizontalBleed,
                         "L/R bleed: " + std::string(bleed_level_label(setup.horizontal_bleed))));
    lines.push_back(knob(AnimationKnob::VerticalBleed,
                         "T/B bleed: " + std::string(bleed_level_label(setup.vertical_bleed))));
  }
  lines.push_back(Line("Frames: " + std::to_string(setup.frames.size())));
  lines.push_back(knob(AnimationKnob::Create, "Create animation"));
  lines.push_back(Line("Left/Right move focus, Up/Down adjust, Enter creates, q/Esc cancels."));
  return lines;
}

}  // namespace

// Picks the text by the stage held in animation_setup and draws it in a titled box over the given
// area. The accent colours the title and the drop box, the border colour only the frame around the
// pop-up.
void draw_animation_popup(term::Frame& frame, const TuiApp& app, term::Rect area, Color accent,
                          Color border) {
  // Without this return a closed flow would still clear the area and draw an empty box.
  if (std::holds_alternative<AnimationSetupState::None>(app.animation_setup.state)) return;
  // The visitor must accept each alternative of the variant, so the None case is needed to compile
  // even though the return above has already dealt with it.
  std::vector<Line> lines = std::visit(
      Overloaded{
          [](const AnimationSetupState::None&) { return std::vector<Line>{}; },
          [](const AnimationSetupState::ChoosingType& s) {
            return choose_type_lines(s.highlighted);
          },
          [&](const AnimationSetupState::ImportingFrames&) { return importing_lines(app, accent); },
          [&](const AnimationSetupState::SelectingFrames& s) {
            return selecting_lines(app, s.chosen);
          },
          [](const AnimationSetupState::Configure& s) { return configure_lines(s.setup); },
      },
      app.animation_setup.state);
  // The clearing has to come before the paragraph: both cover the same area, and the other order
  // would wipe the pop-up's text.
  frame.render_widget(term::Clear(), area);
  frame.render_widget(term::Paragraph(std::move(lines))
                          .with_style(term::fg(Color::White))
                          .wrapped(term::Wrap::WithTrimming)
                          .with_block(term::Block(Line(Span(" Animation ", term::fg(accent))))
                                          .with_border_style(term::fg(border))),
                      area);
}

}  // namespace tallowick
