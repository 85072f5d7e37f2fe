// Running independent tasks on a bounded number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor {

// The threads to use when the user gives none: the processors this process
// may run on (its affinity, which taskset and a container's CPU set narrow),
// or the machine's when the system does not say.
inline unsigned default_jobs()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Runs task on a thread of its own, joined when the thread returned goes
// (or by join()); where no thread can be started, here and now, returning
// none.
template <typename Task> std::jthread beside(const Task &task)
{
    try {
        return std::jthread(task);
    } catch (const std::system_error &) {
        task();
        return std::jthread();
    }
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

namespace pool_detail {

// The shared state of ordered_for: which task is taken next, which are done,
// how many are consumed, and the first exception.
class ordered_state {
public:
    ordered_state(size_t count, size_t window) : count_(count), window_(window), done_(window, 0) {}

    // The next task to produce, once it is within the window of the oldest
    // not consumed; false when there is none or the run is stopping.
    bool take(size_t *i)
    {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [&] { return stop_ || next_ >= count_ || next_ < consumed_ + window_; });
        if (stop_ || next_ >= count_)
            return false;
        *i = next_++;
        return true;
    }
    void produced(size_t i)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        done_[i % window_] = 1;
        if (i == consumed_)
            ready_.notify_one();
    }
    // Waits until task i is produced; false when the run stopped first.
    bool wait_for(size_t i)
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return stop_ || done_[i % window_] != 0; });
        return done_[i % window_] != 0 && !stop_;
    }
    void consumed(size_t i)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        done_[i % window_] = 0;
        consumed_ = i + 1;
        room_.notify_all();
    }
    // Stops the run, keeping the first exception given.
    void stop(const std::exception_ptr &error = nullptr)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (error && !error_)
            error_ = error;
        stop_ = true;
        room_.notify_all();
        ready_.notify_all();
    }
    std::exception_ptr error() const { return error_; }

private:
    const size_t count_;
    const size_t window_;
    std::vector<char> done_; // by i % window
    size_t next_ = 0;
    size_t consumed_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
    std::mutex lock_;
    std::condition_variable room_;  // producers wait for the window to move
    std::condition_variable ready_; // the consumer waits for its next task
};

} // namespace pool_detail

// Calls produce(i, worker) for every i in [0, count) on up to `producers`
// threads of their own (worker in [0, producers) says which, so that each
// may keep scratch of its own), never more than `window` tasks ahead of the
// oldest not yet consumed, and consume(i) on the caller's thread in the
// order of i, each as soon as produce(i) and every consume before it are
// done: what produce(i) leaves in slot i % window is consume(i)'s to take.
// With no producers, or when no thread can be started, the caller does both
// in turn (worker 0). The first exception either throws stops what has not
// begun and is thrown again here once every thread is done.
template <typename Produce, typename Consume>
void ordered_for(size_t count, unsigned producers, size_t window, const Produce &produce, const Consume &consume)
{
    const size_t threads = std::min<size_t>(producers, count);
    window = std::max<size_t>({window, threads, 1});
    std::vector<std::thread> pool;
    pool_detail::ordered_state state(count, window);
    const auto work = [&](unsigned worker) {
        for (size_t i; state.take(&i);) {
            try {
                produce(i, worker);
            } catch (...) {
                state.stop(std::current_exception());
                return;
            }
            state.produced(i);
        }
    };
    if (threads > 0) {
        pool.reserve(threads);
        for (size_t t = 0; t < threads; ++t) {
            try {
                pool.emplace_back(work, static_cast<unsigned>(t));
            } catch (const std::system_error &) {
                break; // no more threads: those running do the work
            }
        }
    }
    try {
        for (size_t i = 0; i < count; ++i) {
            if (pool.empty())
                produce(i, 0u);
            else if (!state.wait_for(i))
                break;
            consume(i);
            state.consumed(i);
        }
    } catch (...) {
        state.stop(std::current_exception());
    }
    state.stop();
    for (std::thread &t : pool)
        t.join();
    if (state.error())
        std::rethrow_exception(state.error());
}

} // namespace vantor
