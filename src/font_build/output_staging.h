// A build's output folder (`out_dir`): the checks that keep a build from
// clearing what it must not, and the staging folder the outputs are written
// into before they take the output folder's place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "project/project.h"

namespace tallowick {

// The output folder comes from a file and may name anything. Refuse, whatever
// it holds, the folders whose loss would destroy the project, the installed
// fonts or more.
Status check_output_folder_is_safe(const ProjectConfig& project);

// An existing output folder may be replaced only when the build wrote all of it.
Status check_output_folder_is_replaceable(const ProjectConfig& project);

// The folder a build writes into: a fresh sibling of the output folder (of the
// folder it leads to, when it is a link), held with its kernel lock while the
// build uses it, removed with everything in it unless it was swapped in.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& out);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

  // Puts the staged folder in place of `out` (checked again just before, since
  // anything may have been put there meanwhile) and removes the folder it
  // replaced. An output folder that is a link stays one: the outputs go where
  // it leads, beside which the staging folder was made.
  Status swap_into(const ProjectConfig& project);

 private:
  StagingFolder(std::filesystem::path path, NoFollowFolder hold);

  // A folder a link leads to is the user's own and may hold fonts no build
  // wrote, which cannot be told from a build's: it is never replaced whole.
  // The previews folder is swapped in; each other output replaces its
  // namesake; nothing else there is touched.
  Status move_into_linked_folder(const ProjectConfig& project, const std::filesystem::path& target);

  // Staging folders are named prefix + process id + "-" + ...; the one that
  // held the old output after a swap has ".old" added.
  static std::string name_prefix(const std::filesystem::path& absolute_out);

  // A build cut short by a crash or SIGKILL leaves its staging folder behind;
  // the next build removes the staging folders (real folders, never links)
  // whose build is gone (see claim_abandoned_staging), holding each one's lock
  // while it goes. Folders of this process may belong to a build under way and
  // stay. Failures leave them for later.
  static void remove_abandoned(const std::filesystem::path& parent, const std::string& prefix);

  // A build output folder holds a file per glyph. They are removed one by one
  // (removals in one folder take turns in the system anyway) beside the
  // folder's own files, the largest of which takes about as long; then
  // whatever is left. Nothing is reached through a link, at any depth: a link
  // is removed itself, and what it leads to is never touched.
  static void remove(const std::filesystem::path& path);

  std::filesystem::path path_;
  std::optional<NoFollowFolder> hold_;
};

}  // namespace tallowick
