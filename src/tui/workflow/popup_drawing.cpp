// The creation workflow pop-up: its frame, step list, status, error and key
// hints, the import step's drop zone and the animation configuration page.
#include "tui/workflow/popup_drawing.h"

#include "tui/glyphs/popup_drawing.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "term/block.h"
#include "term/clear.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "tui/render/knob_rows.h"
#include "tui/render/screen_texts.h"
#include "tui/workflow/file_picker.h"
#include "tui/workflow/tweak_step_drawing.h"

namespace tallowick {

using term::Color;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

namespace {

// Draws the whole pop-up anew from TuiApp on each call and changes nothing in it. The kind to show
// is worked out first, since the kind byte means something else at the animation step; titles,
// step list, hints and page all follow from it. Then the area under the pop-up is cleared, the
// border drawn and the inside split into five rows, the fourth of which goes to the page of the
// current step. Later widgets paint over earlier ones, so the order of the calls matters.
constexpr int kMaxPopupWidth = 122;
constexpr int kPopupHeight = 27;

// Keeps sizes from going negative in a tiny terminal: 4 less 6 is 0.
int saturating_sub(int a, int b) { return std::max(a - b, 0); }

// The kind the pop-up is drawn for: the grid step always belongs to the grid
// kind, and at the animation step the kind byte holds the animation type.
HomeWorkflowKind effective_kind(const TuiApp& app) {
  switch (app.workflow_step) {
    case HomeWorkflowStep::GridConfiguration:
      return HomeWorkflowKind::GridGlyph;
    case HomeWorkflowStep::AnimationConfiguration:
      // The held type 0 becomes 2 and 1 becomes 3, the values the animated kinds need to have
      // here, just as in the key handler.
      return static_cast<HomeWorkflowKind>(static_cast<uint8_t>(app.workflow_kind) | 2);
    default:
      return app.workflow_kind;
  }
}

bool is_animated(HomeWorkflowKind kind) {
  return kind == HomeWorkflowKind::AnimatedGlyph || kind == HomeWorkflowKind::AnimatedGridGlyph;
}

const char* kind_title(HomeWorkflowKind kind) {
  switch (kind) {
    case HomeWorkflowKind::Glyph:
      return "Create glyph";
    case HomeWorkflowKind::GridGlyph:
      return "Create grid";
    case HomeWorkflowKind::AnimatedGlyph:
      return "Create animated glyph";
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return "Create animated grid glyph";
}

Rect popup_rect(const TuiApp& app, Rect area) {
  // Leaves 6 columns free, within 42 and 122: an area of 80 gives 74 and one of 200 gives 122. The
  // outer minimum comes last so that the pop-up never exceeds the area: 40 columns give 34, raised
  // to 42, then cut to 40.
  const int width =
      std::min(std::max(std::min(saturating_sub(area.width, 6), kMaxPopupWidth), 42), area.width);
  // The tweak step takes all the height but two rows for its preview; the other steps ask for a
  // fixed height.
  const int wanted =
      app.workflow_step == HomeWorkflowStep::Tweak ? saturating_sub(area.height, 2) : kPopupHeight;
  // The same pattern as the width, with 6 as the least: an area of 50 rows gives 27 at the import
  // step, 24 rows give 22, and 5 rows give 3, raised to 6 and cut to 5.
  const int height =
      std::min(std::max(std::min(saturating_sub(area.height, 2), wanted), 6), area.height);
  // Centred with whole-number halves, so an odd rest leaves the extra row or column below or to
  // the right: 50 rows less 27 is 23, with 11 above and 12 below.
  return Rect{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width,
              height};
}

// The kind must be the one from effective_kind, not the raw kind byte, or the animation step would
// get a title that isn't animated.
std::string status_sentence(const TuiApp& app, HomeWorkflowKind kind, Platform platform) {
  const std::string title = kind_title(kind);
  switch (app.workflow_step) {
    case HomeWorkflowStep::Import:
      return title + ": pick " + (is_animated(kind) ? "images/GIFs/videos" : "files") + " in the " +
             file_picker_name(platform) + " for this popup.";
    case HomeWorkflowStep::Tweak:
      return title + ": tweak grayscale/threshold with live preview.";
    case HomeWorkflowStep::GridConfiguration:
      return "Create grid: adjust rows/columns/bleed here, then activate Create Grid.";
    default:
      return title + ": configure in this popup, then create.";
  }
}

// ---- Steps box ----------------------------------------------------------------------

enum class StepState { Current, Done, DoneHighlighted, Pending };

// Builds a badge, a label and, unless the step is pending, a tail. The two done states differ only
// in the label, which is white when highlighted and dark gray otherwise.
Line step_line(const char* badge, const char* label, StepState state, Color accent) {
  const bool current = state == StepState::Current;
  Line line{
      Span(badge, term::fg(Color::Black).with_bg(current ? accent : Color::DarkGray)),
      Span(label, term::fg(current || state == StepState::DoneHighlighted ? Color::White
                                                                          : Color::DarkGray))};
  if (current) line.spans.emplace_back("< current", term::fg(Color::Yellow));
  if (state == StepState::Done || state == StepState::DoneHighlighted) {
    line.spans.emplace_back("< done", term::fg(Color::Yellow));
  }
  return line;
}

// The kind picks the texts and the step that counts as the third one. For example, a grid at its
// configuration step gives done, done highlighted, current; a glyph at the tweak step gives done,
// current, pending.
std::vector<Line> step_lines(HomeWorkflowStep step, HomeWorkflowKind kind, Color accent) {
  const char* first = " Import source images ";
  const char* third = " Continue to Glyphs panel ";
  HomeWorkflowStep third_current = HomeWorkflowStep::None;  // never for the glyph kind
  if (kind == HomeWorkflowKind::GridGlyph) {
    first = " Import source image ";
    third = " Configure rows, columns, bleed in popup ";
    third_current = HomeWorkflowStep::GridConfiguration;
  } else if (is_animated(kind)) {
    first = " Import frame media ";
    third = " Configure name/FPS/grid options in popup ";
    third_current = HomeWorkflowStep::AnimationConfiguration;
  }
  // The pop-up isn't drawn without an open workflow, so any step other than the import lies after
  // it.
  const StepState first_state =
      step == HomeWorkflowStep::Import ? StepState::Current : StepState::Done;
  // Starts with the value for the configuration steps, which come after the tweak step; the two
  // tests below replace it for the earlier steps.
  StepState second_state = StepState::DoneHighlighted;
  if (step == HomeWorkflowStep::Import) second_state = StepState::Pending;
  if (step == HomeWorkflowStep::Tweak) second_state = StepState::Current;
  // The third step is never shown as done.
  const StepState third_state = step == third_current ? StepState::Current : StepState::Pending;
  return {step_line(" 1 ", first, first_state, accent),
          step_line(" 2 ", " Tweak grayscale / threshold / preview ", second_state, accent),
          step_line(" 3 ", third, third_state, accent)};
}

// ---- Key hints ------------------------------------------------------------------------

const char* action_text(const TuiApp& app, HomeWorkflowKind kind) {
  switch (app.workflow_step) {
    case HomeWorkflowStep::Import:
      return " continue to tweaking step    ";
    case HomeWorkflowStep::Tweak:
      // Only the glyph kind reviews several sources in this step, so the others have one fixed
      // text.
      if (kind != HomeWorkflowKind::Glyph) return " continue to next step    ";
      // The first test keeps the + 1 from wrapping to 0, which would pass as a valid index. With 3
      // sources, index 1 still has a next preview, since 2 < 3, and index 2 finishes; an empty
      // list finishes too.
      if (app.preview_index < std::numeric_limits<std::size_t>::max() &&
          app.preview_index + 1 < app.reviewed_sources.size()) {
        return " next preview    ";
      }
      return " finish and open Glyphs    ";
    case HomeWorkflowStep::GridConfiguration:
      return " continue / create grid    ";
    default:
      return " continue / create animation    ";
  }
}

// ---- Import step page -------------------------------------------------------------------

struct DropZoneData {
  const char* label = "";
  std::string status;
  // Drawn under the status if there is room; without a value its row stays blank.
  std::optional<std::string> note;
};

// Gathers what the drop zone shows, taking count, busy flag and spinner from the same import: the
// media task for animated kinds, the file task for the others.
DropZoneData drop_zone_data(const TuiApp& app, HomeWorkflowKind kind) {
  const bool animated = is_animated(kind);
  const char* count_word = animated ? "Media added: " : "Images added: ";
  const uint64_t count = animated ? app.animation_frames.size() : app.imported_count;
  const bool busy = animated ? app.media_import_task.busy() : app.file_import_task.busy();
  const uint8_t phase =
      animated ? app.media_import_task.spinner_phase : app.file_import_task.spinner_phase;
  DropZoneData data;
  data.label = animated ? "PICK/PASTE MEDIA HERE" : "PICK/PASTE IMAGES HERE";
  // The spinner takes the place of the count while an import runs, so no number is shown that may
  // still change.
  if (busy) {
    data.status = "Processing " + std::string(task_spinner_frame(phase));
  } else {
    data.status = count_word + std::to_string(count) + (count > 0 ? " ✓" : "");
  }
  // The hint is passed on for the grid kind only.
  if (kind == HomeWorkflowKind::GridGlyph) data.note = app.workflow_hint;
  return data;
}

// Needs at least 3 rows and a width well above 10, which draw_import_page checks before calling.
// Returns exactly `rows` lines: the top edge, rows - 2 middle lines and the bottom edge.
std::vector<Line> drop_zone_lines(const DropZoneData& data, int rows, int width, Color accent) {
  // Four columns stay free on each side, and the two edges take two more: a width of 60 gives a
  // box of 52 with 50 inside. The sizes are unsigned, so a width under 8 would turn into a huge
  // number.
  const std::size_t box = static_cast<std::size_t>(width - 8);
  const std::size_t inside = box - 2;
  const Style edge = term::fg(accent);
  std::vector<Line> lines;
  lines.push_back(Line{Span("    "), Span("╭" + dashed_rule(inside) + "╮", edge)});
  const int middle = rows - 2;
  // The label sits in the middle, with the status and the note below it. With 10 rows there are 8
  // middle lines, and the three land on 4, 5 and 6.
  const int label_row = middle / 2;
  // The limit, rows - 3, is the last middle line. In a low box the texts meet there and the
  // earlier test in the loop wins: 5 rows show the label and the status, 4 rows the label alone.
  // All three fit from 7 rows on.
  const int status_row = std::min(label_row + 1, rows - 3);
  const int note_row = std::min(status_row + 1, rows - 3);
  for (int k = 0; k < middle; ++k) {
    // Only odd lines get a side bar, which makes the vertical edges look dashed like the
    // horizontal ones.
    const std::string side = k % 2 == 1 ? "│" : " ";
    // The text is centred to the full inner width, so the right edge stays in line with the
    // corners.
    auto text_line = [&](std::string_view text, Style style) {
      return Line{Span("    "), Span(side, edge), Span(center_text(text, inside), style),
                  Span(side, edge)};
    };
    if (k == label_row) {
      lines.push_back(text_line(data.label, term::fg(accent).bold()));
    } else if (k == status_row) {
      lines.push_back(text_line(data.status, term::fg(Color::Gray)));
    } else if (k == note_row && data.note) {
      lines.push_back(text_line(*data.note, term::fg(Color::DarkGray)));
    } else {
      lines.push_back(Line{Span("    "), Span(side + std::string(inside, ' ') + side, edge)});
    }
  }
  lines.push_back(Line{Span("    "), Span("╰" + dashed_rule(inside) + "╯", edge)});
  return lines;
}

void draw_import_page(term::Frame& frame, const TuiApp& app, Rect page, Color accent,
                      HomeWorkflowKind kind, Platform platform) {
  const term::Block block = term::Block(Line(Span(" Import Step ", term::fg(accent))))
                                .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(block, page);
  // The last line is kept for the key hint, and the drop zone gets whatever is left above it.
  const std::vector<Rect> parts =
      term::split_vertical(term::Block::inner(page).inner(1), {term::Min(0), term::Length(1)});
  const Rect zone = parts[0];
  // Too small for a box, so one sentence is shown instead. The limits also protect the sizes in
  // drop_zone_lines: a width of 16 still leaves 6 columns inside.
  if (zone.height < 3 || zone.width < 16) {
    const std::string sentence = std::string(" Pick ") + (is_animated(kind) ? "media" : "image") +
                                 " files here with the " + file_picker_name(platform) + ".";
    frame.render_widget(term::Paragraph(Line(sentence)), Rect{zone.x, zone.y, zone.width, 1});
  } else {
    // Wrapping must not trim, because the lines begin with the spaces that indent the box.
    frame.render_widget(
        term::Paragraph(drop_zone_lines(drop_zone_data(app, kind), zone.height, zone.width, accent))
            .wrapped(term::Wrap::WithoutTrimming),
        zone);
  }
  frame.render_widget(term::Paragraph(Line{Span(" Enter ", term::fg(accent)),
                                           Span("open file picker / continue after import",
                                                term::fg(Color::DarkGray))}),
                      parts[1]);
}

// ---- Animation configuration page -----------------------------------------------------

void draw_knob(term::Frame& frame, Rect cell, Line line) {
  // A knob uses one row even though its band is 3 high; a cell of height 0 stays at 0.
  frame.render_widget(term::Paragraph(std::move(line.aligned(term::Alignment::Center))),
                      Rect{cell.x, cell.y, cell.width, std::min(cell.height, 1)});
}

// Name and level are parted by a space, and the level brings its own colour, while number_knob
// uses a colon and sets no colour.
KnobText bleed_knob(const char* name, BleedLevel level) {
  return KnobText{name, " ", std::string(bleed_level_label(level)), bleed_level_color(level)};
}

KnobText number_knob(const char* name, uint64_t value) {
  return KnobText{name, ": ", std::to_string(value), std::nullopt};
}

void draw_animation_knobs(term::Frame& frame, const TuiApp& app, const AnimationSetup& setup,
                          Rect band, Color accent) {
  const bool grid = setup.animation_type == AnimationType::Grid;
  // These are the sums of the widths asked for below: 11 + 11 + 11 + 26 + 26 + 2 + 22 = 109 for a
  // grid and 11 + 2 + 22 = 35 otherwise. A changed or added knob needs its sum changed here as
  // well.
  const int strip_width = grid ? 109 : 35;
  // The middle one of three parts; the flexible parts on both sides take up the spare width around
  // it.
  const Rect strip =
      term::split_horizontal(band, {term::Min(0), term::Length(strip_width), term::Min(0)})[1];
  // The spinner of a running creation is a value: it stays when the name is
  // shortened.
  KnobText create{"Create Animation", "", "", std::nullopt};
  if (app.create_animation_task.busy()) {
    create.separator = " ";
    create.value = std::string(task_spinner_frame(app.create_animation_task.spinner_phase));
  }
  // Knobs with their focus numbers; the gap has none.
  std::vector<std::pair<KnobText, std::optional<AnimationKnob>>> knobs = {
      {number_knob("FPS", setup.fps), AnimationKnob::Fps}};
  // Runs parallel to the knobs: entry i is the width asked for knob i, so both lists must grow
  // together and in the same order.
  std::vector<int> wanted = {11};
  if (grid) {
    knobs.push_back({number_knob("Rows", setup.rows), AnimationKnob::Rows});
    knobs.push_back({number_knob("Cols", setup.cols), AnimationKnob::Cols});
    knobs.push_back(
        {bleed_knob("Left/right bleed", setup.horizontal_bleed), AnimationKnob::HorizontalBleed});
    knobs.push_back(
        {bleed_knob("Top/bottom bleed", setup.vertical_bleed), AnimationKnob::VerticalBleed});
    wanted.insert(wanted.end(), {11, 11, 26, 26});
  }
  // The gap before the create button has no focus number, which is how the loops below tell it
  // from a knob.
  knobs.push_back({KnobText{}, std::nullopt});
  knobs.push_back({create, AnimationKnob::Create});
  wanted.insert(wanted.end(), {2, 22});

  std::vector<KnobCell> asked;
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    asked.push_back(knobs[i].second ? knob_cell(knobs[i].first, wanted[i]) : knob_gap(wanted[i]));
  }
  const std::vector<Rect> cells = knob_row_cells(strip, asked);
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    const auto& [knob, field] = knobs[i];
    // The gap is skipped only here, when drawing; it still holds a cell, so the indexes of knobs
    // and cells keep matching.
    if (!field) continue;
    // The text is fitted to the width the cell really got, which in a narrow pop-up can be less
    // than what was asked for.
    draw_knob(frame, cells[i],
              knob_line(knob, cells[i].width, knob_style(setup.field == *field, accent)));
  }
}

void draw_animation_configuration(term::Frame& frame, const TuiApp& app,
                                  const AnimationSetup& setup, Rect page, Color accent) {
  const term::Block block = term::Block(Line(Span(" Animation Configuration ", term::fg(accent))))
                                .with_border_style(term::fg(Color::DarkGray));
  frame.render_widget(block, page);
  // The heading, the knobs and the name ask for fixed heights, and the help text gets the rest,
  // which may be nothing on a low page.
  const std::vector<Rect> rows =
      term::split_vertical(term::Block::inner(page).inner(2),
                           {term::Length(1), term::Length(3), term::Length(2), term::Min(0)});
  const bool grid = setup.animation_type == AnimationType::Grid;
  frame.render_widget(term::Paragraph(Line(Span(
                          std::string(" Configuring ") + (grid ? "grid" : "standard") +
                              " animation (frames: " + std::to_string(setup.frames.size()) + ") ",
                          term::fg(Color::White)))),
                      rows[0]);
  draw_animation_knobs(frame, app, setup, rows[1], accent);
  frame.render_widget(
      term::Paragraph(Line(Span(" Name: " + setup.name + " ", term::fg(Color::DarkGray)))),
      rows[2]);
  frame.render_widget(
      term::Paragraph(Line{Span(" FPS ", term::fg(accent)),
                           Span("and grid options use Left/Right to focus, Up/Down to adjust, "
                                "Enter on Create to finish.",
                                term::fg(Color::DarkGray))}),
      rows[3]);
}

// The page area is handed on whole, and each drawer divides it for itself.
void draw_page(term::Frame& frame, const TuiApp& app, Rect page, Color accent,
               HomeWorkflowKind kind, Platform platform) {
  switch (app.workflow_step) {
    case HomeWorkflowStep::None:
      return;
    case HomeWorkflowStep::Import:
      draw_import_page(frame, app, page, accent, kind, platform);
      return;
    case HomeWorkflowStep::Tweak:
      draw_tweaking_step(frame, app, page, accent, kind);
      return;
    case HomeWorkflowStep::GridConfiguration:
      // Without a draft the page stays empty; the next key then leads back to the tweak step.
      if (app.grid_config) {
        draw_grid_configuration(frame, *app.grid_config, page, accent, Color::DarkGray);
      }
      return;
    case HomeWorkflowStep::AnimationConfiguration:
      break;
  }
  // Only the Configure state carries a setup to draw here; any other state goes to the general
  // animation pop-up.
  if (const auto* configure =
          std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state)) {
    draw_animation_configuration(frame, app, configure->setup, page, accent);
  } else {
    draw_animation_popup(frame, app, page, accent, Color::DarkGray);
  }
}

}  // namespace

