"""Registering a result whose table has 1,000,000 rows, and creating the local store, measured in one process.

1. Store creation: the first Quillbook on a fresh VELTORA_HOME (the MLflow store and the fact sheet's
   experiment are made), wall and CPU time; then a second fact sheet on the same store.
2. Quillbook.register of a result with a 1,000,000-row table (four numeric columns and a text one), against
   what a user would do to keep the same table: DataFrame.to_parquet of it, and json.dumps of its column form.
   Interleaved repeats; min and median wall and CPU time; ratio by CPU against to_parquet.
The 1,000,000-row routes are slow: two repeats each unless --repeats says otherwise.

    python bench/bench_register.py [--rows N] [--repeats N]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HOME = tempfile.mkdtemp(prefix="veltora-bench-home-")
os.environ["VELTORA_HOME"] = HOME
import veltora  # noqa: E402,F401

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
from timing import compare, report  # noqa: E402


def timed(fn):
    w, c = time.perf_counter(), time.process_time()
    out = fn()
    return out, time.perf_counter() - w, time.process_time() - c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeats", type=int, default=2)
    args = ap.parse_args()
    print(f"(machine load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    try:
        from veltora.factsheet.quillbook import Quillbook
        from veltora.utils.results import ValidationResult

        sheet, wall, cpu = timed(lambda: Quillbook(name="bench-register"))
        print(f"store creation (first fact sheet on a fresh home): wall {wall:.2f} s, cpu {cpu:.2f} s (target: under 3 s)")
        _, wall, cpu = timed(lambda: Quillbook(name="bench-register-2"))
        print(f"a second fact sheet on the same store: wall {wall:.2f} s, cpu {cpu:.2f} s")

        rng = np.random.default_rng(0)
        n = args.rows
        table = pd.DataFrame({"score": rng.random(n), "low": rng.random(n), "high": rng.random(n),
                              "count": rng.integers(0, 100, n), "group": np.where(rng.random(n) > 0.5, "a", "b")})
        res = ValidationResult("diagnose_accuracy_table", data="bench", model="XGB", inputs={}, value={"n": n},
                               table=table, options={})
        out = tempfile.mkdtemp(prefix="veltora-bench-parquet-")
        counter = iter(range(10**6))
        routes = {
            "Quillbook.register": lambda: sheet.register(f"r{next(counter)}", res),
            "DataFrame.to_parquet": lambda: table.to_parquet(os.path.join(out, "t.parquet")),
            "json.dumps of the column form": lambda: json.dumps({c: table[c].tolist() for c in table.columns}),
        }
        results = compare(routes, repeats=args.repeats, warmup=1)
        report(results, "DataFrame.to_parquet", f"register of a {n:,}-row table (5 columns):")
        shutil.rmtree(out, ignore_errors=True)
    finally:
        shutil.rmtree(HOME, ignore_errors=True)


if __name__ == "__main__":
    main()
