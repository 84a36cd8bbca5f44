// Independent tasks 0..k-1 spread over a few threads, each task taken by the next free thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace veltora {
namespace kernels {

// How many workers for_each_task runs for k tasks on up to `threads` threads.
inline std::size_t task_workers(std::size_t k, unsigned threads) {
    return std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, threads), k));
}

// Run fn(i, w) for every i in [0, k) on up to `threads` threads (0 or 1: on the caller's thread); w < workers
// names the worker running the task, for scratch space it may reuse. Tasks must not share what they write; the
// caller sees every result once this returns.
template <class Fn> void for_each_task(std::size_t k, unsigned threads, Fn &&fn) {
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t w) {
        for (std::size_t i; (i = next.fetch_add(1)) < k;) fn(i, w);
    };
    const std::size_t used = task_workers(k, threads);
    if (used <= 1) {
        work(0);
        return;
    }
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < used; ++t) pool.emplace_back(work, t);
    for (auto &th : pool) th.join();
}

}  // namespace kernels
}  // namespace veltora
