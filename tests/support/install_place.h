// Where a test of an install runs: fc-cache faked, so no test refreshes the
// real font cache, and the FUSE mount its row asks for (bindfs or exFAT
// through exfat-fuse), if any. The fakes are made before the mount, off it:
// exFAT keeps no file modes, so no script made there could run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_programs.h"
#include "support/fuse_mount.h"

namespace tallowick::testing {

class InstallPlace {
 public:
  explicit InstallPlace(std::optional<FuseKind> mount = std::nullopt);
  InstallPlace(const InstallPlace&) = delete;
  InstallPlace& operator=(const InstallPlace&) = delete;

  // Why the mount could not be made: the test is then skipped with it.
  const std::optional<std::string>& skip_reason() const;

 private:
  FakePrograms fakes_;
  std::optional<FuseTempFolder> fuse_;
  std::optional<std::string> no_reason_;
};

}  // namespace tallowick::testing
