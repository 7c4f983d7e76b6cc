// The loading screen drawn while the start-up worker builds the state.
#pragma once

#include <chrono>
#include <cstdint>

#include "term/frame.h"

namespace tallowick {

// One loading frame: a rounded box of at most 54 × 7 cells centred in the
// frame, holding "tallowick", an empty line and the spinner ("|", "/", "-",
// "\" for `tick` modulo 4) with "Loading..." for the first second of
// `elapsed` and "Loading projects, installed fonts, and glyphs..." after it.
void draw_loading_screen(term::Frame& frame, std::uint64_t tick,
                         std::chrono::steady_clock::duration elapsed);

}  // namespace tallowick
