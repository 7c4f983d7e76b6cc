// Two projects side by side, and what another terminal does to the first while
// a command or a terminal UI session holds it: it moves the first away and
// makes a new project of its name, or swaps it with the second. The tests of
// work held in a moved or swapped project check with these that nothing lands
// in the project then at the name, and what the folder held keeps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/doctor_tree_snapshot.h"

namespace tallowick::testing {

enum class ProjectChange {
  MovedAwayAndRemade,  // `mv first first-old`, then a new project of the first's name
  SwappedWithAnother,  // the two projects exchange names
};

// "MovedAwayAndRemade" or "Swapped", for the names of rows.
std::string project_change_name(ProjectChange change);

// The tree below `root` without the program's lock files (".tallowick…"),
// which a holder makes in the project it holds and may leave there.
TreeSnapshot without_lock_files(const std::filesystem::path& root);

// Whether a writer holds the project folder `project`: its lock file is
// there, or its kernel lock keeps this process's alone off.
bool held_by_writer(const std::filesystem::path& project);

// Whether the tree below `root` is still `before`, describing the changes
// when not.
::testing::AssertionResult tree_left_as_it_was(const std::filesystem::path& root,
                                               const TreeSnapshot& before);

// The projects `first` and `second` in a working folder: the first of one
// picture (images/a.png), the second of two (images/a.png and images/b.png),
// each with its font name (the folder's name, capitalised) and its project id
// (the folder's name + "-id").
struct TwoProjects {
  TwoProjects(const std::filesystem::path& work, const std::string& first_name = "alpha",
              const std::string& second_name = "beta");

  // Does `change` to the first project; gives the folder that was the first
  // project, where it stands now. The project remade at the first's name
  // (font "Remade", id "remade-id") holds one picture, images/r.png.
  std::filesystem::path change(ProjectChange change) const;

  std::filesystem::path first;
  std::filesystem::path second;
};

}  // namespace tallowick::testing
