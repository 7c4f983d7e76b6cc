/*
 * Walks a folder tree into a map from relative path to contents, and compares two such maps. The
 * report lists lost and changed paths first, then new ones, each part in path order.
 */
#include "support/doctor_tree_snapshot.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tallowick::testing {
namespace fs = std::filesystem;

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot snapshot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string key = p.lexically_relative(root).generic_string();
    // Asked first, because is_directory() follows links and would record a link to a folder as
    // "dir".
    if (it->is_symlink()) {
      snapshot[key] = "link -> " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      snapshot[key] = "dir";
    } else {
      std::ifstream in(p, std::ios::binary);
      snapshot[key] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  // A failed step ends the loop early; throwing keeps a partial picture from passing for a whole
  // one.
  if (ec) throw std::runtime_error("cannot walk " + root.string() + ": " + ec.message());
  return snapshot;
}

std::string describe_tree_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      out += "- " + path + "\n";
    } else if (found->second != what) {
      out += "~ " + path + "\n";
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) out += "+ " + path + "\n";
  }
  return out;
}

}  // namespace tallowick::testing
