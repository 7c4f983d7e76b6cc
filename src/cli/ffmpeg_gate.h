// The FFmpeg gate: no command runs unless `ffmpeg` can be found and started.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/outcome.h"
#include "platform/env.h"

namespace tallowick {

// How FFmpeg would be installed on a system. No program: the system has no
// automatic installer; the suggested command is advice only.
struct InstallerPlan {
  std::string system;
  std::string suggested_command;
  std::optional<std::string> program;
  std::vector<std::string> arguments;
  bool operator==(const InstallerPlan&) const = default;
};

// The plan of a platform: winget on Windows; elsewhere the apt advice of Linux.
InstallerPlan installer_plan(Platform platform);

// The advice text for a missing FFmpeg (one line when TALLOWICK_NO_FFMPEG_PROMPT
// is set, not empty and not "0").
std::string ffmpeg_missing_message(const InstallerPlan& plan);
Error ffmpeg_missing_error(const InstallerPlan& plan);
Error unresolved_installer_error(const std::string& program);

// The file to run for `name`: an absolute existing regular file as is, else the
// first match on PATH by the host's rules.
std::optional<std::filesystem::path> resolve_executable_on_path(const std::string& name);

// Windows lookup, pure: the candidate files for `name`, in order, from a PATH
// value (split at ';' outside double quotes, quotes removed, empty entries
// skipped) and a PATHEXT value (nullopt: ".com;.exe;.bat;.cmd").
std::vector<std::filesystem::path> windows_path_candidates(
    const std::string& name, const std::string& path_value,
    const std::optional<std::string>& pathext);

// True when ffmpeg is found and `ffmpeg -version` exits with status 0.
bool probe_ffmpeg();

struct GateRequest {
  std::optional<std::string> json_id;  // set when the command runs with --json
  bool auto_install = false;           // --ffmpeg-auto-install
};

// Success when ffmpeg runs; otherwise the missing-FFmpeg failure, after an
// install attempt when allowed (never in JSON mode). Announcements go to stderr.
CommandOutcome ensure_ffmpeg_available(const GateRequest& request);
// The same with the plan and the probe given (tests).
CommandOutcome ensure_ffmpeg_available(const GateRequest& request, const InstallerPlan& plan,
                                       const std::function<bool()>& probe);

}  // namespace tallowick
