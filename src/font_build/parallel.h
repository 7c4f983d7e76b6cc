// Independent per-item work spread over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace tallowick {

// Runs `work(i)` for every i in [0, count) on up to one thread per core (the
// calling thread among them). Items are started in ascending order; once an
// item fails, items after it are no longer started. Returns the failure of the
// lowest failing index, so the outcome is the same as a sequential loop's. An
// exception escaping `work` becomes that item's failure. While the program is
// ending (shutdown_requested), an item is not started but fails with
// shutdown_error().
Status parallel_for_each_index(size_t count, const std::function<Status(size_t)>& work);

}  // namespace tallowick
