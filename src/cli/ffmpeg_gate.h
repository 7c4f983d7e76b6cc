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

// True when ffmpeg is found and `ffmpeg -version` exits with status 0; any
// other end (another status, a signal, no start) counts as missing.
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
