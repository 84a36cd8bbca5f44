"""The dashboard panels on a real experiment: what each view shows, and that every view draws on a page like a
notebook's. The exploration charts come from the data set's own methods; here they are stand-ins that record how
they were called."""
import pytest

from veltora.dashboard import panels
from veltora.utils.results import ValidationResult

BARS = {"chart_id": "bars", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
        "series": [{"type": "bar", "data": [1, 2]}]}
HEAT = {"chart_id": "heat", "xAxis": {"type": "category", "data": ["a", "b"]},
        "yAxis": {"type": "category", "data": ["a", "b"]}, "visualMap": {"min": 0, "max": 1},
        "series": [{"type": "heatmap", "data": [[0, 0, 1.0], [0, 1, 0.2], [1, 0, 0.2], [1, 1, 1.0]]}]}
CLOUD = {"chart_id": "cloud", "grid3D": {}, "xAxis3D": {"type": "value"}, "yAxis3D": {"type": "value"},
         "zAxis3D": {"type": "value"}, "series": [{"type": "scatter3D", "data": [[0, 1, 2], [1, 2, 3], [2, 0, 1]]}]}

RESULTS = {"acc": "diagnose_accuracy_table", "pfi": "explain_pfi", "slice": "diagnose_cohortgap",
           "fair": "compare_fairness"}

# panel class -> (block marker in its view, registered results it shows)
PANELS = {
    "DataSummaryPanel": ("Mortgage", []), "DataProcessingPanel": ("Mortgage", []),
    "EDA2DPanel": ("veltora-chart", []), "Scatter3DPanel": ("veltora-chart", []),
    "EDAMultivariatePanel": ("veltora-chart", []),
    "ModelComparePanel": ("<td>m:2</td>", []), "ModelZooPanel": ("<td>m:2</td>", []),
    "ModelTunePanel": ("<td>m:2</td>", []), "ModelLeaderboardPanel": ("<td>m:2</td>", []),
    "ModelTestPanel": ("veltora-test", ["acc"]), "ExplainabilityPanel": ("veltora-test", ["pfi"]),
    "WeaknessSlicingPanel": ("veltora-test", ["slice"]), "FairnessPanel": ("veltora-test", ["fair"]),
}


@pytest.fixture(scope="module")
def bound(home):
    """An experiment with the credit demo bound, processed data sets, models and one result of each kind."""
    from veltora.dashboard.experiment import Experiment

    exp = Experiment(name="panels-bound")
    exp.data_load("Demo-SimuCredit")
    exp.mlflow_client.set_experiment_tag(exp.experiment_id, "md_datasets", "{},p1,")
    exp.mlflow_client.set_experiment_tag(exp.experiment_id, "models", "{},dataset:m1,d2:m:2")
    for name, key in RESULTS.items():
        exp.register_factsheet(name, ValidationResult(key, data="Demo-SimuCredit", model="m1", options=BARS))
    return exp


@pytest.fixture
def explored(bound, monkeypatch):
    """Stand-ins for the data set's exploration methods; returns the calls they received."""
    calls = []

    def stand_in(method, option):
        def run(**kwargs):
            calls.append((method, kwargs))
            return ValidationResult(method, data=bound.ds.name, options=option)
        return run

    for method, option in (("spanprobe", BARS), ("cubeprobe", CLOUD), ("kinprobe", HEAT)):
        monkeypatch.setattr(bound.ds, method, stand_in(method, option))
    return calls


def test_thirteen_panels_on_one_base():
    assert set(PANELS) == {n for n in dir(panels) if n.endswith("Panel")}
    assert all(issubclass(getattr(panels, n), panels.PanelBase) for n in PANELS)


@pytest.mark.parametrize("cls", sorted(PANELS))
def test_each_view_shows_its_block(bound, explored, cls):
    marker, shown = PANELS[cls]
    view = getattr(panels, cls)(experiment=bound, data_select_disable=False).show_panel()
    html = view._repr_html_()
    assert marker in html and html.count("class=\"veltora-panel\"") == 1
    for name in RESULTS:
        assert (f"<h3>{name}</h3>" in html) == (name in shown)
    text = repr(view)
    assert text.startswith(view.title + " of experiment 'panels-bound': data sets Demo-SimuCredit, p1;")
    assert len(text) < 200


