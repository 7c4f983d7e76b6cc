// Makes writes fail on purpose: while a FileSizeLimit lives, no file of this
// process can grow beyond `bytes` (a longer write fails with EFBIG instead of
// raising SIGXFSZ). Works for root too, unlike permission tricks.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace tallowick::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*saved_handler_)(int) = SIG_DFL;
};

}  // namespace tallowick::testing
