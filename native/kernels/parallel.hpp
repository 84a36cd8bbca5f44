// Work spread over a few threads. An exception thrown by the work on any thread (std::bad_alloc above all) is
// carried back and rethrown on the caller's thread once every thread has ended, where the kit turns it into the
// Python error (MemoryError): thrown out of a thread's own function it would end the process (std::terminate).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace veltora {
namespace kernels {

// Run fn(t) for every t in [0, parts): part 0 on the caller's thread, each other part on a thread of its own.
// A thread that cannot be started (no memory, no thread to spare) leaves its part, and those after it, to the
// caller's thread. Once a part has failed the others still run to their end (their writes may be into the caller's
// buffers); the first exception is rethrown here.
template <class Fn> void run_parts(std::size_t parts, Fn &&fn) {
    std::exception_ptr failed;
    std::mutex failed_lock;
    auto guarded = [&](std::size_t t) {
        try {
            fn(t);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failed_lock);
            if (!failed) failed = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::size_t started = 1;
    try {
        if (parts > 1) pool.reserve(parts - 1);
        for (; started < parts; ++started) pool.emplace_back(guarded, started);
    } catch (...) {  // the parts from `started` on run here
    }
    if (parts > 0) guarded(0);
    for (std::size_t t = started; t < parts; ++t) guarded(t);
    for (auto &th : pool) th.join();
    if (failed) std::rethrow_exception(failed);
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
