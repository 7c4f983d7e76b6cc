/*
 * Runs the bodies of the background jobs and holds the table of functions that do their work. Each
 * body calls the function it was handed, turns the result into an outcome and sends that one value
 * through its channel, so an error reaches the receiver as text in a Failed outcome. The table is
 * a single object for the whole process, and a ScopedJobFunctions replaces its entries for as long
 * as it lives. It has no lock, so change it only while no other thread reads it.
 */
#include "tui/tui_app_tasks_jobs.h"

#include <utility>

#include "tui/tui_app_core_animation.h"
#include "tui/tui_glyph_model_project_state.h"

namespace tallowick {
namespace {

TuiJobFunctions real_job_functions() {
  return TuiJobFunctions{
      .build_and_install_font = build_and_install_font,
      .uninstall_installed_font = uninstall_installed_font,
      .load_project_switch_state = load_project_switch_state,
      .create_animation_and_reload = create_animation_and_reload,
  };
}

// Filled with the real functions on the first call. Callers share one object, so a replacement
// also shows through references taken earlier.
TuiJobFunctions& functions_in_force() {
  static TuiJobFunctions functions = real_job_functions();
  return functions;
}

// Sends the one message of a job; a session that already ended takes nothing,
// and the message is dropped here.
template <class Message>
void send_once(Sender<Message>& sender, Message message) {
  (void)sender.send(std::move(message));
}

}  // namespace

const TuiJobFunctions& job_functions() { return functions_in_force(); }

// The table is saved before an entry changes. An entry left empty in `replacement` gets the real
// function, not the one in force: inside an outer scope that replaces only the install, an inner
// scope that replaces only the uninstall runs the real install.
ScopedJobFunctions::ScopedJobFunctions(TuiJobFunctions replacement) : saved_(functions_in_force()) {
  TuiJobFunctions real = real_job_functions();
  TuiJobFunctions& in_force = functions_in_force();
  in_force.build_and_install_font = replacement.build_and_install_font
                                        ? std::move(replacement.build_and_install_font)
                                        : std::move(real.build_and_install_font);
  in_force.uninstall_installed_font = replacement.uninstall_installed_font
                                          ? std::move(replacement.uninstall_installed_font)
                                          : std::move(real.uninstall_installed_font);
  in_force.load_project_switch_state = replacement.load_project_switch_state
                                           ? std::move(replacement.load_project_switch_state)
                                           : std::move(real.load_project_switch_state);
  in_force.create_animation_and_reload = replacement.create_animation_and_reload
                                             ? std::move(replacement.create_animation_and_reload)
                                             : std::move(real.create_animation_and_reload);
}

// Puts back the table this scope found, so nested scopes must end in reverse order of their
// creation.
ScopedJobFunctions::~ScopedJobFunctions() { functions_in_force() = std::move(saved_); }

std::string job_failure_text(const Error& error) { return error.message(); }

// `job` is taken by value, so a running job keeps its function when the table changes. The outcome
// it returns is passed on unchanged; only an error is turned into Failed here.
void run_install_job(Sender<FontTaskOutcome> sender, std::filesystem::path manifest_path,
                     LaunchOverrides overrides, InstallJobFunction job) {
  Result<FontTaskOutcome> outcome = job(manifest_path, overrides);
  send_once(sender,
            outcome ? std::move(*outcome)
                    : FontTaskOutcome{FontTaskOutcome::Failed{job_failure_text(outcome.error())}});
}

void run_uninstall_job(Sender<FontTaskOutcome> sender, std::filesystem::path ttf_path,
                       std::string label, UninstallJobFunction job) {
  Result<FontTaskOutcome> outcome = job(ttf_path, label);
  send_once(sender,
            outcome ? std::move(*outcome)
                    : FontTaskOutcome{FontTaskOutcome::Failed{job_failure_text(outcome.error())}});
}

void run_project_switch_job(Sender<ProjectSwitchOutcome> sender,
                            std::filesystem::path manifest_path, LaunchOverrides overrides,
                            ProjectSwitchJobFunction job) {
  Result<ProjectSwitchState> loaded = job(manifest_path, overrides);
  // Both arms name the outcome type because Loaded and Failed are different types, and the
  // conditional needs a common one.
  send_once(sender, loaded ? ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{std::move(*loaded)}}
                           : ProjectSwitchOutcome{
                                 ProjectSwitchOutcome::Failed{job_failure_text(loaded.error())}});
}

void run_create_animation_job(Sender<CreateAnimationOutcome> sender,
                              std::filesystem::path manifest_path, std::filesystem::path images_dir,
                              LaunchOverrides overrides, bool debug_mode, AnimationSetup setup,
                              CreateAnimationJobFunction job) {
  // The arguments live in this call's parameters until it returns, so the function may take them
  // by reference.
  Result<AnimationCreated> created = job(manifest_path, images_dir, overrides, debug_mode, setup);
  send_once(sender,
            created ? CreateAnimationOutcome{CreateAnimationOutcome::Created{std::move(*created)}}
                    : CreateAnimationOutcome{
                          CreateAnimationOutcome::Failed{job_failure_text(created.error())}});
}

}  // namespace tallowick