// Uses the platform the program runs on; the other overload takes it as an argument, so the texts
// of another platform can be drawn too.
void draw_creation_workflow(term::Frame& frame, const TuiApp& app, Rect content, Color accent) {
  draw_creation_workflow(frame, app, content, accent, host_platform());
}

void draw_creation_workflow(term::Frame& frame, const TuiApp& app, Rect content, Color accent,
                            Platform platform) {
  // Has to return before the clearing below, or a closed workflow would still wipe part of the
  // page behind it.
  if (app.workflow_step == HomeWorkflowStep::None) return;
  const HomeWorkflowKind kind = effective_kind(app);
  const Rect popup = popup_rect(app, content);
  // Removes what was drawn there before; the widgets don't fill every cell, so the page below
  // would otherwise show through.
  frame.render_widget(term::Clear(), popup);
  frame.render_widget(
      term::Block(Line(Span(" Creation Workflow In Progress ", term::fg(accent).bold())))
          .with_border_style(term::fg(accent)),
      popup);
  // The fixed rows need 2 + 5 + 1 + 2 = 10 lines, and the page takes the rest. The Steps box has 5
  // because its three lines sit between two border lines.
  const std::vector<Rect> rows = term::split_vertical(
      term::Block::inner(popup),
      {term::Length(2), term::Length(5), term::Length(1), term::Min(0), term::Length(2)});
  frame.render_widget(term::Paragraph(Line{Span("  "), Span(status_sentence(app, kind, platform),
                                                            term::fg(Color::White).bold())}),
                      rows[0]);
  frame.render_widget(term::Paragraph(step_lines(app.workflow_step, kind, accent))
                          .with_block(term::Block(Line(Span(" Steps ", term::fg(Color::DarkGray))))
                                          .with_border_style(term::fg(Color::DarkGray))),
                      rows[1]);
  // The error's row is reserved even when there is none, so the page doesn't move when an error
  // appears or goes away.
  if (app.workflow_error) {
    frame.render_widget(
        term::Paragraph(Line{Span("  "), Span(*app.workflow_error, term::fg(Color::Red).bold())}),
        rows[2]);
  }
  draw_page(frame, app, rows[3], accent, kind, platform);
  // Only the text after Enter depends on the step and the kind; the cancel hint is the same
  // throughout.
  frame.render_widget(term::Paragraph(Line{Span("  "), Span("Enter", term::fg(accent).bold()),
                                           Span(action_text(app, kind), term::fg(Color::DarkGray)),
                                           Span("q / Esc", term::fg(Color::Yellow).bold()),
                                           Span(" cancel workflow", term::fg(Color::DarkGray))}),
                      rows[4]);
}

}  // namespace tallowick
