// The actions of `use-project PROJECT ...` once the project is selected.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/args.h"
#include "cli/outcome.h"
#include "cli/reports.h"

namespace tallowick {

struct ProjectConfig;
struct BuildReport;

// The JSON command id of an action ("use-project.build", ...); none for tui.
std::optional<std::string> action_command_id(const ProjectAction& action);
// The id when the action runs with --json, else none.
std::optional<std::string> action_json_id(const ProjectAction& action);

// The summary of a build: display paths, counts and the first code point text.
BuildSummary cli_build_summary(const std::filesystem::path& manifest_path,
                               const ProjectConfig& project, const BuildReport& report);

// Loads and builds the project (no load overrides) and summarises the build.
Result<BuildSummary> build_project_for_cli(const std::filesystem::path& manifest_path,
                                           bool force_remap);

// Reads the built glyph-sample.txt of the project, trailing white space removed.
Result<SampleReport> read_glyph_sample(const std::filesystem::path& manifest_path);

// Runs one action on the selected project and prints its result.
CommandOutcome run_use_project(const std::filesystem::path& manifest_path,
                               const ProjectAction& action);

}  // namespace tallowick
