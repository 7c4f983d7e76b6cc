// Selecting a project by its folder name, listing the projects below the
// working folder, and deleting projects chosen by name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "project/discovery.h"

namespace tallowick {

struct ProjectListWarning {
  std::string code;  // always "manifest_read_failed"
  std::string manifest_path;
  std::string message;  // the failure's whole chain joined by ": "
  bool operator==(const ProjectListWarning&) const = default;
};

struct ProjectListEntry {
  std::string directory_name;
  std::string relative_path;
  std::string font_name;
  std::string manifest_path;
  std::optional<std::string> project_id;  // null when absent
  std::vector<std::string> warnings;
  bool operator==(const ProjectListEntry&) const = default;
};

struct ProjectListReport {
  std::string workspace_dir;
  std::vector<ProjectListEntry> projects;
  std::vector<ProjectListWarning> warnings;
  bool operator==(const ProjectListReport&) const = default;
};

struct DeletedProject {
  std::string manifest;
  std::string deleted_dir;
  bool operator==(const DeletedProject&) const = default;
};

struct DeleteProjectsReport {
  std::vector<DeletedProject> deleted_projects;
  bool operator==(const DeleteProjectsReport&) const = default;
};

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
// warnings. What killed creations and deletions left in the working folder and
// the folders just below it is removed first (see project/aside_folders.h); a
// request to stop the program ends that sweep between two folders.
Result<ProjectListReport> list_projects();

// The manifests of the named projects, in the order given. Refuses a name given
// twice ("duplicate project target: <name>") and a project whose folder holds
// the working folder.
Result<std::vector<std::filesystem::path>> resolve_delete_targets(
    const std::vector<std::string>& names);

// What keeps other work off one project of a batch: `hold` is kept until the
// whole batch is deleted; `lock` is the lock file in it that delete_project
// checks before it moves and removes that project's folder; `before_removal`
// (when set) runs just before that folder is removed, to close what the hold
// keeps open inside it.
struct HeldForDeletion {
  std::shared_ptr<void> hold;
  DeletionLock lock;
  std::function<void()> before_removal;
};

// Called with each manifest of a batch before any project is deleted; its
// failure refuses the batch.
using DeletionHold = std::function<Result<HeldForDeletion>(const std::filesystem::path& manifest)>;

// Resolves every name, checks that each project may be deleted
// (check_project_deletable) and holds each under `hold` when there is one; only
// then deletes the projects in the order given. A refusal of any project
// deletes none; a removal that fails stops the rest. A request to stop the
// program (platform/shutdown.h) is looked at before each project: the project
// under way is deleted (see delete_project), no further one is begun, and the
// report names the projects deleted; before the first one, the batch fails
// with shutdown_error().
Result<DeleteProjectsReport> delete_projects(const std::vector<std::string>& names,
                                             const DeletionHold& hold = {});

}  // namespace tallowick
