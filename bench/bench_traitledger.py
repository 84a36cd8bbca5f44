"""Metadata of a very wide table: build time and name lookups.

Builds a 100,000-column metadata from two lists (against building the same records' dictionary in plain
Python), then looks every column up once with `get_feature` (against a plain dictionary lookup of the same
names). Routes are warmed up and interleaved; min and median of the repeats are printed. The budget for the
lookups is one second.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import compare, report  # noqa: E402

from veltora.data.traitledger import DataTraitledger  # noqa: E402
from veltora.utils.constants import CATEGORICAL, NUMERICAL  # noqa: E402

N_COLUMNS = 100_000


def main():
    names = [f"x{i}" for i in range(N_COLUMNS)]
    types = [NUMERICAL if i % 3 else CATEGORICAL for i in range(N_COLUMNS)]
    meta = DataTraitledger(name="wide", feature_names=names, feature_types=types)
    assert meta.target_feature_name == names[-1] and len(meta.all_feature_names) == N_COLUMNS

    build = compare({
        "DataTraitledger(feature_names, feature_types)": lambda: DataTraitledger(name="wide", feature_names=names,
                                                                                 feature_types=types),
        "plain dict of per-column dicts": lambda: {n: {"id": i, "name": n, "type": t, "active": True}
                                                   for i, (n, t) in enumerate(zip(names, types))},
    }, repeats=5)
    report(build, "plain dict of per-column dicts", f"build of {N_COLUMNS:,} columns:")

    get_feature, index = meta.get_feature, meta.features
    lookups = compare({
        "get_feature of every column": lambda: [get_feature(n) for n in names],
        "plain dict lookup of every column": lambda: [index[n] for n in names],
    }, repeats=7)
    report(lookups, "plain dict lookup of every column", f"{N_COLUMNS:,} lookups:")
    median = statistics.median(lookups["get_feature of every column"]["wall"])
    print(f"get_feature of every column: {median:.3f} s median = {median:.1%} of the 1 s budget")

    others = compare({"feature_names": lambda: meta.feature_names, "to_dict": lambda: meta.to_dict()}, repeats=3)
    report(others, "feature_names", "listing and export:")


if __name__ == "__main__":
    main()
