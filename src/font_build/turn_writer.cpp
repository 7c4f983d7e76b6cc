/*
 * Hands buffers from several threads to one callback, a call at a time: a submitter that finds
 * nobody writing becomes the writer and drains the queue, while others leave their buffers and
 * return. The mutex guards all the shared state but is released while the callback runs.
 */
#include "font_build/turn_writer.h"

#include <utility>

namespace tallowick {

TurnWriter::TurnWriter(Write write, size_t max_queued_bytes)
    : write_(std::move(write)), max_queued_bytes_(max_queued_bytes) {}

void TurnWriter::submit(size_t tag, uint64_t offset, Bytes& bytes) {
  std::unique_lock lock(mutex_);
  // Room is tested before the buffer is added, so the last one admitted may carry the queue past
  // the limit.
  room_.wait(lock, [&] { return !writing_ || queued_bytes_ < max_queued_bytes_; });
  if (writing_) {
    queued_bytes_ += bytes.size();
    queued_.push_back({tag, offset, std::move(bytes)});
    bytes = Bytes();
    if (!spares_.empty()) {
      bytes = std::move(spares_.back());
      spares_.pop_back();
    }
    return;
  }
  // This worker writes, its own buffer first, then whatever the others queued
  // meanwhile, until the queue stays empty.
  writing_ = true;
  lock.unlock();
  write_(tag, offset, bytes);
  lock.lock();
  while (!queued_.empty()) {
    std::vector<Queued> batch = std::move(queued_);
    queued_.clear();
    queued_bytes_ = 0;
    room_.notify_all();
    lock.unlock();
    for (const Queued& item : batch) write_(item.tag, item.offset, item.bytes);
    lock.lock();
    for (Queued& item : batch) spares_.push_back(std::move(item.bytes));
  }
  writing_ = false;
  room_.notify_all();
}

}  // namespace tallowick
