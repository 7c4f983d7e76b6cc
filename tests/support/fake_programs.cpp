#include "support/fake_programs.h"

#include <cstdlib>
#include <stdexcept>

namespace tallowick::testing {
namespace fs = std::filesystem;

namespace {

std::string current_path_value() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

// Each call is appended as NUL-terminated fields: the argument count, then
// every argument. NUL cannot occur inside an argument, so this is exact.
std::string log_file_name(const std::string& program) { return program + ".calls"; }

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

FakePrograms::FakePrograms(PathMode mode)
    : bin_(dir_.path() / "bin"),
      log_dir_(dir_.path() / "calls"),
      path_("PATH", mode == PathMode::Replace
                        ? (dir_.path() / "bin").string()
                        : (dir_.path() / "bin").string() + ":" + current_path_value()) {
  fs::create_directories(bin_);
  fs::create_directories(log_dir_);
  fs::create_directories(scratch());
}

FakePrograms::~FakePrograms() = default;

fs::path FakePrograms::add(const std::string& name, const std::string& script) {
  fs::path file = bin_ / name;
  std::string text = "#!/bin/sh\n";
  text += "printf '%s\\000' \"$#\" \"$@\" >> " +
          shell_quote((log_dir_ / log_file_name(name)).string()) + "\n";
  text += script;
  text += "\n";
  fs::remove(file);
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return file;
}

fs::path FakePrograms::add_non_executable(const std::string& name) {
  fs::path file = bin_ / name;
  write_file(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  return file;
}

std::vector<std::vector<std::string>> FakePrograms::calls(const std::string& name) const {
  fs::path log = log_dir_ / log_file_name(name);
  std::vector<std::vector<std::string>> out;
  if (!fs::exists(log)) return out;
  std::string bytes = read_file(log);
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error("truncated call log " + log.string());
    fields.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    size_t count = std::stoul(fields[i++]);
    if (i + count > fields.size()) throw std::runtime_error("truncated call log " + log.string());
    out.emplace_back(fields.begin() + static_cast<long>(i),
                     fields.begin() + static_cast<long>(i + count));
    i += count;
  }
  return out;
}

}  // namespace tallowick::testing
