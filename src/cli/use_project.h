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

// The JSON command id of an action ("use-project.build", ...); none for tui.
std::optional<std::string> action_command_id(const ProjectAction& action);
// The id when the action runs with --json, else none.
std::optional<std::string> action_json_id(const ProjectAction& action);

// Runs one action on the selected project and prints its result.
CommandOutcome run_use_project(const std::filesystem::path& manifest_path,
                               const ProjectAction& action);

}  // namespace tallowick
