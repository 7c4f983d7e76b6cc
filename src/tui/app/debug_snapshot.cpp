/*
 * Turns the app's state into one line of name=value text for the debug trace, and separately
 * renders an input's text with its cursor. The snapshot passes enums through the name functions,
 * booleans through flag and free text through debug_quote, whose escapes keep a line break in the
 * text from splitting the line. debug_quote and render_input_with_cursor both walk UTF-8 one code
 * point at a time and show U+FFFD for a byte that does not decode.
 */
#include "tui/app/debug.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"

namespace tallowick {
namespace {

std::string_view view_name(View view) {
  switch (view) {
    case View::Welcome:
      return "Welcome";
    case View::Glyphs:
      return "Glyphs";
  }
  // Reached only by a value that is no enumerator. The switches here have no default, so a
  // compiler can warn when a new enumerator lacks a case.
  return "Welcome";
}

std::string_view welcome_focus_name(WelcomeFocus focus) {
  switch (focus) {
    case WelcomeFocus::PanelTabs:
      return "PanelTabs";
    case WelcomeFocus::VerbosePathsToggle:
      return "VerbosePathsToggle";
    case WelcomeFocus::ProjectList:
      return "ProjectList";
    case WelcomeFocus::CreateInput:
      return "CreateInput";
    case WelcomeFocus::HomeCreateButtons:
      return "HomeCreateButtons";
    case WelcomeFocus::InstallButton:
      return "InstallButton";
    case WelcomeFocus::DeleteProjectButton:
      return "DeleteProjectButton";
    case WelcomeFocus::InstalledFontList:
      return "InstalledFontList";
  }
  return "CreateInput";
}

std::string_view glyphs_focus_name(GlyphsFocus focus) {
  switch (focus) {
    case GlyphsFocus::PanelTabs:
      return "PanelTabs";
    case GlyphsFocus::InstallButton:
      return "InstallButton";
    case GlyphsFocus::List:
      return "List";
    case GlyphsFocus::Preview:
      return "Preview";
  }
  return "List";
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Shown as itself: printable characters that are no combining mark. Not
// printable: controls, format characters, surrogates, private use, unassigned
// code points and every separator but the plain space.
bool shown_as_is(char32_t c) {
  if (c == U' ') return true;
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  switch (property->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return property->boundclass != UTF8PROC_BOUNDCLASS_EXTEND;
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    if (!utf8_next(text, pos, c)) {
      // Texts of the state are UTF-8; a stray byte still shows as U+FFFD.
      c = 0xFFFD;
      // Skips just the one bad byte, so the loop moves on and decoding resumes at the next byte.
      ++pos;
    }
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shown_as_is(c)) {
          append_utf8(out, c);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_state_snapshot(const TuiApp& app) {
  // Some(...) and None keep a selection of 0 apart from no selection.
  const std::string confirm = app.delete_confirm_selection
                                  ? fmt::format("Some({})", *app.delete_confirm_selection)
                                  : std::string("None");
  const std::string status =
      app.status ? "Some(" + debug_quote(*app.status) + ")" : std::string("None");
  return fmt::format(
      "view={} welcome_focus={} glyphs_focus={} grid_config={} selecting_for_grid={} "
      "selected_project={} editing={} verbose_paths={} input={} cursor={} visual_cursor={} "
      "install_task={} project_switch_task={} delete_confirm_selection={} renaming={} status={} "
      "quit={}",
      view_name(app.view), welcome_focus_name(app.welcome_focus),
      glyphs_focus_name(app.glyphs_focus), flag(app.grid_config.has_value()),
      flag(app.selecting_for_grid), app.selected_project, flag(app.editing),
      flag(app.verbose_paths), debug_quote(app.input.value), app.input.cursor,
      app.input.visual_cursor(), flag(app.install_task.busy()),
      flag(app.project_switch_task.busy()), confirm, flag(app.renaming.has_value()), status,
      flag(app.quit));
}

// The result holds width code points, padded with spaces, between two more spaces. The cursor
// replaces the character under it instead of being inserted: "abc" with cursor 1 and width 5 gives
// " a_c   ". Text that does not fit is cut off at the end; the row does not scroll to the cursor.
std::string render_input_with_cursor(std::string_view text, std::size_t cursor, std::size_t width) {
  // With a width of 0, width - 1 below would wrap round to the largest size_t and the cursor would
  // be written outside an empty row.
  if (width == 0) width = 1;
  std::u32string row(width, U' ');
  std::size_t pos = 0;
  for (std::size_t slot = 0; slot < width && pos < text.size(); ++slot) {
    char32_t c = 0;
    if (!utf8_next(text, pos, c)) {
      c = 0xFFFD;
      ++pos;
    }
    row[slot] = c;
  }
  // A cursor past the row is held on its last cell: cursor 9 with width 5 marks cell 4.
  row[std::min(cursor, width - 1)] = U'_';
  std::string out = " ";
  for (const char32_t c : row) append_utf8(out, c);
  out += ' ';
  return out;
}

}  // namespace tallowick
