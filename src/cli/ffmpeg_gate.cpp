#include "cli/ffmpeg_gate.h"

#include <cstdio>

#include "platform/process.h"
#include "platform/program_lookup.h"
#include "platform/shutdown.h"

namespace tallowick {

namespace {

constexpr const char* kWingetPackage = "Gyan.FFmpeg";

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Runs the plan's installer; the error is the install error of the gate.
Status run_installer(const InstallerPlan& plan) {
  if (!plan.program) {
    return fail("no executable install command is available for " + plan.system +
                "; run the suggested command manually");
  }
  auto resolved = find_program(*plan.program);
  if (!resolved) return fail(unresolved_installer_error(*plan.program));
  std::vector<std::string> argv{resolved->string()};
  argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
  auto ran = run_process(argv);
  if (!ran) return fail(std::move(ran).error().context("failed to launch " + resolved->string()));
  write_stderr(ran->stdout_text);
  write_stderr(ran->stderr_text);
  if (!ran->success()) {
    if (ran->exit_code)
      return fail("installer exited with status " + std::to_string(*ran->exit_code));
    return fail("installer " + ran->status_text());
  }
  return {};
}

}  // namespace

InstallerPlan installer_plan(Platform platform) {
  if (platform == Platform::Windows) {
    InstallerPlan plan{"Windows",
                       "",
                       "winget",
                       {"install", "--id", kWingetPackage, "--exact", "--accept-package-agreements",
                        "--accept-source-agreements"}};
    plan.suggested_command = *plan.program;
    for (const std::string& a : plan.arguments) plan.suggested_command += " " + a;
    return plan;
  }
  return {"Linux", "sudo apt install ffmpeg", std::nullopt, {}};
}

std::string ffmpeg_missing_message(const InstallerPlan& plan) {
  auto quiet = env_var("TALLOWICK_NO_FFMPEG_PROMPT");
  if (quiet && !quiet->empty() && *quiet != "0") {
    return "FFmpeg was not found. Install FFmpeg and make sure `ffmpeg` is available on PATH "
           "before running tallowick.";
  }
  return "FFmpeg was not found.\n\ntallowick requires FFmpeg for media processing and will not "
         "start without it.\n\nDetected system: " +
         plan.system + "\nSuggested command:\n\n  " + plan.suggested_command +
         "\n\nInstall FFmpeg, make sure `ffmpeg` is available on PATH, then restart tallowick.";
}

Error ffmpeg_missing_error(const InstallerPlan& plan) {
  return Error(ffmpeg_missing_message(plan));
}

Error unresolved_installer_error(const std::string& program) {
  return Error("could not resolve executable '" + program + "' from PATH for ffmpeg auto-install");
}

bool probe_ffmpeg() {
  auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) return false;
  // In a process group of its own: a terminal's Ctrl-C reaches this process
  // alone, which ends the probe as a stop; ffmpeg ended by the same keypress
  // first would answer as a missing program.
  ProcessOptions options;
  options.own_process_group = true;
  auto ran = run_process({ffmpeg->string(), "-version"}, options);
  // Only a check that exits with status 0 finds ffmpeg: one that exits with
  // another status, or that a signal ends, counts as missing.
  return ran && ran->success();
}

CommandOutcome ensure_ffmpeg_available(const GateRequest& request) {
  return ensure_ffmpeg_available(request, installer_plan(host_platform()), probe_ffmpeg);
}

CommandOutcome ensure_ffmpeg_available(const GateRequest& request, const InstallerPlan& plan,
                                       const std::function<bool()>& probe) {
  if (probe()) return CommandOutcome::success();
  // A probe cut short because the program is ending says nothing of ffmpeg:
  // no install is attempted.
  if (shutdown_requested()) return CommandOutcome::failure(request.json_id, shutdown_error());
  if (request.json_id)
    return CommandOutcome::json_failure(*request.json_id, ffmpeg_missing_error(plan));
  if (!request.auto_install) return CommandOutcome::text_failure(ffmpeg_missing_error(plan));
  write_stderr("FFmpeg was not found.\nAttempting install with:\n\n  " + plan.suggested_command +
               "\n\n");
  if (auto installed = run_installer(plan); !installed) {
    return CommandOutcome::text_failure(
        Error(ffmpeg_missing_message(plan) +
              "\n\nFFmpeg install command failed: " + installed.error().full_text()));
  }
  if (probe()) {
    write_stderr("FFmpeg install completed and is now available on PATH.\n");
    return CommandOutcome::success();
  }
  return CommandOutcome::text_failure(
      Error(ffmpeg_missing_message(plan) +
            "\n\nFFmpeg install command completed, but `ffmpeg` is still not on PATH. You may "
            "need to restart your terminal session."));
}

}  // namespace tallowick
