/*
 * Turns a program name into a path by trying folder and name pairs against a caller-supplied file
 * test. The rule functions take the platform, PATH and PATHEXT as arguments, while find_program
 * and find_in_path read them from the environment. Both lookups go the same way: refuse an empty
 * name, settle an absolute one at once, then walk the folders from split_path_list until the test
 * accepts. find_program_with draws its names from program_candidates and may add extensions,
 * whereas find_in_path_with joins the name as given.
 */
#include "platform/program_lookup.h"

#include <unistd.h>

#include <system_error>

#include "base/text.h"

namespace tallowick {
namespace fs = std::filesystem;

std::vector<std::string> pathext_extensions(const std::optional<std::string>& pathext) {
  // Only an unset value gets the defaults. A set but blank one yields an empty list, so a Windows
  // name without an extension then has no candidates.
  if (!pathext) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes size() so that the last piece, which no ';' follows, is handled too. ".EXE;
  // .Bat;" gives ".exe" and ".bat", and the empty piece at the end is dropped.
  while (start <= pathext->size()) {
    size_t end = pathext->find(';', start);
    if (end == std::string::npos) end = pathext->size();
    const std::string_view piece =
        trim_unicode_whitespace(std::string_view(*pathext).substr(start, end - start));
    if (!piece.empty()) out.push_back(ascii_lower(piece));
    start = end + 1;
  }
  return out;
}

bool has_program_extension(const std::string& program) {
  size_t slash = program.find_last_of("/\\");
  // Cutting at either separator keeps a dot in a folder name from counting: "tools.d/run" is
  // judged as "run".
  std::string last = slash == std::string::npos ? program : program.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot != std::string::npos && dot != 0;
}

std::vector<std::string> program_candidates(const std::string& program, Platform platform,
                                            const std::optional<std::string>& pathext,
                                            bool extensions_only) {
  if (platform != Platform::Windows) return {program};
  // "reg.exe" stays as it is here, but with extensions_only it goes on to become "reg.exe.com",
  // "reg.exe.exe" and so on.
  if (!extensions_only && has_program_extension(program)) return {program};
  std::vector<std::string> out;
  for (const std::string& ext : pathext_extensions(pathext)) out.push_back(program + ext);
  return out;
}

std::vector<fs::path> split_path_list(const std::string& value, Platform platform) {
  std::vector<fs::path> out;
  if (platform != Platform::Windows) {
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(':', start);
      if (end == std::string::npos) end = value.size();
      // POSIX shells read an empty PATH entry as the current folder; skipping it keeps that folder
      // out of the search. "/bin::/usr/bin:" gives two folders.
      if (end > start) out.emplace_back(value.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::string entry;
  bool quoted = false;
  for (char c : value) {
    // A quote only flips the state and is not copied, so "C:\a;b";D:\c gives C:\a;b and D:\c.
    // After an unclosed quote the rest of the value is one entry.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) out.emplace_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) out.emplace_back(entry);
  return out;
}

std::optional<fs::path> find_program_with(const std::string& program, Platform platform,
                                          const std::optional<std::string>& path_value,
                                          const std::optional<std::string>& pathext,
                                          bool extensions_only,
                                          const std::function<bool(const fs::path&)>& usable) {
  if (program.empty()) return std::nullopt;
  fs::path as_path(program);
  // std::filesystem judges by the host's path rules, so the drive and UNC forms are also tested as
  // text; otherwise "C:\x" would count as relative on Linux.
  bool absolute = platform == Platform::Windows
                      ? (as_path.is_absolute() || program.starts_with("\\\\") ||
                         (program.size() >= 3 && program[1] == ':' &&
                          (program[2] == '\\' || program[2] == '/')))
                      : program.front() == '/';
  if (absolute) return usable(as_path) ? std::optional(as_path) : std::nullopt;
  if (!path_value) return std::nullopt;
  // A relative name with a folder in it is not a program name.
  if (platform != Platform::Windows && program.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> names = program_candidates(program, platform, pathext, extensions_only);
  // Folders are the outer loop, so an earlier folder wins even when it matches only on a later
  // extension.
  for (const fs::path& folder : split_path_list(*path_value, platform)) {
    for (const std::string& name : names) {
      fs::path candidate = folder / name;
      if (usable(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload makes a failed query answer false instead of throwing. The type is
  // checked first because access() also grants X_OK on folders that can be searched.
  if (!fs::is_regular_file(path, ec)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

namespace {

// Needs a non-empty name, since front() is read unchecked. On Windows "C:run" and "\run" are not
// absolute, as each lacks either the root or the drive.
bool is_absolute_program_name(const std::string& name, Platform platform) {
  if (platform != Platform::Windows) return name.front() == '/';
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  bool unc = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
  bool drive = name.size() >= 3 &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
               name[1] == ':' && is_separator(name[2]);
  return unc || drive;
}

}  // namespace

std::optional<fs::path> find_in_path_with(const std::string& name, Platform platform,
                                          const std::optional<std::string>& path_value,
                                          const std::function<bool(const fs::path&)>& usable) {
  if (name.empty()) return std::nullopt;
  if (is_absolute_program_name(name, platform)) {
    fs::path as_path(name);
    return usable(as_path) ? std::optional(as_path) : std::nullopt;
  }
  if (!path_value) return std::nullopt;
  if (platform != Platform::Windows && name.find('/') != std::string::npos) return std::nullopt;
  for (const fs::path& folder : split_path_list(*path_value, platform)) {
    fs::path candidate = folder / name;
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_in_path(const std::string& name, Platform platform) {
  if (platform == Platform::Windows) {
    return find_in_path_with(name, platform, env_var("PATH"), [](const fs::path& p) {
      std::error_code ec;
      return fs::is_regular_file(p, ec);
    });
  }
  return find_in_path_with(name, platform, env_var("PATH"), is_executable_file);
}

std::optional<fs::path> find_program(const std::string& program) {
  Platform host = host_platform();
  if (host == Platform::Windows) {
    return find_program_with(program, host, env_var("PATH"), env_var("PATHEXT"), false,
                             [](const fs::path& p) {
                               std::error_code ec;
                               return fs::is_regular_file(p, ec);
                             });
  }
  // PATHEXT can be passed as unset because program_candidates returns the bare name before looking
  // at it.
  return find_program_with(program, host, env_var("PATH"), std::nullopt, false, is_executable_file);
}

}  // namespace tallowick
