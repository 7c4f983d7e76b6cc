// The frame of the terminal UI: what every pass of the main loop draws.
//
// `draw_frame` rebuilds the whole screen from the state each time; it reads
// the state and changes nothing in it (the preview cache, which the tweaking
// step fills while it is drawn, apart) and keeps nothing between frames.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "term/frame.h"
#include "term/style.h"
#include "term/text.h"
#include "tui/app/app.h"

namespace tallowick {

// Below this size only the "Terminal too small" screen is drawn.
inline constexpr int kMinTerminalWidth = 96;
inline constexpr int kMinTerminalHeight = 40;
// The content area is at most this large and centred in bigger terminals.
inline constexpr int kMaxContentWidth = 148;
inline constexpr int kMaxContentHeight = 92;

// The accent colour of every page: titles, key texts, focused controls.
inline constexpr term::Color kAccent = term::Color::Cyan;

// Draws the whole frame: background, size gate, tab bar, the page of the
// current view (the creation workflow over Home), the dialogs, the key-hint
// line and, in debug mode, the debug log panel.
void draw_frame(term::Frame& frame, const TuiApp& app);

// The tab titles styled for the bar: the title of the current view gets the
// accent colour and BOLD when the cursor is on another tab; every other
// title, the selected one included, is White.
std::vector<term::Line> tab_title_lines(std::size_t view, std::size_t selected, term::Color accent,
                                        const std::vector<std::string>& titles);

}  // namespace tallowick
