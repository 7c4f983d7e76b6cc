/*
 * Builds two small projects, renames them as another terminal would, and compares folder trees
 * before and after. The changes are plain renames within one working folder, so a process that has
 * the folder open still holds the same folder under its new name. Whether a writer holds a project
 * is read from its lock files first and its kernel lock second.
 */
#include "support/held_projects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>

#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

std::string capitalised(std::string name) {
  // The cast matters because toupper is undefined for a negative char.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

void write_project(const fs::path& folder, int pictures) {
  const std::string name = folder.filename().string();
  write_tui_manifest(folder, capitalised(name), "project_id = \"" + name + "-id\"\n");
  write_tui_image(folder / "images/a.png");
  if (pictures > 1) write_tui_image(folder / "images/b.png", 1);
}

}  // namespace

std::string project_change_name(ProjectChange change) {
  return change == ProjectChange::MovedAwayAndRemade ? "MovedAwayAndRemade" : "Swapped";
}

std::string held_row_suffix(KernelLocks locks, std::optional<FuseKind> mount) {
  std::string suffix = locks == KernelLocks::Taken ? "_KernelLocks" : "_NoKernelLocks";
  if (mount) suffix += *mount == FuseKind::Bindfs ? "_Bindfs" : "_Exfat";
  return suffix;
}

TreeSnapshot without_lock_files(const fs::path& root) {
  TreeSnapshot tree = snapshot_tree(root);
  // The prefix is matched at the start of the whole key, so a key such as images/.tallowick-x
  // stays.
  std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".tallowick"); });
  return tree;
}

bool held_by_writer(const fs::path& project) {
  // Looked for first, so a writer is found even where it has no kernel lock.
  for (const std::string& name : entry_names(project)) {
    if (name.starts_with(".tallowick-hold-")) return true;
  }
  const int fd = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // An exclusive request conflicts with a shared lock too, and LOCK_NB makes it fail at once
  // instead of waiting. A lock gained here lasts only until the close below.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

::testing::AssertionResult tree_left_as_it_was(const fs::path& root, const TreeSnapshot& before) {
  const TreeSnapshot now = snapshot_tree(root);
  if (now == before) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << root << " changed: " << describe_tree_changes(before, now);
}

TwoProjects::TwoProjects(const fs::path& work, const std::string& first_name,
                         const std::string& second_name)
    : first(work / first_name), second(work / second_name) {
  write_project(first, 1);
  write_project(second, 2);
}

fs::path TwoProjects::change(ProjectChange change) const {
  const fs::path work = first.parent_path();
  if (change == ProjectChange::MovedAwayAndRemade) {
    const fs::path held = work / (first.filename().string() + "-old");
    // The rename frees the name for the new project: alpha becomes alpha-old before the new
    // manifest is written to alpha.
    fs::rename(first, held);
    write_tui_manifest(first, "Remade", "project_id = \"remade-id\"\n");
    write_tui_image(first / "images/r.png", 1);
    return held;
  }
  // A folder cannot be renamed onto one that has entries, so the exchange goes through a third
  // name. Between the first two renames nothing stands at the first name.
  fs::rename(first, work / "swapping");
  fs::rename(second, first);
  fs::rename(work / "swapping", second);
  return second;
}

}  // namespace tallowick::testing
