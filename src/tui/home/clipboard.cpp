// The clipboard copy: the candidates of each platform, each run with the text
// on its standard input, and the OSC 52 sequence for a terminal without a
// display.
#include "tui/home/clipboard.h"

#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/program_lookup.h"
#include "project/error_contexts.h"
#include "tui/app/debug.h"

namespace tallowick {
namespace {

constexpr std::string_view kTerminalCandidate = "terminal (OSC 52)";

struct ClipboardProgram {
  std::string name;
  std::vector<std::string> arguments;
};

bool display_variable_set(const char* name) {
  std::optional<std::string> value = env_var(name);
  return value && !value->empty();
}

// "10 s" for whole seconds, else "250 ms".
std::string time_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Runs one clipboard program with `text` on its standard input. Windows lets
// the program share the UI's output streams; on Linux they go to the null
// device, because X and Wayland clipboard tools leave a process behind that
// holds the selection, and a pipe read here would never close. Either way the
// program is waited for, also when it refused the text, and is ended once it
// outruns the time limit.
Status run_clipboard_program(const ClipboardProgram& program, std::string_view text,
                             const ClipboardRun& run) {
  std::optional<std::filesystem::path> found = find_in_path(program.name, run.platform);
  if (!found) return fail(tool_missing_from_path_error(program.name));
  std::vector<std::string> argv{found->string()};
  argv.insert(argv.end(), program.arguments.begin(), program.arguments.end());
  ProcessOptions options;
  options.stdio = run.platform == Platform::Windows ? ProcessStdio::Inherit : ProcessStdio::Null;
  options.stdin_text = std::string(text);
  options.time_limit = run.time_limit;
  Result<ProcessOutput> ran = run_process(argv, options);
  if (!ran) return fail(context_failed_to_spawn_program(std::move(ran).error(), program.name));
  if (ran->timed_out) {
    return fail(program.name + " did not finish within " + time_limit_text(run.time_limit));
  }
  if (ran->stdin_error) {
    return fail(context_failed_to_write_to_program(*ran->stdin_error, program.name));
  }
  if (!ran->success()) {
    return fail(program.name + " exited with status " + external_status_text(*ran));
  }
  return {};
}

std::vector<ClipboardProgram> clipboard_programs(Platform platform) {
  if (platform == Platform::Windows) {
    return {{"powershell",
             {"-NoProfile", "-Command", "Set-Clipboard -Value ([Console]::In.ReadToEnd())"}},
            {"clip.exe", {}}};
  }
  std::vector<ClipboardProgram> programs;
  if (display_variable_set("WAYLAND_DISPLAY")) programs.push_back({"wl-copy", {}});
  if (display_variable_set("DISPLAY")) {
    programs.push_back({"xclip", {"-selection", "clipboard"}});
    programs.push_back({"xsel", {"--clipboard", "--input"}});
  }
  return programs;
}

Status write_osc52(std::string_view text, const TerminalWriter& terminal) {
  if (!terminal) return fail("failed to write to " + std::string(kTerminalCandidate));
  Status written = terminal(osc52_clipboard_sequence(text));
  if (!written) {
    return fail(context_failed_to_write_to_program(std::move(written).error(), kTerminalCandidate));
  }
  return {};
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

std::string osc52_clipboard_sequence(std::string_view text) {
  return "\x1b]52;c;" + base64_encode(text) + "\x07";
}

Status copy_to_clipboard(std::string_view text, const TerminalWriter& terminal,
                         const ClipboardRun& run) {
  if (env_var("TALLOWICK_MOCK_CLIPBOARD")) return {};
  std::vector<std::string> tried;
  std::vector<std::string> errors;
  std::vector<ClipboardProgram> programs = clipboard_programs(run.platform);
  if (programs.empty()) {
    // Linux without a display (a console, SSH, tmux): the terminal itself
    // takes the copy.
    tried.emplace_back(kTerminalCandidate);
    Status written = write_osc52(text, terminal);
    if (written) return {};
    errors.push_back(std::string(kTerminalCandidate) + ": " + written.error().message());
  }
  for (const ClipboardProgram& program : programs) {
    tried.push_back(program.name);
    Status copied = run_clipboard_program(program, text, run);
    if (copied) return {};
    errors.push_back(program.name + ": " + copied.error().message());
  }
  return fail("failed to copy to clipboard (tried: " + joined(tried, ", ") +
              "; errors: " + joined(errors, " | ") + ")");
}

}  // namespace tallowick
