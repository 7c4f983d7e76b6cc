// The bodies of the background jobs of the font, project-switch and
// animation-creation slots, and the job functions they call.
//
// A body runs on its own detached worker thread with the sending end of its
// channel and copies of its inputs; it calls its job function, sends exactly
// one message (the result, or Failed with the failure text) and ends. When the
// session has ended meanwhile the send fails and the message is dropped
// without a word. An exception that escapes the job function is caught by the
// body and sent as the job's failure (its text from current_exception_text).
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

using InstallJobFunction =
    std::function<Result<FontTaskOutcome>(const std::filesystem::path&, const LaunchOverrides&)>;
using UninstallJobFunction =
    std::function<Result<FontTaskOutcome>(const std::filesystem::path&, std::string_view)>;
using ProjectSwitchJobFunction =
    std::function<Result<ProjectSwitchState>(const std::filesystem::path&, const LaunchOverrides&)>;
// The last argument receives what the job saved before it failed.
using CreateAnimationJobFunction = std::function<Result<AnimationCreated>(
    const std::filesystem::path&, const std::filesystem::path&, const LaunchOverrides&, bool,
    const AnimationSetup&, AnimationWrites&)>;

// The functions the job bodies call; the real ones unless a test replaced them.
// A starter copies the one its job needs when it starts the job, so a test's
// replacement stays in force for the jobs it started.
struct TuiJobFunctions {
  InstallJobFunction build_and_install_font;
  UninstallJobFunction uninstall_installed_font;
  ProjectSwitchJobFunction load_project_switch_state;
  CreateAnimationJobFunction create_animation_and_reload;
};

// The functions in force (UI thread only).
const TuiJobFunctions& job_functions();

// Replaces the job functions for the scope's life (tests); members left empty
// stay the real ones.
class ScopedJobFunctions {
 public:
  explicit ScopedJobFunctions(TuiJobFunctions replacement);
  ~ScopedJobFunctions();
  ScopedJobFunctions(const ScopedJobFunctions&) = delete;
  ScopedJobFunctions& operator=(const ScopedJobFunctions&) = delete;

 private:
  TuiJobFunctions saved_;
};

// A failed job's text: the outermost message of its error, without causes.
std::string job_failure_text(const Error& error);

// The message of a job body: compute(), or failed(text) when it throws, so an
// exception becomes the job's failure instead of ending it without an answer.
template <class Compute, class Failed>
auto job_message(Compute&& compute, Failed&& failed) -> decltype(compute()) {
  try {
    return compute();
  } catch (...) {
    return failed(current_exception_text());
  }
}

// Slot 1: build and install the project of `manifest_path`.
void run_install_job(Sender<FontTaskOutcome> sender, std::filesystem::path manifest_path,
                     LaunchOverrides overrides, InstallJobFunction job);

// Slot 1: uninstall the installed font `ttf_path`, shown as `label`.
void run_uninstall_job(Sender<FontTaskOutcome> sender, std::filesystem::path ttf_path,
                       std::string label, UninstallJobFunction job);

// Slot 2: load the project of `manifest_path` for a switch.
void run_project_switch_job(Sender<ProjectSwitchOutcome> sender,
                            std::filesystem::path manifest_path, LaunchOverrides overrides,
                            ProjectSwitchJobFunction job);

// Slot 5: add the animation of `setup` to the project and load it again.
void run_create_animation_job(Sender<CreateAnimationOutcome> sender,
                              std::filesystem::path manifest_path, std::filesystem::path images_dir,
                              LaunchOverrides overrides, bool debug_mode, AnimationSetup setup,
                              CreateAnimationJobFunction job);

}  // namespace tallowick
