#include "cli/project_actions.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "base/path_text.h"
#include "base/text.h"
#include "font_build/build_driver.h"
#include "font_build/project_activity.h"
#include "install/font_install.h"
#include "install/install_paths.h"
#include "platform/file_io.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/project.h"
#include "project/project_hold.h"

namespace tallowick {

BuildSummary cli_build_summary(const std::filesystem::path& manifest_path,
                               const ProjectConfig& project, const BuildReport& report) {
  // The files where the build left them: in the project folder wherever
  // another process moved it during the build.
  const auto shown = [&](const std::filesystem::path& path) {
    return display_path(where_built(report, project, path));
  };
  return BuildSummary{shown(manifest_path),
                      shown(project.input_dir),
                      shown(project.out_dir),
                      project.font_name,
                      report.glyph_count,
                      project.threshold,
                      project.threshold_overrides.size(),
                      project.glyph_size,
                      format_codepoint(project.codepoint_start),
                      shown(report.bdf_path),
                      shown(report.ttf_path),
                      shown(report.map_path),
                      shown(report.sample_path),
                      shown(report.previews_dir)};
}

namespace {

// Runs a command step that builds or installs: SIGINT, SIGTERM and SIGHUP stop
// it, its guards remove its staging folder or copied font and release its
// locks, and then the process ends with the signal (no report is printed,
// unless work done before the step stands: see note_work_done). A second
// signal ends the process at once.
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
  // Held from the start to the end, as build_project holds it; the summary
  // tells the settings the build went by.
  const ProjectWorkHold hold = TRY(hold_project_for_work(project.root, "build"));
  const HeldBuild built = TRY(build_project_keeping_lock(hold, project, force_remap));
  warn_of_kept_entries(built.report);
  return cli_build_summary(manifest_path, built.project, built.report);
}

// Passes while the project's name still leads to the folder `hold` holds:
// the project a later stage of a command loads by its path is then the one
// its earlier stages wrote into.
Status held_folder_at_its_name(const ProjectWorkHold& hold,
                               const std::filesystem::path& manifest_path) {
  if (hold.check_in_place()) return {};
  return fail(project_replaced_text(manifest_path.parent_path(), "built"));
}

Result<BuildSummary> build_held_for_cli(const ProjectWorkHold& hold,
                                        const std::filesystem::path& manifest_path) {
  TRY(held_folder_at_its_name(hold, manifest_path));
  ProjectConfig project = TRY(load_project(manifest_path));
  if (project.glyph_size == 0) return fail("glyph_size must be > 0");
  // The build checks under the hold that the folder held is the project loaded.
  const HeldBuild built = TRY(build_project_keeping_lock(hold, project, false));
  warn_of_kept_entries(built.report);
  return cli_build_summary(manifest_path, built.project, built.report);
}

// Builds the project held by `hold` (under the install family name when
// `as_family`, else under its own font name) and installs the font of that
// very build; `built_summary`, when given, is set once the build succeeded, so
// a failure after that is the install's.
Result<InstallSummary> build_and_install_for_cli(const ProjectWorkHold& hold,
                                                 const std::filesystem::path& manifest_path,
                                                 bool as_family,
                                                 std::optional<BuildSummary>* built_summary) {
  ProjectConfig project = TRY(load_project(manifest_path));
  if (!as_family && project.glyph_size == 0) return fail("glyph_size must be > 0");
  std::string family = TRY(install_family_name(manifest_path, project.font_name, true));
  // The family name stands in place of the manifest's font name, also where
  // the build reads the manifest again.
  if (as_family) {
    project.font_name = family;
    project.source.overrides.font_name = family;
  }
  std::optional<BuildSummary> summary;
  ProjectFontInstall done = TRY(build_and_install_project_font(
      hold, project, manifest_path, family,
      [&](const BuildReport& report, const ProjectConfig& built) -> Status {
        warn_of_kept_entries(report);
        summary = cli_build_summary(manifest_path, built, report);
        if (built_summary) *built_summary = summary;
        return {};
      }));
  return InstallSummary{
      std::move(*summary), done.installed.platform, display_path(done.installed.install_dir),
      display_path(done.installed.installed_ttf), done.installed.replaced_previous_ttf_count};
}

}  // namespace

Result<BuildSummary> build_project_for_cli(const std::filesystem::path& manifest_path,
                                           bool force_remap) {
  return with_deferred_ending_signals([&] { return build_for_cli(manifest_path, force_remap); });
}

Result<BuildSummary> build_held_project_for_cli(const ProjectWorkHold& hold,
                                                const std::filesystem::path& manifest_path) {
  return with_deferred_ending_signals([&] { return build_held_for_cli(hold, manifest_path); });
}

Result<InstallSummary> install_project_font(const std::filesystem::path& manifest_path) {
  return with_deferred_ending_signals([&]() -> Result<InstallSummary> {
    // Held from before the project is read until the font is installed.
    const ProjectWorkHold hold = TRY(hold_project_for_work(manifest_path.parent_path(), "install"));
    auto installed = build_and_install_for_cli(hold, manifest_path, true, nullptr);
    // The font is installed and recorded whatever stops the command now: it is reported.
    if (installed) note_work_done();
    return installed;
  });
}

Result<InstallSummary> build_and_install_built_font(const ProjectWorkHold& hold,
                                                    const std::filesystem::path& manifest_path,
                                                    std::optional<BuildSummary>& built) {
  return with_deferred_ending_signals([&]() -> Result<InstallSummary> {
    TRY(held_folder_at_its_name(hold, manifest_path));
    return build_and_install_for_cli(hold, manifest_path, false, &built);
  });
}

Result<SampleReport> read_glyph_sample(const std::filesystem::path& manifest_path,
                                       const ProjectWorkHold* hold) {
  ProjectConfig project = TRY(load_project(manifest_path));
  std::filesystem::path sample_path = project.out_dir / "glyph-sample.txt";
  const std::filesystem::path reached = hold ? hold->reach(sample_path) : sample_path;
  auto text = read_file_bytes(reached);
  if (!text) {
    return fail(context_built_sample_is_unavailable_at_path(
        named_as_shown(text.error(), reached, sample_path), sample_path, manifest_path));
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
