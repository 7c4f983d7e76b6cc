#include "cli/project_actions.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/path_text.h"
#include "base/text.h"
#include "font_build/build_driver.h"
#include "font_build/project_activity.h"
#include "install/font_install.h"
#include "install/install_paths.h"
#include "platform/file_io.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"
#include "project/project.h"

namespace tallowick {

BuildSummary cli_build_summary(const std::filesystem::path& manifest_path,
                               const ProjectConfig& project, const BuildReport& report) {
  return BuildSummary{display_path(manifest_path),
                      display_path(project.input_dir),
                      display_path(project.out_dir),
                      project.font_name,
                      report.glyph_count,
                      project.threshold,
                      project.threshold_overrides.size(),
                      project.glyph_size,
                      format_codepoint(project.codepoint_start),
                      display_path(report.bdf_path),
                      display_path(report.ttf_path),
                      display_path(report.map_path),
                      display_path(report.sample_path),
                      display_path(report.previews_dir)};
}

namespace {

// Runs a command step that builds or installs: SIGINT, SIGTERM and SIGHUP stop
// it, its guards remove its staging folder or copied font and release its
// locks, and then the process ends with the signal (no report is printed). A
// second signal ends the process at once.
template <class Step>
auto with_deferred_ending_signals(Step step) -> decltype(step()) {
  const DeferredEndingSignals deferral(true);
  auto result = step();
  deferral.end_process_if_signalled();
  return result;
}

// What a build kept of the output folder it replaced, told on the error
// stream as warnings; the report itself (text or JSON) stays as it is.
void warn_of_kept_entries(const BuildReport& report) {
  for (const std::string& note : report.kept_entries) {
    const std::string line = terminal_safe_text("warning: " + note) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}

Result<BuildSummary> build_for_cli(const std::filesystem::path& manifest_path, bool force_remap) {
  ProjectConfig project = TRY(load_project(manifest_path));
  if (project.glyph_size == 0) return fail("glyph_size must be > 0");
  BuildReport report = TRY(build_project(project, force_remap));
  warn_of_kept_entries(report);
  return cli_build_summary(manifest_path, project, report);
}

Result<InstallSummary> build_and_install_for_cli(const std::filesystem::path& manifest_path) {
  ProjectConfig project = TRY(load_project(manifest_path));
  std::string family = TRY(install_family_name(manifest_path, project.font_name, true));
  project.font_name = family;
  // Held across the build and the install, so the project is not deleted
  // between them.
  const ProjectWorkHold hold = TRY(hold_project_for_work(project.root, "install"));
  BuildReport report = TRY(build_project(project, false));
  warn_of_kept_entries(report);
  FontInstallResult installed =
      TRY(install_project_font_locked(project.root, manifest_path, family, project.project_id,
                                      report.ttf_path, report.glyph_count));
  return InstallSummary{cli_build_summary(manifest_path, project, report), installed.platform,
                        display_path(installed.install_dir), display_path(installed.installed_ttf),
                        installed.replaced_previous_ttf_count};
}

}  // namespace

Result<BuildSummary> build_project_for_cli(const std::filesystem::path& manifest_path,
                                           bool force_remap) {
  return with_deferred_ending_signals([&] { return build_for_cli(manifest_path, force_remap); });
}

Result<InstallSummary> install_project_font(const std::filesystem::path& manifest_path) {
  return with_deferred_ending_signals([&] { return build_and_install_for_cli(manifest_path); });
}

namespace {

Result<InstallSummary> install_built_for_cli(const std::filesystem::path& manifest_path,
                                             const BuildSummary& built) {
  ProjectConfig project = TRY(load_project(manifest_path));
  std::string family = TRY(install_family_name(manifest_path, project.font_name, true));
  FontInstallResult result =
      TRY(install_project_font_locked(project.root, manifest_path, family, project.project_id,
                                      std::filesystem::path(built.ttf), built.glyph_count));
  return InstallSummary{built, result.platform, display_path(result.install_dir),
                        display_path(result.installed_ttf), result.replaced_previous_ttf_count};
}

}  // namespace

Result<InstallSummary> install_built_font(const std::filesystem::path& manifest_path,
                                          const BuildSummary& built) {
  return with_deferred_ending_signals([&] { return install_built_for_cli(manifest_path, built); });
}

Result<SampleReport> read_glyph_sample(const std::filesystem::path& manifest_path) {
  ProjectConfig project = TRY(load_project(manifest_path));
  std::filesystem::path sample_path = project.out_dir / "glyph-sample.txt";
  auto text = read_file_bytes(sample_path);
  if (!text) {
    return fail(context_built_sample_is_unavailable_at_path(std::move(text).error(), sample_path,
                                                            manifest_path));
  }
  if (!utf8_valid(*text)) {
    return fail(context_built_sample_is_unavailable_at_path(
        Error("stream did not contain valid UTF-8"), sample_path, manifest_path));
  }
  std::string_view trimmed = *text;
  std::string_view all = trim_unicode_whitespace(trimmed);
  // Only the end is trimmed: keep what precedes the first non-space character.
  if (!all.empty()) {
    trimmed = trimmed.substr(0, static_cast<size_t>(all.data() - trimmed.data()) + all.size());
  } else {
    trimmed = {};
  }
  return SampleReport{display_path(manifest_path), display_path(sample_path), std::string(trimmed)};
}

}  // namespace tallowick
