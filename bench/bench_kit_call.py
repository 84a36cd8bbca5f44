"""Cost of calling a kit method with three keyword arguments, against a pure-Python method.

Both methods have the same signature and an empty body; the kit one also enforces its declared types.
Prints the ratio kit / Python (target: at most 1.5), from the min and the median of interleaved repeats.
"""
import os
import statistics
import timeit

# The test module imports scikit-learn; idle BLAS worker threads spinning beside the loop only add noise.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from veltora_tests.kitmod import Thing


class PyThing:
    def noop(self, a, b: int = 1, c: float = 0.5, d: str = None):
        pass


def timed_pair(stmt, number=100_000, repeat=15):
    """Times per call of each (ns), measured alternately so that machine drift hits both alike, after a warm-up."""
    kit_env, py_env = {"t": Thing()}, {"t": PyThing()}
    kit_t, py_t = timeit.Timer(stmt, globals=kit_env), timeit.Timer(stmt, globals=py_env)
    kit_t.timeit(number)
    py_t.timeit(number)
    kit_times, py_times = [], []
    for r in range(repeat):
        first, second = (kit_t, py_t) if r % 2 == 0 else (py_t, kit_t)
        a, b = first.timeit(number), second.timeit(number)
        k, p = (a, b) if r % 2 == 0 else (b, a)
        kit_times.append(k / number * 1e9)
        py_times.append(p / number * 1e9)
    return kit_times, py_times


cases = {
    "three keywords": "t.noop(1, b=2, c=3.0, d='x')",
    "positional": "t.noop(1, 2, 3.0, 'x')",
    "defaults only": "t.noop(1)",
}
print(f"{'call':<16}{'kit ns min':>11}{'median':>8}{'python ns min':>15}{'median':>8}{'ratio min':>11}{'median':>8}")
for label, stmt in cases.items():
    kit_ns, py_ns = timed_pair(stmt)
    km, kmed, pm, pmed = min(kit_ns), statistics.median(kit_ns), min(py_ns), statistics.median(py_ns)
    print(f"{label:<16}{km:11.1f}{kmed:8.1f}{pm:15.1f}{pmed:8.1f}{km / pm:11.2f}{kmed / pmed:8.2f}")
