// Copying a text to the system clipboard.
//
// The copy runs on the UI thread and hands the text to the first clipboard
// program that takes it. On Windows: "powershell" (Set-Clipboard), then
// "clip.exe". On Linux: `wl-copy` under Wayland, `xclip` and then `xsel` under
// X; without a display the text goes to the terminal itself as an OSC 52
// sequence. Every program gets at most a time limit, so one that never exits
// cannot freeze the UI.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"
#include "tui/app/app.h"

namespace tallowick {

// How long one clipboard program may run before it is ended and counts as failed.
inline constexpr std::chrono::milliseconds kClipboardProgramTimeLimit{10000};

// What a copy runs on: the platform whose programs are tried, and the time
// limit of each program (tests shorten it).
struct ClipboardRun {
  Platform platform = host_platform();
  std::chrono::milliseconds time_limit = kClipboardProgramTimeLimit;
};

// Copies `text`. With TALLOWICK_MOCK_CLIPBOARD set (to anything, empty
// included) it succeeds at once and runs nothing. `terminal` takes the OSC 52
// sequence on Linux without a display. When every candidate fails:
// "failed to copy to clipboard (tried: <names>; errors: <name>: <reason> | ...)".
Status copy_to_clipboard(std::string_view text, const TerminalWriter& terminal,
                         const ClipboardRun& run = {});

// The OSC 52 sequence that asks a terminal to put `text` on the clipboard:
// ESC "]52;c;" + base64 of the text + BEL.
std::string osc52_clipboard_sequence(std::string_view text);

}  // namespace tallowick
