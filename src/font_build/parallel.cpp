#include "font_build/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

namespace tallowick {

Status parallel_for_each_index(size_t count, const std::function<Status(size_t)>& work) {
  std::vector<std::optional<Error>> failures(count);
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failure{count};
  auto run = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count || i > first_failure.load()) return;
      Status status;
      try {
        status = work(i);
      } catch (const std::bad_alloc&) {
        status = fail("out of memory");
      } catch (const std::exception& e) {
        status = fail(e.what());
      } catch (...) {
        status = fail("unexpected failure in a worker thread");
      }
      if (status) continue;
      failures[i] = std::move(status).error();
      size_t seen = first_failure.load();
      while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
      }
    }
  };
  const size_t workers = std::min<size_t>(count, available_processor_count());
  {
    std::vector<std::jthread> threads;
    for (size_t t = 1; t < workers; ++t) threads.emplace_back(run);
    run();
  }
  const size_t failed = first_failure.load();
  if (failed < count) return fail(std::move(*failures[failed]));
  return {};
}

}  // namespace tallowick
