// The two modal dialogs of the frame.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"

namespace tallowick {

// The two dialogs drawn over the page, centred in the content area: the
// confirmation before a project is deleted (while `delete_confirm_selection`
// is present) and the guidance after the first font install (while
// `first_install_notice` is set). Each clears the cells beneath its box;
// when both are due the guidance, drawn second, lies on top.
void draw_delete_confirmation(term::Frame& frame, const TuiApp& app, term::Rect content,
                              term::Color accent);
void draw_first_install_guidance(term::Frame& frame, const TuiApp& app, term::Rect content,
                                 term::Color accent);

}  // namespace tallowick
