// The installed-font list of the Home page: moving across fonts and their
// rows, and copying a row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tui/app/app.h"

namespace tallowick {

// Rows an installed font takes in the list: its own row, one per sample row,
// one per animation.
std::size_t installed_font_row_count(const InstalledFontEntry& font);

// Focus on the first installed font's own row (its uninstall button not
// selected).
void focus_first_installed_font(TuiApp& app);

// Up and Down in the installed-font list, across fonts; Up from the very first
// row leaves the list for the install button (a project open), the project
// list (projects listed) or the verbose-paths switch.
void move_installed_font_up(TuiApp& app);
void move_installed_font_down(TuiApp& app);

// What copying the focused installed-font row gives: the text and the label
// the copy note shows, "<font index>-path", "<font index>-sample-<n>" or
// "<font index>-animation-<n>" (rows counted from 0). None when the font index
// is past the list or the row has no text.
struct InstalledRowCopy {
  std::string text;
  std::string label;
  bool operator==(const InstalledRowCopy&) const = default;
};
std::optional<InstalledRowCopy> installed_row_copy(const TuiApp& app);

// Copies the focused row to the clipboard: "copied to clipboard" and the copy
// note, or "clipboard copy failed: " + the failure's message. Rows without
// text copy nothing.
void copy_installed_font_row(TuiApp& app);

}  // namespace tallowick
