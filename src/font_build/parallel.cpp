#include "font_build/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/cpu_count.h"
#include "platform/shutdown.h"
#include "platform/threads.h"

namespace tallowick {
namespace {

// Threads kept for the life of the process and shared by every loop. A build
// runs several loops in turn, some at once; starting and ending a set of
// threads for each would cost more than the shorter loops themselves (every
// thread's end returns its stack to the system, which stops every other core
// of the process for a moment). Jobs are taken in the order they come.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    // Never destroyed: its threads wait for jobs until the process ends.
    static WorkerPool* const pool = new WorkerPool;
    return *pool;
  }

  // Hands `job` to up to `helpers` threads (started as needed); returns how
  // many threads there are to take it, which is fewer only when the system
  // refuses to start more.
  size_t submit(size_t helpers, const std::function<void()>& job) {
    std::lock_guard lock(mutex_);
    while (threads_ < helpers && spawn_detached([this] { serve(); })) ++threads_;
    const size_t copies = std::min(helpers, threads_);
    for (size_t i = 0; i < copies; ++i) jobs_.push_back(job);
    if (copies > 0) ready_.notify_all();
    return copies;
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
};

// One loop's state, shared with the jobs that help with it: a job may start
// after the loop has ended, and then finds nothing left to do.
struct Loop {
  Loop(size_t n, const std::function<Status(size_t)>& w)
      : count(n), work(&w), failures(n), first_failure(n) {}

  // Takes items in ascending order until none is left or one has failed.
  void run() {
    for (;;) {
      in_flight.fetch_add(1);
      const size_t i = next.fetch_add(1);
      if (i >= count || i > first_failure.load()) {
        leave();
        return;
      }
      Status status;
      try {
        // Work of a program that is ending stops here (a build's staging
        // folder is then removed by its guard on the way out).
        status = shutdown_requested() ? fail(shutdown_error()) : (*work)(i);
      } catch (...) {
        status = fail(current_exception_text());
      }
      if (!status) {
        failures[i] = std::move(status).error();
        size_t seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
      leave();
    }
  }

  // Once the calling thread has left run(), every item is done or will never
  // be started (a later job takes an index past the end or past a failure), so
  // waiting for the jobs inside an item is enough.
  void wait_for_helpers() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return in_flight.load() == 0; });
  }

  void leave() {
    if (in_flight.fetch_sub(1) == 1) {
      std::lock_guard lock(mutex);
      done.notify_all();
    }
  }

  const size_t count;
  const std::function<Status(size_t)>* const work;  // valid while the caller waits
  std::vector<std::optional<Error>> failures;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failure;
  std::atomic<size_t> in_flight{0};
  std::mutex mutex;
  std::condition_variable done;
};

}  // namespace

Status parallel_for_each_index(size_t count, const std::function<Status(size_t)>& work) {
  const auto loop = std::make_shared<Loop>(count, work);
  const size_t workers = std::min<size_t>(count, available_processor_count());
  if (workers > 1) WorkerPool::shared().submit(workers - 1, [loop] { loop->run(); });
  loop->run();
  loop->wait_for_helpers();
  const size_t failed = loop->first_failure.load();
  if (failed < count) return fail(std::move(*loop->failures[failed]));
  return {};
}

}  // namespace tallowick
