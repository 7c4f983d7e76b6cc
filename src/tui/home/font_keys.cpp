// The installed-font list of the Home page: moving across fonts and their
// rows, and copying a row.
#include "tui/home/font_keys.h"

#include <string>
#include <utility>

#include "platform/clock.h"
#include "tui/home/clipboard.h"

namespace tallowick {

// Keeps a cursor over the installed fonts as a font index plus a row within that font, and copies
// the text under it. Row 0 is the font itself, then come its samples, then its animations; the row
// count, both moves and installed_row_copy rely on that order. The index can be stale or the list
// empty, so functions that read a font check the index first.
std::size_t installed_font_row_count(const InstalledFontEntry& font) {
  return 1 + font.sample_rows.size() + font.animation_lines.size();
}

void focus_first_installed_font(TuiApp& app) {
  app.selected_installed_font = 0;
  app.installed_font_row = 0;
  app.uninstall_selected = false;
  app.welcome_focus = WelcomeFocus::InstalledFontList;
}

void move_installed_font_up(TuiApp& app) {
  app.uninstall_selected = false;
  std::size_t& font = app.selected_installed_font;
  std::size_t& row = app.installed_font_row;
  // Rows of the same font are used up before the font changes. The `<=` lets an index one past the
  // end step back onto the last font: with three fonts, 3 becomes 2.
  if (row > 0) {
    --row;
  } else if (font > 0 && font <= app.installed_fonts.size()) {
    --font;
    // Enters the previous font at its bottom row: two samples and one animation make four rows, so
    // row 3.
    row = installed_font_row_count(app.installed_fonts[font]) - 1;
  } else if (app.active_manifest) {
    app.welcome_focus = WelcomeFocus::InstallButton;
  } else if (!app.projects.empty()) {
    app.welcome_focus = WelcomeFocus::ProjectList;
  } else {
    app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
  }
}

void move_installed_font_down(TuiApp& app) {
  const std::size_t font = app.selected_installed_font;
  if (font >= app.installed_fonts.size()) return;
  const std::size_t rows = installed_font_row_count(app.installed_fonts[font]);
  // Down from the uninstall button goes to the font's first sample or animation, or back to its
  // own row when it has neither.
  if (app.uninstall_selected) {
    app.uninstall_selected = false;
    app.installed_font_row = rows > 1 ? 1 : 0;
  } else if (app.installed_font_row + 1 < rows) {
    ++app.installed_font_row;
  } else if (font + 1 < app.installed_fonts.size()) {
    app.selected_installed_font = font + 1;
    app.installed_font_row = 0;
  }
}

std::optional<InstalledRowCopy> installed_row_copy(const TuiApp& app) {
  const std::size_t index = app.selected_installed_font;
  if (index >= app.installed_fonts.size()) return std::nullopt;
  const InstalledFontEntry& font = app.installed_fonts[index];
  const std::size_t row = app.installed_font_row;
  const std::size_t samples = font.sample_rows.size();
  InstalledRowCopy copy;
  if (row == 0) {
    copy.text = font.ttf_path.string();
    copy.label = "path";
  } else if (row <= samples) {
    copy.text = font.sample_rows[row - 1].detail;
    copy.label = "sample-" + std::to_string(row - 1);
  } else {
    // With two samples, row 4 is animation 4 - 1 - 2 = 1. A missing detail leaves the text empty,
    // which ends in no copy.
    const std::size_t animation = row - 1 - samples;
    if (animation < font.animation_details.size()) copy.text = font.animation_details[animation];
    copy.label = "animation-" + std::to_string(animation);
  }
  if (copy.text.empty()) return std::nullopt;
  // The finished label, such as "0-sample-1", must match the keys the installed-fonts panel
  // builds, or the copy note will not show.
  copy.label = std::to_string(index) + "-" + copy.label;
  return copy;
}

void copy_installed_font_row(TuiApp& app) {
  std::optional<InstalledRowCopy> copy = installed_row_copy(app);
  if (!copy) return;
  if (Status copied = copy_to_clipboard(copy->text, app.terminal_writer); !copied) {
    app.status = "clipboard copy failed: " + copied.error().message();
    return;
  }
  // Stamped after the copy returns, so a slow clipboard program does not use up the note's display
  // time. A failed copy leaves the previous notice as it was.
  app.clipboard_notice = ClipboardNotice{clock().now_monotonic(), std::move(copy->label)};
  app.status = "copied to clipboard";
}

}  // namespace tallowick
