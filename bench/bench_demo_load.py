"""The demo's steps (examples/demo.py, run as a user runs it) on a loaded machine, with the wait policy of idle
model threads the package sets (passive) and, with --library-default, with the libraries' own default
(threads spin between parallel regions).

The load is one busy process per core, started by this script and stopped before it ends; --quiet runs
without it. Each route runs the whole demo in a fresh interpreter; its wall time and its CPU time (user +
system, all threads) are printed, min and median over the interleaved repeats, and the ratio by CPU against
the package's setting. The library default is slow under load (minutes per run): it runs once unless
--repeats says otherwise.

    python bench/bench_demo_load.py [--quiet] [--library-default] [--repeats N]
"""
import argparse
import multiprocessing
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "demo.py")


def busy(stop):
    while not stop.is_set():
        for _ in range(100_000):
            pass


class Load:
    """One busy process per core while inside the block."""

    def __init__(self, active):
        self.active, self.procs, self.stop = active, [], multiprocessing.Event()

    def __enter__(self):
        if self.active:
            self.procs = [multiprocessing.Process(target=busy, args=(self.stop,), daemon=True)
                          for _ in range(os.cpu_count() or 1)]
            for p in self.procs:
                p.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for p in self.procs:
            p.join(timeout=5)
            if p.is_alive():
                p.terminate()
                p.join()


def run_demo(policy):
    """Wall and CPU seconds of one demo run; policy None leaves the environment to the package."""
    env = {k: v for k, v in os.environ.items() if k != "OMP_WAIT_POLICY"}
    if policy is not None:
        env["OMP_WAIT_POLICY"] = policy  # "" is not a policy: the runtime keeps its default (and says so)
    with tempfile.TemporaryDirectory(prefix="veltora-demo-") as out:
        env["VELTORA_DEMO_OUT"] = out
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        done = subprocess.run([sys.executable, DEMO], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode:
        raise SystemExit("the demo failed:\n" + done.stderr)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quiet", action="store_true", help="no load generator")
    ap.add_argument("--library-default", action="store_true", help="also run with the libraries' default policy")
    ap.add_argument("--repeats", type=int, default=2)
    args = ap.parse_args()
    routes = {"package setting (passive unless set)": None}
    if args.library_default:
        routes["library default (spinning)"] = ""
    times = {name: [] for name in routes}
    with Load(not args.quiet):
        for r in range(args.repeats):
            names = list(routes)
            for name in names[r % len(names):] + names[:r % len(names)]:
                if routes[name] == "" and times[name] and times[name][0][0] > 120:
                    continue  # one run of the slow route is enough to read its cost
                times[name].append(run_demo(routes[name]))
    load = "quiet (no load generator)" if args.quiet else f"under load ({os.cpu_count()} busy processes)"
    print(f"examples/demo.py {load}; load average at the end: {os.getloadavg()[0]:.1f}")
    ref = statistics.median(c for _, c in times["package setting (passive unless set)"])
    print(f"  {'route':<40}{'runs':>5}{'wall min':>10}{'median':>9}{'cpu min':>10}{'median':>9}{'cpu x':>8}")
    for name, t in times.items():
        walls, cpus = [w for w, _ in t], [c for _, c in t]
        print(f"  {name:<40}{len(t):>5}{min(walls):10.1f}{statistics.median(walls):9.1f}{min(cpus):10.1f}"
              f"{statistics.median(cpus):9.1f}{statistics.median(cpus) / ref:8.2f}")
    print("  (seconds; cpu x = the route's CPU time over the package setting's)")


if __name__ == "__main__":
    main()
