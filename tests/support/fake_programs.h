// Fake external programs for tests: small /bin/sh scripts in a temporary bin
// folder that is put on PATH for the object's life. Every run of a fake first
// records its arguments, so a test can check exactly how a program was called.
// When the object goes, every fake still running (and every subshell it
// forked) is ended, so no test leaves one behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tallowick::testing {

// A FIFO made at `path` (its folder too) and kept open for reading and writing
// while the object lives, so a fake program's `read line < path` waits for a
// line the test writes (open() writes one) rather than for a writer, and the
// pipe keeps that line until the test goes.
class FifoGate {
 public:
  explicit FifoGate(const std::filesystem::path& path);
  ~FifoGate();
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;

  // Whether the FIFO was made and opened.
  bool ready() const { return fd_ >= 0; }
  // Lets one waiting read through; false when the line could not be written.
  bool open() const;

 private:
  int fd_ = -1;
};

class FakePrograms {
 public:
  enum class PathMode {
    // PATH = bin folder, then the PATH that was in force (real tools stay reachable).
    Prepend,
    // PATH = bin folder alone (a program not faked here is missing).
    Replace,
  };

  explicit FakePrograms(PathMode mode = PathMode::Prepend);
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Writes an executable script named `name` (e.g. "reg.exe", "ffmpeg") into the
  // bin folder, replacing an earlier one. `script` is /bin/sh code run after the
  // call is recorded; its arguments are "$@" as usual. In Replace mode only
  // shell built-ins and absolute paths are at hand (e.g. /bin/cat).
  // Returns the script's path.
  std::filesystem::path add(const std::string& name, const std::string& script = "exit 0");

  // Writes a file named `name` that is not executable (lookups must skip it).
  std::filesystem::path add_non_executable(const std::string& name);

  // The argument lists (without argv[0]) of every run of `name`, oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

  const std::filesystem::path& bin() const { return bin_; }
  // A scratch folder beside the bin folder for the fakes' own files.
  std::filesystem::path scratch() const { return dir_.path() / "scratch"; }

 private:
  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path log_dir_;
  ScopedEnv path_;
};

// A single-quoted /bin/sh word for `text`.
std::string shell_quote(const std::string& text);

}  // namespace tallowick::testing
