// Native work on a few threads that Ctrl-C stops within milliseconds, however long each piece is.
#pragma once

#include <kit/kit.hpp>
#include <kernels/parallel.hpp>

#include <chrono>
#include <cstddef>
#include <exception>

namespace kit {

// Run fn(t, stopped) for every piece t in [0, parts) with the GIL released: piece 0 on the caller's thread, each
// other on a thread of its own. A piece calls stopped() every bounded amount of work (a millisecond or so) and
// returns at once when it is true. Python's signal handlers run on the caller's thread, about every 10 ms, while
// its piece works and while it waits for the others; the first error they raise (KeyboardInterrupt) stops every
// piece and is raised here once all have returned. Called with the GIL held.
template <class Fn> void interruptible_parts(std::size_t parts, Fn &&fn) {
    using Clock = std::chrono::steady_clock;
    constexpr auto every = std::chrono::milliseconds(10);
    veltora::kernels::StopFlag stop;
    PyThreadState *state = PyEval_SaveThread();
    const std::thread::id caller = std::this_thread::get_id();
    Clock::time_point next = Clock::now() + every;
    bool raised = false;
    auto check = [&] {  // on the caller's thread: the handlers need the GIL
        if (stop.requested()) return;
        PyEval_RestoreThread(state);
        raised = PyErr_CheckSignals() < 0;  // the error stays set until it is raised below
        state = PyEval_SaveThread();
        if (raised) stop.request();
        next = Clock::now() + every;
    };
    auto stopped = [&]() -> bool {
        if (std::this_thread::get_id() == caller && Clock::now() >= next) check();
        return stop.requested();
    };
    std::exception_ptr failed;
    try {
        veltora::kernels::run_parts(parts, [&](std::size_t t) { fn(t, stopped); }, check, every);
    } catch (...) {
        failed = std::current_exception();
    }
    PyEval_RestoreThread(state);
    if (raised) throw py::error_already_set();  // the interrupt wins over a piece's failure
    if (failed) std::rethrow_exception(failed);
}

}  // namespace kit
