// Small text helpers shared by the screens of the terminal UI. None of them
// draws: each returns text that the caller places. (The lists' scrollbar
// column is the widget layer's `term::scrollbar_lines`.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

// Byte offsets where each character (Unicode scalar value) of `text` starts,
// plus the end of the text. A byte that does not start a valid sequence counts
// as one character, so nothing is lost.
std::vector<std::size_t> char_starts(std::string_view text);

// The terminal emulator's display name for restart advice, from TERM_PROGRAM,
// TERM and the marker variables the emulators set: "Ghostty", "Alacritty",
// "WezTerm" or "Kitty"; nullopt when none is recognised. Reads the environment
// on every call.
std::optional<std::string> detect_terminal_name();

// n itself up to 999; from 1000 on the thousands, ".", the hundreds digit and
// "k", cut and never rounded ("1999" gives "1.9k").
std::string compact_count(std::uint64_t n);

// `width` characters of two "─" and two spaces, repeated from the start (the
// rule may end inside a group). Empty for a width of 0.
std::string dashed_rule(std::size_t width);

// The text cut to its first `width` characters and padded with spaces on both
// sides to exactly `width` characters, an odd space going to the right.
// Characters are Unicode scalar values, whatever their display width.
std::string center_text(std::string_view text, std::size_t width);

// The text split at every line feed, each piece cut into chunks of `width`
// characters (a width of 0 acts as 1); an empty piece gives one empty line and
// the empty text no line at all.
std::vector<std::string> wrap_text_by_chars(std::string_view text, std::size_t width);

// A status message fitted to `room` cells of its line: itself when it fits
// (control characters, which are never drawn, take no room). Else what goes
// is taken from its middle, "…" in its place, so that its ending, which says
// what the session did or shows now, stays whole: first from the middle of its
// longest path (a run of characters without a space that holds a '/'), down
// to 12 cells of it; then, as far as more must go, from the middle of the
// text, keeping its last clause (from its last "; ") or, when that is
// shorter, its second half. Empty for a room of 0 or less.
std::string fit_status_text(std::string_view text, int room);

// The frames of a busy task slot's spinner for phases 0 to 3 (the phase is
// taken modulo 4): "-", "\", "|", "/". A font uninstall turns the other way:
// "/", "|", "\", "-".
std::string_view task_spinner_frame(std::uint32_t phase);
std::string_view reverse_task_spinner_frame(std::uint32_t phase);

}  // namespace tallowick
