/*
 * Sets up a fake fc-cache, then the FUSE mount if one is asked for, and passes on its skip reason.
 */
#include "support/install_place.h"

namespace tallowick::testing {

InstallPlace::InstallPlace(std::optional<FuseKind> mount) {
  fakes_.add("fc-cache");
  if (mount) fuse_.emplace(*mount);
}

const std::optional<std::string>& InstallPlace::skip_reason() const {
  return fuse_ ? fuse_->skip_reason() : no_reason_;
}

}  // namespace tallowick::testing
