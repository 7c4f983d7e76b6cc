#include "font_build/turn_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tallowick {
namespace {

TEST(TurnWriter, EveryBufferIsWrittenOnceByOneWriterAtATime) {
  constexpr size_t kThreads = 8;
  constexpr size_t kPerThread = 300;
  std::vector<int> written(kThreads * kPerThread, 0);
  std::atomic<int> writers{0};
  std::atomic<int> most_writers{0};
  std::atomic<size_t> bad_contents{0};
  TurnWriter writer(
      [&](size_t tag, uint64_t offset, std::span<const uint8_t> bytes) {
        const int now = writers.fetch_add(1) + 1;
        int seen = most_writers.load();
        while (now > seen && !most_writers.compare_exchange_weak(seen, now)) {
        }
        if (offset != tag * 10 || bytes.size() != tag % 97 + 1 ||
            bytes.front() != static_cast<uint8_t>(tag)) {
          bad_contents.fetch_add(1);
        }
        ++written[tag];  // only ever one writer at a time
        if (tag % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        writers.fetch_sub(1);
      },
      256);  // a small queue, so that workers also wait for room
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Bytes buffer;
        for (size_t k = 0; k < kPerThread; ++k) {
          const size_t tag = t * kPerThread + k;
          // The buffer handed back (a spare or an empty one) is reused.
          buffer.assign(tag % 97 + 1, static_cast<uint8_t>(tag));
          writer.submit(tag, tag * 10, buffer);
        }
      });
    }
  }
  EXPECT_EQ(most_writers.load(), 1);
  EXPECT_EQ(bad_contents.load(), 0u);
  EXPECT_EQ(written, std::vector<int>(kThreads * kPerThread, 1));
}

}  // namespace
}  // namespace tallowick