def test_exploration_views_use_the_data_set_on_at_most_1000_rows(bound, explored):
    for cls in ("EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel"):
        getattr(panels, cls)(experiment=bound).show_panel()
    first, second, third = bound.ds.feature_names[:3]  # all numerical
    assert explored == [
        ("spanprobe", {"feature": first, "sample_size": 1000}),
        ("cubeprobe", {"feature_x": first, "feature_y": second, "feature_z": third, "sample_size": 1000}),
        ("kinprobe", {"sample_size": 1000}),
    ]


@pytest.mark.parametrize("disable, offered", [(True, ["Demo-SimuCredit"]), (False, ["Demo-SimuCredit", "p1"])])
def test_data_sets_offered(bound, explored, disable, offered):
    view = panels.ModelZooPanel(experiment=bound, data_select_disable=disable).show_panel()
    assert view.datasets == offered
    assert "Data sets: " + ", ".join(offered) in view._repr_html_()


def test_with_no_data_set_bound_a_panel_says_so(exp):
    for cls in ("DataSummaryPanel", "EDA2DPanel", "ModelZooPanel"):
        view = getattr(panels, cls)(experiment=exp, data_select_disable=True).show_panel()
        assert "No data set is bound" in view._repr_html_() and "veltora-chart" not in view._repr_html_()
        assert "data sets none bound" in repr(view)


# A notebook page loads RequireJS: scripts that see an AMD `define` register with it instead of setting globals.
AMD = "<script>window.define = function () {}; window.define.amd = {}; window.require = function () {};</script>\n"


def test_every_view_draws_on_a_notebook_like_page_and_only_the_first_shown_carries_the_scripts(bound, explored, browser,
                                                                                              monkeypatch):
    from veltora.plotvane.render.frontend import pageskel

    monkeypatch.setattr(pageskel, "loaded", False)
    views = [getattr(panels, cls)(experiment=bound, data_select_disable=True).show_panel() for cls in sorted(PANELS)]
    assert pageskel.loaded is False  # built, not shown yet
    pages = [v._repr_html_() for v in views]  # shown one after another, as a notebook's outputs
    script = pageskel.get_trusted_html_for_vulcanized_js()[1][0][:300]
    carrying = [v.title for v, p in zip(views, pages) if script in p]
    first_with_charts = next(v.title for v in views if v.charts)
    assert carrying == [first_with_charts]
    assert [v.charts for v in views].count(0) == len(views) - 7  # three exploration views, four result views
    probe = browser.run_page(AMD + "\n".join(pages), scripts=False)
    assert probe["errors"] == [] and probe["drawn_all"] == ["true"] * 7


def test_exploration_views_draw_the_data_sets_own_charts(bound, browser, monkeypatch):
    from veltora.plotvane.render.frontend import pageskel

    monkeypatch.setattr(pageskel, "loaded", False)
    views = [getattr(panels, cls)(experiment=bound).show_panel()
             for cls in ("EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel")]
    assert [repr(v).endswith("; 1 chart") for v in views] == [True] * 3
    probe = browser.run_page(AMD + "\n".join(v._repr_html_() for v in views), scripts=False)
    assert probe["errors"] == [] and probe["drawn_all"] == ["true"] * 3


def test_a_result_whose_options_are_no_chart_leaves_the_rest_of_the_test_panel(bound, explored):
    bound.register_factsheet("odd", ValidationResult("diagnose_accuracy_table", options={"n": 5}))
    try:
        view = panels.ModelTestPanel(experiment=bound).show_panel()
        html = view._repr_html_()
        assert "<h3>odd</h3>" in html and "<h3>acc</h3>" in html and view.charts == 1
    finally:
        bound.delete_factsheet("odd", bound.list_factsheet().set_index("Name").loc["odd", "Id"])
