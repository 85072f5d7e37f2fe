// The web build's stand-in for the thread pool: the page decodes in one
// worker on one thread, so every task runs in turn on the caller's.
#pragma once

#include <cstddef>

namespace vantor {

inline unsigned default_jobs() { return 1; }

// Calls task(i) for every i in [0, count), in order, on this thread.
template <typename Task> void parallel_for(size_t count, unsigned /*jobs*/, const Task &task)
{
    for (size_t i = 0; i < count; ++i)
        task(i);
}

} // namespace vantor
