// Memory shared by the pictures decoded at the same time. Every picture counts
// what it holds at once (file bytes, decoded pixels, coverage, resampling rows)
// against the per-picture limit, and reserves that much from one budget before
// it decodes: when large pictures are processed in parallel they wait for each
// other, while small ones pass without waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tallowick {

class MemoryBudget {
 public:
  // Gives its bytes back to the budget when destroyed.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    uint64_t bytes() const { return bytes_; }
    // Holds `more` bytes besides when they are free now, without waiting;
    // false, holding no more, when they are not (or it holds nothing).
    bool try_extend(uint64_t more);
    // Gives `less` of its bytes (at most all) back to the budget now.
    void shrink(uint64_t less);

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    void release();
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  explicit MemoryBudget(uint64_t total_bytes);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until `bytes` are free, then holds them. A request larger than the
  // whole budget waits until nothing else is held and then holds all of it, so
  // such a picture runs alone.
  Reservation reserve(uint64_t bytes);

  uint64_t total_bytes() const { return total_; }
  // Bytes held now, and the most ever held at once (for tests and benchmarks).
  uint64_t held_bytes() const;
  uint64_t peak_held_bytes() const;

 private:
  bool try_hold(uint64_t bytes);
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
};

// The budget every picture of this process shares: 1 GiB, or half the physical
// memory when that is less.
MemoryBudget& shared_picture_memory_budget();

// The memory that the pictures embedded in the SVG documents drawn at the same
// time hold between them, besides what each holds of the shared budget: the
// per-picture limit, or the shared budget when that is less. The drawing
// library keeps every picture a document embeds decoded until the document is
// dropped, and each drawing that holds photos holds a whole picture's worth;
// without it as many such drawings run at once as the shared budget has room
// for, and together they hold far more than any one raster picture may.
MemoryBudget& embedded_picture_memory_budget();

}  // namespace tallowick
