// Hermetic test surroundings: a temporary folder that stands in for the home
// folder, the XDG folders, LOCALAPPDATA, WINDIR and the working folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallowick::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (or removes it with nullopt) and restores the old
// value when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME, USERPROFILE, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// LOCALAPPDATA into a temporary folder, removes WINDIR, and makes a `work`
// folder inside it the working folder. Everything is restored on destruction.
class HermeticHome {
 public:
  HermeticHome();
  ~HermeticHome();
  HermeticHome(const HermeticHome&) = delete;
  HermeticHome& operator=(const HermeticHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path work() const { return root() / "work"; }
  // The Linux user fonts folder under this home: $XDG_DATA_HOME/fonts.
  std::filesystem::path user_fonts() const { return root() / "home/.local/share/fonts"; }
  std::filesystem::path managed_dir() const { return user_fonts() / "tallowick"; }

  // Sets or removes a variable for the rest of this object's life.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  TempDir dir_;
  std::filesystem::path old_cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Whole-file helpers for tests.
std::string read_file(const std::filesystem::path& p);
// The whole of a file that may go while it is read, as the records of a process
// under /proc do when it ends: nullopt when it cannot be opened or read. Never
// throws.
std::optional<std::string> read_file_that_may_go(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);
// Sets the access and modification times of `p` (never through a link) to
// `when`. Both are given: some FUSE mounts drop a change that leaves one of
// them as it is, which std::filesystem::last_write_time does. Throws on failure.
void set_file_times(const std::filesystem::path& p, std::filesystem::file_time_type when);
// The names of a folder's entries, sorted; a folder that cannot be listed throws.
std::vector<std::string> entry_names(const std::filesystem::path& dir);

}  // namespace tallowick::testing
