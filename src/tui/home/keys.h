// The Home page's key handling (handle_welcome_key), and its pieces: the
// installed-font list's rows and what copying one of them puts on the clipboard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "term/event.h"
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

// The keys of the Home page, in the first mode that applies: the delete
// confirmation, an open creation workflow (its step's keys), a project rename,
// a running project switch (only "q" and Esc act; other keys say "project
// switch in progress..."), and else the page's keys by focus: moving the focus
// (arrows and h, j, k, l), Enter on the focused control, the create input's
// text, "3" and "4" (animated workflows), "R" (rescan), "i" (install), "q"
// and Esc. Failures of the operations a key runs are returned.
Status handle_welcome_key(TuiApp& app, const term::KeyEvent& key);

}  // namespace tallowick
