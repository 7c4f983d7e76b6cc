#include "platform/threads.h"

#include <atomic>

namespace tallowick {
namespace {

// 0 when threads start normally, else the error code a start fails with.
std::atomic<int> refusal{0};

}  // namespace

void detail::start_detached_thread(std::move_only_function<void()> body) {
  if (const int code = refusal.load(); code != 0) {
    throw std::system_error(code, std::generic_category());
  }
  std::thread(std::move(body)).detach();
}

ScopedThreadRefusal::ScopedThreadRefusal(std::errc code) { refusal.store(static_cast<int>(code)); }

ScopedThreadRefusal::~ScopedThreadRefusal() { refusal.store(0); }

}  // namespace tallowick
