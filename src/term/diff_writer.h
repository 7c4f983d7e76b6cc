// Turns cell buffers into the bytes that bring a terminal's screen up to date.
//
// The terminal's screen is taken to show `previous` exactly, with default
// colours and attributes selected; the bytes leave it showing `next` with the
// default selected again. Only changed cells are sent, each after a cursor
// move when the cursor is not already there, with the fewest SGR parameters
// that turn the current look into the cell's. A two-cell character is sent
// once, from its left cell. The bottom-right cell is written with automatic
// margins off, so the screen never scrolls.
//
// Colours on the wire: Black..Gray as SGR 30-37 (background 40-47),
// DarkGray..White as 90-97 (100-107), Reset as 39/49, Rgb as 38;2;r;g;b
// (48;2;r;g;b); BOLD 1, DIM 2, both cleared by 22.
#pragma once

#include <string>

#include "term/buffer.h"

namespace tallowick::term {

// The bytes that change a screen showing `previous` into `next`. Buffers of
// different areas are not comparable: then the whole of `next` is sent.
std::string render_diff(const Buffer& previous, const Buffer& next);

// The bytes that clear the screen and draw all of `next` (after a resize or
// when the screen's content is unknown).
std::string render_full(const Buffer& next);

}  // namespace tallowick::term
