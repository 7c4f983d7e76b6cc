// Selecting a project by its folder name, and listing the projects below the
// working folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/reports.h"

namespace tallowick {

// The working folder; fails with "failed to read current directory" over the
// system's error.
Result<std::filesystem::path> working_folder();

// The manifests whose folder's final name is exactly `name` (valid UTF-8, same
// bytes), in the order given.
std::vector<std::filesystem::path> filter_manifests_by_project_name(
    std::vector<std::filesystem::path> manifests, const std::string& name);

// One line per manifest: "<folder> (font: <font_name or <unreadable>>, manifest:
// <manifest>)", both paths relative to `working_folder` with '/' separators; a
// manifest directly in the working folder shows its folder as ".".
std::vector<std::string> describe_project_candidates(
    const std::vector<std::filesystem::path>& manifests,
    const std::filesystem::path& working_folder);

// The manifest of the project folder named `name` within two levels below the
// working folder; fails when none or several match.
Result<std::filesystem::path> find_project_by_name(const std::string& name);

// The listing entry of one manifest; fails with the manifest reader's error.
Result<ProjectListEntry> project_list_entry(const std::filesystem::path& manifest);

// Every project below the working folder; manifests that fail to load become
// warnings.
Result<ProjectListReport> list_projects();

}  // namespace tallowick
