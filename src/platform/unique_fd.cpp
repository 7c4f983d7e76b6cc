/*
 * Closes the held descriptor before storing the next; negative values mean nothing to close.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace tallowick {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace tallowick
