// Running independent tasks on a bounded number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor {

// The threads to use when the user gives none: the machine's cores.
inline unsigned default_jobs()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Calls task(i) for every i in [0, count), on up to `jobs` threads (the
// caller's among them); each task runs once, in no fixed order. The first
// exception a task throws is thrown again here once every thread is done,
// and no task starts after it. A thread that cannot be started leaves its
// share to those that did, the caller's at least.
template <typename Task> void parallel_for(size_t count, unsigned jobs, const Task &task)
{
    const size_t threads = std::min<size_t>(std::max(1u, jobs), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_lock;
    const auto work = [&] {
        for (size_t i = next++; i < count && !failed; i = next++) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(error_lock);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break; // no more threads: the ones running, and this one, do the rest
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace vantor
