// A byte-level picture of a folder tree, for asserting that an operation left
// the tree exactly as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tallowick::testing {

// Relative path ('/' separators) to what is there: "dir", "link -> <target>",
// or "file:" followed by the file's bytes. Links are recorded, not followed.
using TreeSnapshot = std::map<std::string, std::string>;

TreeSnapshot snapshot_tree(const std::filesystem::path& root);

// The differences between two snapshots, one line per path ("+ p", "- p",
// "~ p"); empty when they are equal. Meant for test failure messages.
std::string describe_tree_changes(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace tallowick::testing
