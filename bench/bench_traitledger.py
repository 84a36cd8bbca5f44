"""Metadata of a very wide table: build time and name lookups.

Builds a 100,000-column metadata from two lists, then looks every column up once with `get_feature`.
The reference is a plain dictionary lookup of the same names in the same process; the budget for the
lookups is one second.
"""
import time

from veltora.data.traitledger import DataTraitledger
from veltora.utils.constants import CATEGORICAL, NUMERICAL

N_COLUMNS = 100_000


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    names = [f"x{i}" for i in range(N_COLUMNS)]
    types = [NUMERICAL if i % 3 else CATEGORICAL for i in range(N_COLUMNS)]

    t0 = time.perf_counter()
    meta = DataTraitledger(name="wide", feature_names=names, feature_types=types)
    build = time.perf_counter() - t0
    assert meta.target_feature_name == names[-1] and len(meta.all_feature_names) == N_COLUMNS

    get_feature = meta.get_feature
    lookup = best_of(lambda: [get_feature(n) for n in names])
    index = meta.features
    reference = best_of(lambda: [index[n] for n in names])
    listing = best_of(lambda: meta.feature_names)
    export = best_of(lambda: meta.to_dict(), repeat=1)

    print(f"columns                      {N_COLUMNS}")
    print(f"build (list road)            {build:.3f} s")
    print(f"{N_COLUMNS} get_feature calls   {lookup:.3f} s  ({lookup / 1.0:.1%} of the 1 s budget, "
          f"{lookup / reference:.1f}x a plain dict lookup)")
    print(f"feature_names                {listing:.3f} s")
    print(f"to_dict                      {export:.3f} s")


if __name__ == "__main__":
    main()
