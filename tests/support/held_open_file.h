// Another program that keeps a file open (a picture viewer, a terminal using a
// font): a child process of the test opens the file and holds it until the
// test lets it go. On a FUSE or NFS file system, removing such a file only
// gives it a hidden name in its folder until the child closes it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tallowick::testing {

class HeldOpenFile {
 public:
  // Returns once the child has the file open (opened() says whether it could).
  // The child keeps no other descriptor of the test's, so it holds up nothing
  // else the test waits for (a pipe's end, a lock).
  explicit HeldOpenFile(const std::filesystem::path& path);
  // Lets the child close the file and end, and reaps it.
  ~HeldOpenFile();
  HeldOpenFile(const HeldOpenFile&) = delete;
  HeldOpenFile& operator=(const HeldOpenFile&) = delete;

  bool opened() const { return opened_; }
  // Lets the child close the file and end, and reaps it; once only.
  void close();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

// A descriptor of the test's own that keeps a file open (a picture viewer in
// this process), until closed or dropped.
class HeldDescriptor {
 public:
  explicit HeldDescriptor(const std::filesystem::path& path);
  ~HeldDescriptor() { close(); }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// Every entry below `dir`, as paths relative to it, in name order.
std::vector<std::string> entries_below(const std::filesystem::path& dir);

// The entries below `dir` (paths relative to it, in order) whose names a FUSE
// or NFS file system gives a removed file that is still open.
std::vector<std::string> removed_open_file_entries(const std::filesystem::path& dir);

}  // namespace tallowick::testing
