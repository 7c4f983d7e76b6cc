// The project actions of the command line that build, install and read back
// a font, each giving the summary the command prints; `use-project` and the
// creation workflow both run them.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "cli/reports.h"

namespace tallowick {

struct ProjectConfig;
struct BuildReport;
class ProjectWorkHold;

// The summary of a build: display paths, counts and the first code point text.
BuildSummary cli_build_summary(const std::filesystem::path& manifest_path,
                               const ProjectConfig& project, const BuildReport& report);

// Loads and builds the project (no load overrides) and summarises the build.
Result<BuildSummary> build_project_for_cli(const std::filesystem::path& manifest_path,
                                           bool force_remap);

// Builds the project held by `hold` (work that holds it from before its
// import), under its own font name as build_project_for_cli does, once the
// hold's folder is still the one at the project's name: a project moved away
// meanwhile, or replaced by another, fails the build, which then reads and
// writes nothing of the project at the name:
//   "project folder " + root + " was deleted or replaced by another process
//   meanwhile; nothing was built"
Result<BuildSummary> build_held_project_for_cli(const ProjectWorkHold& hold,
                                                const std::filesystem::path& manifest_path);

// Builds the project under its install family name and installs the font of
// that very build, no other build of the project running between the two.
Result<InstallSummary> install_project_font(const std::filesystem::path& manifest_path);

// Builds the project held by `hold` (its work hold for "install", taken by the
// caller before the project is read), under its own font name as
// build_project_for_cli does, and installs the font of that very build under
// the project's install family name, no other build of the project running
// between the two. The folder held must still be the one at the project's
// name, as for build_held_project_for_cli (with its failure). `built` is set
// once the build succeeded: a failure with it set is the install's.
Result<InstallSummary> build_and_install_built_font(const ProjectWorkHold& hold,
                                                    const std::filesystem::path& manifest_path,
                                                    std::optional<BuildSummary>& built);

// Reads the built glyph-sample.txt of the project, trailing white space removed.
// With `hold` (work that holds the project), the file is read in the folder
// held, wherever it stands now, and named by the project's path.
Result<SampleReport> read_glyph_sample(const std::filesystem::path& manifest_path,
                                       const ProjectWorkHold* hold = nullptr);

}  // namespace tallowick
