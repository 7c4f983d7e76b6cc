/*
 * Draws one frame of the start-up wait from the tick and elapsed time alone; nothing is kept
 * between calls, so the spinner turns only if the caller advances the tick.
 */
#include "tui/session/loading_screen.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "term/block.h"
#include "term/clear.h"
#include "term/paragraph.h"

namespace tallowick {

namespace {

// The longer message and its spinner take 50 cells, which fit in the 52 inside the border.
constexpr int kBoxWidth = 54;
constexpr int kBoxHeight = 7;

}  // namespace

void draw_loading_screen(term::Frame& frame, std::uint64_t tick,
                         std::chrono::steady_clock::duration elapsed) {
  static constexpr std::array<std::string_view, 4> kSpinner = {"|", "/", "-", "\\"};
  const std::string_view text = elapsed < std::chrono::seconds(1)
                                    ? "Loading..."
                                    : "Loading projects, installed fonts, and glyphs...";
  const term::Rect area = frame.area();
  // A smaller frame shrinks the box, so the centring offsets cannot go negative: 40x5 gives a 40x5
  // box at the frame's own corner.
  const int width = std::min(area.width, kBoxWidth);
  const int height = std::min(area.height, kBoxHeight);
  const term::Rect box{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2,
                       width, height};
  std::vector<term::Line> lines{
      term::Line(term::Span("tallowick", term::fg(term::Color::Yellow).bold())),
      term::Line(),
      term::Line(std::string(kSpinner[tick % 4]) + " " + std::string(text)),
  };
  frame.render_widget(term::Clear(), box);
  frame.render_widget(
      term::Paragraph(std::move(lines)).aligned(term::Alignment::Center).with_block(term::Block()),
      box);
}

}  // namespace tallowick
