import numpy as np
import pandas as pd
import pytest

from veltora.data.base import DataSetBase
from veltora.data.feature_selection.base import FeatureSelectCORR, FeatureSelection, FeatureSelectRCIT


@pytest.fixture(scope="module")
def ds():
    rng = np.random.default_rng(1)
    n = 600
    x1, x2, x3 = rng.normal(size=(3, n))
    frame = pd.DataFrame({"x1": x1, "x2": x2, "kind": rng.choice(["u", "v"], n), "x3": x3,
                          "y": (x1 + 0.3 * x3 + 0.1 * rng.normal(size=n) > 0).astype(int)})
    data = DataSetBase()
    data.load_dataframe(frame)
    return data


def test_correlation(ds):
    result = FeatureSelection(ds).feature_select_corr(threshold=0.2)
    X, y, _ = ds.get_X_y_data(dataset="train")
    expected = np.corrcoef(X[:, 0].astype(float), y)[0, 1]
    assert result.value["correlation"]["x1"] == pytest.approx(expected)
    assert result.value["selected"] == ["x1", "x3"]
    assert result.table["Feature"].tolist()[:2] == ["x1", "x3"]
    assert result.key == "feature_select_corr" and result.inputs["threshold"] == 0.2


def test_documented_class_runs_the_helper(ds):
    assert FeatureSelectCORR(ds).run(threshold=0.5).value["selected"] == ["x1"]


def test_permutation_importance(ds):
    result = FeatureSelection(ds).feature_select_xgbpfi(n_repeats=3)
    assert result.table["Feature"].iloc[0] == "x1"
    assert "x1" in result.value["selected"] and "x2" not in result.value["selected"]
    assert result.table["Share"].sum() == pytest.approx(1.0)


def test_rcit_is_not_available(ds):
    with pytest.raises(NotImplementedError, match="RCIT"):
        FeatureSelection(ds).feature_select_rcit()
    with pytest.raises(NotImplementedError, match="RCIT"):
        FeatureSelectRCIT(ds).run()


def test_needs_a_known_split(ds):
    with pytest.raises(ValueError, match="Unknown data split 'x'"):
        FeatureSelection(ds).feature_select_corr(dataset="x")
