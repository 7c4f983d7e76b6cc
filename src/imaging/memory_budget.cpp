/*
 * Counts bytes against a fixed total under one mutex and makes callers wait until their share
 * fits. reserve() blocks and hands out a Reservation, which can grow through try_hold() without
 * waiting; shrinking, releasing and destroying it all return bytes through give_back(), which
 * wakes the waiters. Nothing is allocated here, so the held count is only as accurate as the
 * amounts callers ask for.
 */
#include "imaging/memory_budget.h"

#include <algorithm>
#include <utility>

#include "imaging/rgba_image.h"
#include "platform/system_memory.h"

namespace tallowick {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryBudget::Reservation::~Reservation() { release(); }

void MemoryBudget::Reservation::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool MemoryBudget::Reservation::try_extend(uint64_t more) {
  if (!budget_ || !budget_->try_hold(more)) return false;
  bytes_ += more;
  return true;
}

void MemoryBudget::Reservation::shrink(uint64_t less) {
  less = std::min(less, bytes_);
  if (!budget_ || less == 0) return;
  bytes_ -= less;
  budget_->give_back(less);
}

MemoryBudget::MemoryBudget(uint64_t total_bytes) : total_(std::max<uint64_t>(total_bytes, 1)) {}

MemoryBudget::Reservation MemoryBudget::reserve(uint64_t bytes) {
  // The Reservation records this capped amount, not the request: asking 3 GiB of a 1 GiB budget
  // holds, and later gives back, 1 GiB.
  const uint64_t wanted = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ + wanted <= total_; });
  held_ += wanted;
  peak_ = std::max(peak_, held_);
  return Reservation(this, wanted);
}

bool MemoryBudget::try_hold(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // held_ never exceeds total_, so the subtraction cannot wrap, whereas held_ + bytes could for a
  // huge request.
  if (bytes > total_ - held_) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void MemoryBudget::give_back(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  // Waiters want different amounts, so all are woken; a single wake-up could reach one that still
  // does not fit.
  freed_.notify_all();
}

uint64_t MemoryBudget::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

uint64_t MemoryBudget::peak_held_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

MemoryBudget& shared_picture_memory_budget() {
  static MemoryBudget budget([] {
    uint64_t total = uint64_t{1} << 30;
    if (const auto physical = physical_memory_bytes()) total = std::min(total, *physical / 2);
    return total;
  }());
  return budget;
}

MemoryBudget& embedded_picture_memory_budget() {
  static MemoryBudget budget(
      std::min(kImageMemoryBudget, shared_picture_memory_budget().total_bytes()));
  return budget;
}

}  // namespace tallowick
