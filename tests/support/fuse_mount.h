// A temporary folder on a FUSE mount (bindfs over a fresh folder), for tests of
// what the program does on such file systems: there a removed file that is
// still open stays as a hidden entry until it is closed, and some calls (time
// changes that leave one time as it is, unnamed files) act otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace tallowick::testing {

// Whether the file system of the folder `dir` keeps a removed file that is
// still open as a hidden entry of its folder (FUSE, NFS), so that a folder one
// of whose files another process reads cannot be removed at that moment.
bool removed_open_files_linger(const std::filesystem::path& dir);

// What a FuseTempFolder mounts.
enum class FuseKind {
  Bindfs,  // a fresh folder through bindfs: hard links, no unnamed files
  Exfat,   // a fresh exFAT image through exfat-fuse (on a loop device, which it
           // needs when run as root): neither unnamed files, nor hard links,
           // nor a no-replace rename, as on a USB stick mounted through FUSE
};

// Mounts a fresh folder (or file system image) through FUSE, in the
// foreground as a child of this process that ends with it, and points TMPDIR
// at the mount for this object's life, so a HermeticHome made after it lies on
// the mount. Where no mount can be made (the program or its tools are not
// installed, no /dev/fuse, no right to mount or to make a loop device),
// skip_reason() says why.
class FuseTempFolder {
 public:
  explicit FuseTempFolder(FuseKind kind = FuseKind::Bindfs);
  ~FuseTempFolder();
  FuseTempFolder(const FuseTempFolder&) = delete;
  FuseTempFolder& operator=(const FuseTempFolder&) = delete;

  const std::optional<std::string>& skip_reason() const { return skip_reason_; }
  std::filesystem::path path() const { return dir_ / "mount"; }
  // The folder a bindfs mount serves: the same entries, seen without the mount.
  std::filesystem::path source() const { return dir_ / "source"; }

 private:
  void unmount();

  TempDir dir_;
  pid_t pid_ = -1;
  int loop_fd_ = -1;  // the loop device an image is on, until the mount has it
  std::optional<std::string> skip_reason_;
  std::optional<ScopedEnv> tmpdir_;
};

// The mounts a test that runs on several could not make: none made, the test
// is skipped with every reason; else each one not made is named on stdout
// ("[ not run ] " + what + ": " + why).
class SkippedMounts {
 public:
  // Whether `fuse` could not be mounted; its reason is then kept under `what`.
  bool skip(const FuseTempFolder& fuse, std::string_view what);
  // At the test's end, of `tried` mounts in all.
  void report(std::size_t tried) const;

 private:
  std::vector<std::string> reasons_;
};

}  // namespace tallowick::testing
