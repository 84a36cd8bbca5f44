// Work spread over a few threads. An exception thrown by the work on any thread (std::bad_alloc above all) is
// carried back and rethrown on the caller's thread once every thread has ended, where the kit turns it into the
// Python error (MemoryError): thrown out of a thread's own function it would end the process (std::terminate).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace veltora {
namespace kernels {

// A request to stop, made by the caller's thread and read by every part of the work it waits for: a part reads
// `requested()` every bounded amount of work and leaves the rest of its piece undone once it is set.
class StopFlag {
  public:
    void request() { flag_.store(true, std::memory_order_relaxed); }
    bool requested() const { return flag_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> flag_{false};
};

// Run fn(t) for every t in [0, parts): part 0 on the caller's thread, each other part on a thread of its own.
// A thread that cannot be started (no memory, no thread to spare) leaves its part, and those after it, to the
// caller's thread. Once its own parts are done the caller's thread calls watch() about every `every` until the
// other threads have ended (it returns at once when they end). Once a part has failed the others still run to
// their end (their writes may be into the caller's buffers); the first exception is rethrown here.
template <class Fn, class Watch>
void run_parts(std::size_t parts, Fn &&fn, Watch &&watch, std::chrono::milliseconds every) {
    std::exception_ptr failed;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;
    auto guarded = [&](std::size_t t) {
        try {
            fn(t);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!failed) failed = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::size_t started = 1;
    try {
        if (parts > 1) pool.reserve(parts - 1);
        for (; started < parts; ++started) {
            {
                std::lock_guard<std::mutex> hold(lock);
                ++running;
            }
            try {
                pool.emplace_back([&, started] {
                    guarded(started);
                    std::lock_guard<std::mutex> hold(lock);
                    --running;
                    ended.notify_all();
                });
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                --running;
                throw;
            }
        }
    } catch (...) {  // the parts from `started` on run here
    }
    if (parts > 0) guarded(0);
    for (std::size_t t = started; t < parts; ++t) guarded(t);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            if (ended.wait_for(hold, every, [&] { return running == 0; })) break;
        }
        watch();
    }
    for (auto &th : pool) th.join();
    if (failed) std::rethrow_exception(failed);
}

template <class Fn> void run_parts(std::size_t parts, Fn &&fn) {
    run_parts(parts, std::forward<Fn>(fn), [] {}, std::chrono::milliseconds(1000));
}

// Contiguous pieces of [0, n) of about equal cost, cost(i) >= 0 being the cost of item i: the bounds of up to
// `parts` pieces, from 0 to n, each piece holding at least one item.
template <class Cost> std::vector<std::size_t> even_pieces(std::size_t n, std::size_t parts, Cost &&cost) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += static_cast<double>(cost(i));
    std::vector<std::size_t> bounds{0};
    parts = std::max<std::size_t>(1, std::min(parts, n));
    double done = 0;
    for (std::size_t i = 0; i < n && bounds.size() < parts; ++i) {
        done += static_cast<double>(cost(i));
        if (done >= total * static_cast<double>(bounds.size()) / static_cast<double>(parts) && i + 1 < n)
            bounds.push_back(i + 1);
    }
    bounds.push_back(n);
    return bounds;
}

// How many workers for_each_task runs for k tasks on up to `threads` threads.
inline std::size_t task_workers(std::size_t k, unsigned threads) {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, threads), k));
}

// Run fn(i, w) for every i in [0, k) on up to `threads` threads (0 or 1: on the caller's thread); w < workers
// names the worker running the task, for scratch space it may reuse. Tasks must not share what they write; the
// caller sees every result once this returns. After a task has thrown, no new task starts, and the exception is
// rethrown on the caller's thread.
template <class Fn> void for_each_task(std::size_t k, unsigned threads, Fn &&fn) {
    std::atomic<std::size_t> next{0};
    run_parts(task_workers(k, threads), [&](std::size_t w) {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < k;) fn(i, w);
        } catch (...) {
            next.store(k);
            throw;
        }
    });
}

}  // namespace kernels
}  // namespace veltora
