"""Cost of calling a kit method with three keyword arguments, against a pure-Python method.

Both methods have the same signature and an empty body; the kit one also enforces its declared types.
Prints the ratio kit / Python (target: at most 1.5).
"""
import os
import timeit

# The test module imports scikit-learn; idle BLAS worker threads spinning beside the loop only add noise.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from veltora_tests.kitmod import Thing


class PyThing:
    def noop(self, a, b: int = 1, c: float = 0.5, d: str = None):
        pass


def best_pair(stmt, number=100_000, repeat=15):
    """Minimum time per call of each, measured alternately so that machine drift hits both alike."""
    kit_env, py_env = {"t": Thing()}, {"t": PyThing()}
    kit_t, py_t = timeit.Timer(stmt, globals=kit_env), timeit.Timer(stmt, globals=py_env)
    kit_best = py_best = float("inf")
    for _ in range(repeat):
        kit_best = min(kit_best, kit_t.timeit(number))
        py_best = min(py_best, py_t.timeit(number))
    return kit_best / number * 1e9, py_best / number * 1e9


cases = {
    "three keywords": "t.noop(1, b=2, c=3.0, d='x')",
    "positional": "t.noop(1, 2, 3.0, 'x')",
    "defaults only": "t.noop(1)",
}
print(f"{'call':<16}{'kit ns':>9}{'python ns':>11}{'ratio':>8}")
for label, stmt in cases.items():
    kit_ns, py_ns = best_pair(stmt)
    print(f"{label:<16}{kit_ns:9.1f}{py_ns:11.1f}{kit_ns / py_ns:8.2f}")
