/*
 * Copies nothing: a request succeeds when TALLOWICK_MOCK_CLIPBOARD is set and fails otherwise, and
 * the OSC 52 sequence is always empty.
 */
#include "tui/tui_input_support.h"

#include "platform/env.h"

namespace tallowick {

std::string osc52_clipboard_sequence(std::string_view text) {
  (void)text;
  return {};
}

Status copy_to_clipboard(std::string_view text, const TerminalWriter& terminal,
                         const ClipboardRun& run) {
  (void)text;
  (void)terminal;
  (void)run;
  if (env_var("TALLOWICK_MOCK_CLIPBOARD")) return {};
  return fail("failed to copy to clipboard (tried: ; errors: )");
}

}  // namespace tallowick
