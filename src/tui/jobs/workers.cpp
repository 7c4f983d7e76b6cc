/*
 * Runs the font, project-switch and animation-creation jobs on their worker threads and keeps the
 * table of functions they call. Each body receives its inputs and its job function by value, calls
 * that function inside job_message, and turns a returned error or an escaped exception into the
 * same kind of Failed message. The finished message then goes through send_once, the last step of
 * a body. The table is one object shared by the process, which ScopedJobFunctions overwrites and
 * later puts back. A running body never reads the table, so a swap cannot change a job already
 * started.
 */
#include "tui/jobs/workers.h"

#include <utility>

#include "tui/jobs/animation.h"
#include "tui/model/project_state.h"

namespace tallowick {
namespace {

TuiJobFunctions real_job_functions() {
  return TuiJobFunctions{
      .build_and_install_font = build_and_install_font,
      .uninstall_installed_font = uninstall_installed_font,
      .load_project_switch_state = load_project_switch_state,
      .create_animation_and_reload =
          [](const std::filesystem::path& manifest_path, const std::filesystem::path& images_dir,
             const LaunchOverrides& overrides, bool debug_mode, const AnimationSetup& setup,
             AnimationWrites& written) {
            return create_animation_and_reload(manifest_path, images_dir, overrides, debug_mode,
                                               setup, written);
          },
  };
}

// The table is built on the first call and lives until the process exits. Only that first
// construction is synchronised by the language; later reads and replacements take no lock, so they
// must stay on one thread.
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

// The table in force is copied into saved_ before any member is overwritten. An empty member falls
// back to the real function, not to the one an enclosing scope had put in: if an outer scope
// replaced the install job and an inner one replaces only the uninstall job, the real install runs
// until the inner scope ends.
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

// Puts the whole table back at once, so nested scopes must end in reverse order of their creation.
ScopedJobFunctions::~ScopedJobFunctions() { functions_in_force() = std::move(saved_); }

std::string job_failure_text(const Error& error) { return error.message(); }

namespace {

FontTaskOutcome font_task_failed(std::string text) {
  return FontTaskOutcome{FontTaskOutcome::Failed{std::move(text)}};
}

// Folds an error into an ordinary outcome, so the caller has one type to send whether the job
// succeeded or not.
FontTaskOutcome font_task_message(Result<FontTaskOutcome> outcome) {
  return outcome ? std::move(*outcome) : font_task_failed(job_failure_text(outcome.error()));
}

}  // namespace

void run_install_job(Sender<FontTaskOutcome> sender, std::filesystem::path manifest_path,
                     LaunchOverrides overrides, InstallJobFunction job) {
  // The message is complete before send_once is entered, so the catch in job_message covers the
  // job and the conversion of its result, but not the send.
  send_once(sender, job_message([&] { return font_task_message(job(manifest_path, overrides)); },
                                font_task_failed));
}

void run_uninstall_job(Sender<FontTaskOutcome> sender, std::filesystem::path ttf_path,
                       std::string label, UninstallJobFunction job) {
  send_once(sender,
            job_message([&] { return font_task_message(job(ttf_path, label)); }, font_task_failed));
}

void run_project_switch_job(Sender<ProjectSwitchOutcome> sender,
                            std::filesystem::path manifest_path, LaunchOverrides overrides,
                            ProjectSwitchJobFunction job) {
  // Shared by both failure paths: the error the job returns and the exception job_message catches.
  auto failed = [](std::string text) {
    return ProjectSwitchOutcome{ProjectSwitchOutcome::Failed{std::move(text)}};
  };
  send_once(sender, job_message(
                        [&] {
                          Result<ProjectSwitchState> loaded = job(manifest_path, overrides);
                          return loaded ? ProjectSwitchOutcome{ProjectSwitchOutcome::Loaded{
                                              std::move(*loaded)}}
                                        : failed(job_failure_text(loaded.error()));
                        },
                        failed));
}

void run_create_animation_job(Sender<CreateAnimationOutcome> sender,
                              std::filesystem::path manifest_path, std::filesystem::path images_dir,
                              LaunchOverrides overrides, bool debug_mode, AnimationSetup setup,
                              CreateAnimationJobFunction job) {
  // Declared outside the compute lambda so that it survives when the job throws. If the job
  // records two writes and then throws, the Failed message still carries both.
  AnimationWrites written;
  auto failed = [&written](std::string text) {
    // Moves the record out, so nothing may read `written` after a failure has been built.
    return CreateAnimationOutcome{
        CreateAnimationOutcome::Failed{std::move(text), std::move(written)}};
  };
  send_once(sender, job_message(
                        [&] {
                          Result<AnimationCreated> created =
                              job(manifest_path, images_dir, overrides, debug_mode, setup, written);
                          // On success the record of writes is not sent; Created holds only what
                          // the job returned.
                          return created ? CreateAnimationOutcome{CreateAnimationOutcome::Created{
                                               std::move(*created)}}
                                         : failed(job_failure_text(created.error()));
                        },
                        failed));
}

}  // namespace tallowick
