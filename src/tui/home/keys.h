// The Home page's key handling (handle_welcome_key; the installed-font list's
// moves and copies are in font_keys.h).
#pragma once

#include "base/error.h"
#include "term/event.h"
#include "tui/app/app.h"

namespace tallowick {

// The keys of the Home page, in the first mode that applies: the delete
// confirmation, an open creation workflow (its step's keys), a project rename,
// a running project switch (only "q" and Esc act; other keys say "project
// switch in progress..."), and else the page's keys by focus: moving the focus
// (arrows and h, j, k, l), Enter on the focused control, the create input's
// text, "3" and "4" (animated workflows), "R" (rescan), "i" (install), "q"
// and Esc. Failures of the operations a key runs are returned.
Status handle_welcome_key(TuiApp& app, const term::KeyEvent& key);

}  // namespace tallowick
