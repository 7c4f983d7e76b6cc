/*
 * Gives tests a disposable place on disk and puts the process's environment and working folder
 * back afterwards. HermeticHome builds on TempDir: it makes its folders there, redirects variables
 * through set() and moves the process into the work folder, and its destructor undoes the last two
 * before the tree is deleted. Both settings belong to the whole process, so objects with
 * overlapping lives must end in the reverse order of their creation. The free functions read,
 * write, list and timestamp files.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tallowick::testing {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}
void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tallowick-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Links in the temporary path are resolved here, so path_ compares equal to what current_path()
  // reports from inside the folder.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first so a test that removed write bits cannot
  // leave its folder behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // fs::permissions follows links, so a link is skipped: otherwise the mode of a target outside
    // this folder could change.
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get(name_)) {
  // old_ has already read the previous value, since members are initialised before the body runs.
  put(name_, value);
}
ScopedEnv::~ScopedEnv() { put(name_, old_); }

HermeticHome::HermeticHome() {
  fs::create_directories(home());
  fs::create_directories(work());
  set("HOME", home().string());
  set("USERPROFILE", home().string());
  set("XDG_DATA_HOME", (home() / ".local/share").string());
  set("XDG_CONFIG_HOME", (home() / ".config").string());
  set("XDG_CACHE_HOME", (home() / ".cache").string());
  set("LOCALAPPDATA", (home() / "AppData/Local").string());
  set("WINDIR", std::nullopt);
  set("TALLOWICK_DEBUG", std::nullopt);
  old_cwd_ = fs::current_path();
  fs::current_path(work());
}

HermeticHome::~HermeticHome() {
  std::error_code ec;
  // This runs before the member dir_ is destroyed, so the process is not left standing in a
  // deleted folder.
  fs::current_path(old_cwd_, ec);
  for (auto& [name, value] : saved_) put(name, value);
}

void HermeticHome::set(const std::string& name, std::optional<std::string> value) {
  // Only the first change of a name records its value. A test that sets HOME again still gets back
  // the HOME from before the constructor.
  if (!saved_.contains(name)) saved_[name] = get(name);
  put(name, value);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> read_file_that_may_go(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(fd);
      // End of file (0) returns what was gathered, even if empty; an error part way discards it.
      if (got < 0) return std::nullopt;
      return out;
    }
  }
}

void write_file(const fs::path& p, std::string_view bytes) {
  // A bare name such as "a.txt" has no parent, and an empty path names no folder to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void set_file_times(const fs::path& p, fs::file_time_type when) {
  // The file clock may count from another epoch than Unix time, so it is converted first.
  // 1'500'000'000 ns then splits into 1 s and 500'000'000 ns.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::file_clock::to_sys(when).time_since_epoch())
                         .count();
  const struct timespec at {
    static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)
  };
  const struct timespec times[2] = {at, at};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the times of " + p.string() + ": " + std::strerror(errno));
  }
}

std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tallowick::testing
