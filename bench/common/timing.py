"""Side-by-side timing shared by the benchmarks.

Every route is warmed up first, then the routes run interleaved (the order rotates each round, so neither
always runs first on fresh memory or a cooled cache), several rounds each. Wall and CPU time are kept per run;
CPU time counts every thread of the process, so a multithreaded kernel shows what it costs as well as how
long it takes.
"""
import gc
import statistics
import time


def compare(routes, repeats=7, warmup=1):
    """Time each route of ``routes`` (name -> function of no argument). Returns name -> dict with the wall and
    CPU seconds of every run and the last output."""
    names = list(routes)
    out = {n: {"wall": [], "cpu": [], "output": None} for n in names}
    for _ in range(warmup):
        for n in names:
            out[n]["output"] = routes[n]()
    for r in range(repeats):
        order = names[r % len(names):] + names[:r % len(names)]
        for n in order:
            gc.collect()
            w, c = time.perf_counter(), time.process_time()
            result = routes[n]()
            c, w = time.process_time() - c, time.perf_counter() - w
            out[n]["wall"].append(w)
            out[n]["cpu"].append(c)
            out[n]["output"] = result
            del result
    return out


def report(results, reference, title=""):
    """Print min and median wall and CPU time of each route, and its ratio against ``reference`` (reference
    time / route time: above 1 means the route is faster). Returns the wall-time ratios by median."""
    if title:
        print(title)
    ref = results[reference]
    print(f"  {'route (times in ms)':<52}{'wall min':>11}{'median':>11}{'cpu min':>11}{'median':>11}"
          f"{'x (wall med)':>14}{'x (cpu med)':>13}")
    ratios = {}
    for name, r in results.items():
        wm, wmed = min(r["wall"]), statistics.median(r["wall"])
        cm, cmed = min(r["cpu"]), statistics.median(r["cpu"])
        rw = statistics.median(ref["wall"]) / wmed
        rc = statistics.median(ref["cpu"]) / cmed if cmed > 0 else float("inf")
        ratios[name] = rw
        print(f"  {name:<52}{wm * 1e3:11.3f}{wmed * 1e3:11.3f}{cm * 1e3:11.3f}{cmed * 1e3:11.3f}{rw:14.2f}{rc:13.2f}")
    return ratios


def interleaved(routes, repeats):
    """Wall seconds of each route (name -> function of no argument): one warm-up each, then ``repeats`` rounds
    in a fixed order. Returns name -> list of seconds."""
    for fn in routes.values():
        fn()
    times = {name: [] for name in routes}
    for _ in range(repeats):
        for name, fn in routes.items():
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    return times


def show(times, reference, unit="s"):
    """Print min and median of each route's times and the ratio of its median to the reference's."""
    scale = 1e3 if unit == "ms" else 1.0
    ref = statistics.median(times[reference])
    for name, t in times.items():
        print(f"  {name:<34} min {min(t) * scale:8.2f} {unit}   median {statistics.median(t) * scale:8.2f} {unit}"
              f"   ratio to {reference}: {statistics.median(t) / ref:5.2f}")


class CallClock:
    """Seconds spent inside wrapped calls (library fits, predictions). Nested wrapped calls, such as a
    fit_transform that calls fit, count once, at the outermost call."""

    def __init__(self):
        self.seconds = 0.0
        self.depth = 0

    def wrap(self, fn):
        import functools

        @functools.wraps(fn)
        def wrapper(*args, **kwargs):
            self.depth += 1
            t0 = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.depth -= 1
                if self.depth == 0:
                    self.seconds += time.perf_counter() - t0
        return wrapper
