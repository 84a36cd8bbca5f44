"""Experiment: reopening an experiment, and exporting the report of 200 registered results.

Reopening: Experiment(name) of an existing experiment (no raw data set bound) against the bare MLflow calls it
makes, in the same order, on the same store: the set-up (tracking URI, client, the refused creation, the lookup,
the refused restore, the activation), the fact sheet's own set-up, the record read, and the demo data sets'
registry listing (a new data set's client and its first request, the registry lookup, the run search). The two
routes run interleaved; the ratio is Experiment / bare calls (at most 3 is the target).

Export: export_report of 200 registered results, with the time spent inside the fact sheet's
load_registered_test measured in the same run; the rest (the listing, the rows, the page, the file) is the
export's own share (under 10% is the target).

The machine may be shared: the figures are min and median of interleaved repeats, wall and CPU time.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
from timing import CallClock, compare, report  # noqa: E402

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

import mlflow  # noqa: E402
from mlflow.exceptions import MlflowException  # noqa: E402
from mlflow.tracking import MlflowClient  # noqa: E402

from veltora.dashboard.experiment import Experiment  # noqa: E402
from veltora.utils.constants import VELTORA_DATASET_TAG, VELTORA_TEST_TAG  # noqa: E402
from veltora.utils.mlflow import get_mlflow_config  # noqa: E402
from veltora.utils.results import ValidationResult  # noqa: E402

NAME, RESULTS, REPEATS = "bench-experiment", 200, 9


def bare_reopen():
    _, uri, _ = get_mlflow_config()
    # The experiment's set-up.
    mlflow.set_tracking_uri(uri)
    client = MlflowClient()
    try:
        mlflow.create_experiment(NAME, tags={"md_datasets": "{}", "raw_dataset": "", "models": "{}"})
    except MlflowException:
        pass
    exp_id = mlflow.get_experiment_by_name(NAME).experiment_id
    try:
        client.restore_experiment(exp_id)
    except MlflowException:
        mlflow.set_experiment(NAME)
    # The fact sheet's set-up on the same experiment.
    mlflow.set_tracking_uri(uri)
    MlflowClient()
    try:
        mlflow.create_experiment(NAME, tags={"type": VELTORA_TEST_TAG, "register_purpose": "True"})
    except MlflowException:
        pass
    mlflow.get_experiment_by_name(NAME)
    mlflow.set_experiment(NAME)
    mlflow.get_experiment_by_name(NAME)
    # The record, then the demo data sets' registry listing.
    client.get_experiment(exp_id).tags
    registry_client = MlflowClient(tracking_uri=uri)
    registry_client.search_experiments(max_results=1)
    registry = registry_client.get_experiment_by_name(VELTORA_DATASET_TAG)
    registry_client.search_runs([registry.experiment_id], filter_string="attributes.status = 'FINISHED'",
                                max_results=50000, order_by=["attributes.start_time ASC"])


def main():
    print(__doc__.strip().splitlines()[0])
    t = time.perf_counter()
    exp = Experiment(name=NAME)
    print(f"  store and experiment created, demo data sets registered: {time.perf_counter() - t:.1f} s")

    results = compare({"Experiment(name) reopening": lambda: Experiment(name=NAME),
                       "bare MLflow calls it makes": bare_reopen}, repeats=REPEATS)
    ratios = report(results, "bare MLflow calls it makes", "Reopening an experiment")
    slower = 1 / ratios["Experiment(name) reopening"]
    cpu = statistics.median(results["Experiment(name) reopening"]["cpu"]) / statistics.median(
        results["bare MLflow calls it makes"]["cpu"])
    print(f"  Experiment / bare calls: {slower:.2f}x wall, {cpu:.2f}x CPU (median; target at most 3x)")

    chart = {"chart_id": "bars", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
             "series": [{"type": "bar", "data": [1, 2]}]}
    import pandas as pd
    table = pd.DataFrame({"metric": ["AUC", "ACC"], "train": [0.81234567, 0.7], "test": [0.79, float("nan")]})
    t = time.perf_counter()
    for i in range(RESULTS):
        exp.register_factsheet(f"result-{i:03d}", ValidationResult("diagnose_accuracy_table", data="Demo", model="m",
                                                                   inputs={"i": i}, table=table,
                                                                   options={"a": chart, "b": chart}))
    print(f"  {RESULTS} results registered: {time.perf_counter() - t:.1f} s")

    clock = CallClock()
    inner = exp.fs.load_registered_test
    exp.fs.load_registered_test = clock.wrap(inner)
    path = os.path.join(tempfile.mkdtemp(prefix="veltora-report-"), "report.html")
    shares, walls, cpus = [], [], []
    for _ in range(3):
        clock.seconds = 0.0
        w, c = time.perf_counter(), time.process_time()
        exp.export_report(path)
        w, c = time.perf_counter() - w, time.process_time() - c
        walls.append(w)
        cpus.append(c)
        shares.append((w - clock.seconds) / w)
    print(f"Exporting the report of {RESULTS} results ({os.path.getsize(path) / 1e6:.1f} MB)")
    print(f"  wall min {min(walls):.2f} s, median {statistics.median(walls):.2f} s; "
          f"CPU min {min(cpus):.2f} s, median {statistics.median(cpus):.2f} s")
    print(f"  share outside load_registered_test: min {min(shares):.1%}, median {statistics.median(shares):.1%} "
          f"(target under 10%)")


if __name__ == "__main__":
    main()
