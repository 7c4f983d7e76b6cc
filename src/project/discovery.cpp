#include "project/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "project/error_contexts.h"
#include "project/manifest.h"
#include "project/project.h"
#include "project/upper_case.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDeepestProjectDepth = 2;

Error search_failure(std::error_code ec, const fs::path& folder) {
  return os_error(ec).context("failed while searching for tallowick.toml in " + folder.string());
}

bool permission_denied(std::error_code ec) { return ec == std::errc::permission_denied; }

// A folder that disappeared while the search ran (a build's staging folder is
// removed once it is swapped in): there is nothing in it to find.
bool vanished(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

Status search_project_manifests(const fs::path& folder, std::size_t depth,
                                std::vector<fs::path>& found) {
  std::error_code ec;
  const fs::path manifest = folder / kManifestFileName;
  if (fs::is_regular_file(manifest, ec)) found.push_back(manifest);
  if (depth >= kDeepestProjectDepth) return {};

  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (depth > 0 && (permission_denied(ec) || vanished(ec))) return {};
    return fail(search_failure(ec, folder));
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(search_failure(ec, folder));
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      if (permission_denied(ec) || vanished(ec)) continue;
      return fail(search_failure(ec, folder));
    }
    if (fs::is_directory(status)) TRY(search_project_manifests(it->path(), depth + 1, found));
  }
  if (ec) return fail(search_failure(ec, folder));
  return {};
}

Result<std::vector<fs::path>> discover_projects(const fs::path& root) {
  std::vector<fs::path> found;
  TRY(search_project_manifests(root, 0, found));
  auto components = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
    const auto depth_a = components(a);
    const auto depth_b = components(b);
    if (depth_a != depth_b) return depth_a < depth_b;
    return a.compare(b) < 0;
  });
  return found;
}

Result<fs::path> resolve_manifest_path(const std::optional<fs::path>& explicit_path) {
  if (explicit_path) return *explicit_path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current directory"));
  const std::vector<fs::path> found = TRY(discover_projects(cwd));
  if (found.empty()) {
    return fail(fmt::format(
        "no tallowick project detected in {} (run `tallowick new-project <name>`)", cwd.string()));
  }
  if (found.size() > 1) {
    return fail(
        fmt::format("multiple tallowick projects detected in {} (use `tallowick use-project "
                    "<project> ...`)",
                    cwd.string()));
  }
  return found.front();
}

namespace {

constexpr std::string_view kDefaultFontName = "Tallowick";

// The last component, ignoring trailing separators ("a/b/" names b).
fs::path last_component(const fs::path& folder) {
  if (!folder.has_filename() && folder.has_relative_path()) return folder.parent_path().filename();
  return folder.filename();
}

// A name that would leave `parent`: absolute, rooted, or climbing with "..".
bool escapes_parent(const fs::path& name) {
  if (name.is_absolute() || name.has_root_path()) return true;
  return std::any_of(name.begin(), name.end(), [](const fs::path& c) { return c == ".."; });
}

}  // namespace

std::string font_name_from_folder(const fs::path& folder) {
  const std::string name = last_component(folder).string();
  if (name.empty() || !utf8_valid(name)) return std::string(kDefaultFontName);
  std::string out;
  bool word_start = true;
  std::size_t pos = 0;
  char32_t c = 0;
  while (utf8_next(name, pos, c)) {
    if (c == U' ' || c == U'-' || c == U'_') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      word_start = true;
    } else if (word_start) {
      for (char32_t u : full_upper_case(c)) append_utf8(out, u);
      word_start = false;
    } else {
      append_utf8(out, c);
    }
  }
  const std::string trimmed(trim_unicode_whitespace(out));
  return trimmed.empty() ? std::string(kDefaultFontName) : trimmed;
}

Result<fs::path> create_project(const fs::path& parent, std::string_view name) {
  if (trim_unicode_whitespace(name).empty()) return fail("project name cannot be empty");
  const fs::path name_path(name);
  if (escapes_parent(name_path)) {
    return fail(
        fmt::format("project name must be a relative path without `..` components: {}", name));
  }
  const fs::path folder = parent / name_path;
  const auto already_exists = [&] {
    return fail("project directory already exists: " + folder.string());
  };
  std::error_code ec;
  if (fs::exists(folder, ec)) return already_exists();

  // The project folder itself is made with one exclusive mkdir: a concurrent
  // creation of the same name finds it taken and stops here. Making it and its
  // parents is part of making "images" with its missing parents, so a failure
  // there names the images folder.
  const fs::path images = folder / "images";
  const fs::path above = folder.parent_path();
  if (!above.empty()) {
    fs::create_directories(above, ec);
    if (ec) return fail(context_failed_to_create_dir(os_error(ec), images));
  }
  const bool created = fs::create_directory(folder, ec);
  if (ec == std::errc::file_exists || (!ec && !created)) return already_exists();
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), images));
  for (const fs::path& sub : {images, folder / "build"}) {
    fs::create_directories(sub, ec);
    if (ec) return fail(context_failed_to_create_dir(os_error(ec), sub));
  }

  Manifest manifest;
  manifest.input_dir = "images";
  manifest.out_dir = "build";
  manifest.font_name = font_name_from_folder(folder);
  manifest.glyph_size = 64;
  manifest.threshold = 64;
  manifest.codepoint_start = "U+100000";
  manifest.project_id = generate_project_id();
  const fs::path manifest_path = folder / kManifestFileName;
  TRY(save_manifest(manifest_path, manifest));
  return manifest_path;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

namespace {

std::optional<fs::path> canonical_home() {
  std::optional<std::string> home = env_var("HOME");
  if (!home || home->empty()) home = env_var("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(*home, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

Result<fs::path> check_project_deletable(const fs::path& manifest_path) {
  std::error_code ec;
  if (!fs::is_regular_file(manifest_path, ec)) {
    return fail("project manifest not found: " + manifest_path.string());
  }
  if (manifest_path.filename() != kManifestFileName) {
    return fail(fmt::format("refusing to delete project: {} is not a {} manifest",
                            manifest_path.string(), kManifestFileName));
  }
  if (manifest_path.empty() || manifest_path == manifest_path.root_path()) {
    return fail("failed to resolve project directory for " + manifest_path.string());
  }
  fs::path folder = manifest_path.parent_path();
  if (folder.empty()) folder = ".";

  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec)
    return fail(os_error(ec).context("failed to resolve project directory " + folder.string()));
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os_error(ec).context("failed to read current directory"));
  const fs::path canonical_cwd = fs::canonical(cwd, ec);
  if (ec) return fail(os_error(ec).context("failed to resolve current directory " + cwd.string()));
  if (is_within(canonical_cwd, canonical_folder)) {
    return fail("refusing to delete project root from inside that project directory");
  }
  if (canonical_folder == canonical_folder.root_path()) {
    return fail(fmt::format("refusing to delete project directory {}: it is the filesystem root",
                            folder.string()));
  }
  if (canonical_home() == canonical_folder) {
    return fail(fmt::format("refusing to delete project directory {}: it is the home folder",
                            folder.string()));
  }
  return folder;
}

Result<fs::path> delete_project(const fs::path& manifest_path,
                                const std::function<void()>& before_removal) {
  const fs::path folder = TRY(check_project_deletable(manifest_path));
  if (before_removal) before_removal();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec)
    return fail(os_error(ec).context("failed to delete project directory " + folder.string()));
  return folder;
}

}  // namespace tallowick
