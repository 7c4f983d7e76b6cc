#include "tui/app/debug.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/env.h"

namespace tallowick {
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

}  // namespace

bool tui_debug_switch_value(const std::optional<std::string>& value) {
  if (!value || !utf8_valid(*value)) return false;
  const std::string word = ascii_lower(trim_unicode_whitespace(*value));
  return !is_one_of(word, {"", "0", "no", "off", "false"});
}

bool hty_full_repaint_switch_value(const std::optional<std::string>& value) {
  if (!value) return false;
  // Invalid UTF-8 would read with U+FFFD in it, which matches no off value.
  if (!utf8_valid(*value)) return true;
  return !is_one_of(ascii_lower(*value), {"", "0", "off", "false"});
}

// Function-local statics: computed by the first caller on any thread, then fixed.
bool tui_debug_enabled() {
  static const bool enabled = tui_debug_switch_value(env_var("TALLOWICK_TUI_DEBUG"));
  return enabled;
}

bool hty_full_repaint_enabled() {
  static const bool enabled =
      hty_full_repaint_switch_value(env_var("TALLOWICK_TUI_HTY_FULL_REPAINT"));
  return enabled;
}

Error tool_missing_from_path_error(std::string_view tool) {
  return Error(std::string(tool) + " missing from PATH");
}

}  // namespace tallowick
