// Output written by one worker at a time while the others go on working.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "font_build/byte_writer.h"

namespace tallowick {

// Buffers from several workers, handed to `write` one at a time. A worker that
// finds another writing leaves its buffer queued for that one and goes on, so
// no worker waits for another's write: writes into one file, or new files in
// one folder, take turns in the system anyway, and a thread waiting there
// spins on a core. Past `max_queued_bytes` of queued buffers a worker waits
// for room, so memory stays bounded. `write` reports its own failures.
class TurnWriter {
 public:
  using Write = std::function<void(size_t tag, uint64_t offset, std::span<const uint8_t> bytes)>;

  TurnWriter(Write write, size_t max_queued_bytes);
  TurnWriter(const TurnWriter&) = delete;
  TurnWriter& operator=(const TurnWriter&) = delete;

  // Has `bytes` written now or queued; `tag` and `offset` are passed on to
  // `write`. When queued, `bytes` comes back as another buffer (empty, or a
  // spare one already written), ready for the worker's next output.
  void submit(size_t tag, uint64_t offset, Bytes& bytes);

 private:
  struct Queued {
    size_t tag;
    uint64_t offset;
    Bytes bytes;
  };

  const Write write_;
  const size_t max_queued_bytes_;
  std::mutex mutex_;
  std::condition_variable room_;
  bool writing_ = false;
  std::vector<Queued> queued_;
  size_t queued_bytes_ = 0;
  std::vector<Bytes> spares_;
};

}  // namespace tallowick
