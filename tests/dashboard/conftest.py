"""One store for the experiment tests: creating it registers the demo data sets, which takes seconds."""
import os

import pytest


@pytest.fixture(scope="package")
def home(tmp_path_factory):
    path = tmp_path_factory.mktemp("experiment-home")
    saved = os.environ["VELTORA_HOME"]
    os.environ["VELTORA_HOME"] = str(path)
    yield path
    os.environ["VELTORA_HOME"] = saved


@pytest.fixture
def exp(home, request):
    """A fresh experiment named after the test."""
    from veltora.dashboard.experiment import Experiment

    return Experiment(name="exp-" + request.node.name.replace("[", "-").replace("]", ""))


@pytest.fixture
def client(home):
    from mlflow.tracking import MlflowClient
    from veltora.utils.mlflow import get_mlflow_config

    return MlflowClient(tracking_uri=get_mlflow_config()[1])


@pytest.fixture
def record(client):
    """The record (tags) of an experiment as the store holds it."""
    return lambda exp: dict(client.get_experiment(exp.experiment_id).tags)
