// The dashboard panels of an experiment: thirteen classes on one small base, each one row of the table below.
// A panel is built with the experiment and `data_select_disable`; `show_panel()` returns a view that a notebook
// draws (`_repr_html_`, static HTML with its charts; no widgets, no server) and whose text form is a short
// summary. The view shows the panel's title, the experiment, the data sets the panel may use and one block:
//
//   summary     the bound data set's summary table
//   spanprobe   one feature's chart, cubeprobe three features in 3-D, kinprobe the correlation heat map
//               (through the data set's own methods, on at most 1,000 rows)
//   models      the experiment's registered models
//   results     the registered results of one kind, drawn by the report panel
#include <kit/kit.hpp>

#include "pagekit.hpp"
#include "../utils/storekit.hpp"

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

struct Panel {
    const char *cls;
    const char *title;
    const char *block;
    const char *results;  // the kind of registered results shown (block "results"), else nullptr
};

const std::vector<Panel> &panels() {
    static const std::vector<Panel> all = {
        {"DataProcessingPanel", "Data processing", "summary", nullptr},
        {"DataSummaryPanel", "Data summary", "summary", nullptr},
        {"EDA2DPanel", "Exploration: one feature", "spanprobe", nullptr},
        {"Scatter3DPanel", "Exploration: three features in 3-D", "cubeprobe", nullptr},
        {"EDAMultivariatePanel", "Exploration: correlation of the features", "kinprobe", nullptr},
        {"ModelComparePanel", "Model comparison", "models", nullptr},
        {"ModelZooPanel", "Model zoo", "models", nullptr},
        {"ModelTestPanel", "Model tests", "results", "test"},
        {"ExplainabilityPanel", "Explainability", "results", "explainability"},
        {"FairnessPanel", "Fairness", "results", "fairness"},
        {"ModelLeaderboardPanel", "Model leaderboard", "models", nullptr},
        {"WeaknessSlicingPanel", "Weakness slicing", "results", "weakness"},
        {"ModelTunePanel", "Model tuning", "models", nullptr},
    };
    return all;
}

// The kind of a registered result by its test key: the first rule with a matching part wins.
struct KindRule {
    const char *kind;
    std::vector<const char *> parts;
};
const std::vector<KindRule> &kind_rules() {
    static const std::vector<KindRule> all = {
        {"fairness", {"fairness", "cohortequity", "evenbucket", "evencutoff"}},
        {"weakness", {"cohort"}},
        {"explainability", {"explain_", "interpret_"}},
        {"test", {"diagnose_", "compare_"}},
    };
    return all;
}

std::string kind_of(const std::string &key) {
    for (auto &rule : kind_rules())
        for (const char *part : rule.parts)
            if (key.find(part) != std::string::npos) return rule.kind;
    return "";
}

const char *const kSampleRows = "1000";
const char *const kUnbound = "No data set is bound to this experiment: bind one with data_load().";

std::vector<std::string> entries(py::handle tags, const char *key) {
    std::vector<std::string> out;
    py::dict t = py::reinterpret_borrow<py::dict>(tags);
    if (!t.contains(key)) return out;
    std::string value = kit::text(t[key]), piece;
    for (size_t start = 0;; ) {
        size_t at = value.find(',', start);
        piece = value.substr(start, at == std::string::npos ? std::string::npos : at - start);
        bool seen = false;
        for (auto &e : out) seen = seen || e == piece;
        if (!piece.empty() && piece != "{}" && !seen) out.push_back(piece);
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

std::string paragraph(const std::string &text) { return "<p>" + pagekit::escape(text) + "</p>\n"; }

// The charts of an exploration result (one chart, or a dictionary of named charts).
std::string result_charts(py::handle result, pagekit::Charts &charts, const char *height) {
    py::object options = kit::attr(result, "options");
    std::string out;
    if (PyDict_Check(options.ptr())) {
        py::dict o = py::reinterpret_borrow<py::dict>(options);
        if (o.contains("chart_id")) return charts.add(o, "600", height);
        for (auto item : o)
            if (PyDict_Check(item.second.ptr())) out += charts.add(item.second, "600", height);
    }
    return out.empty() ? paragraph("The exploration drew no chart.") : out;
}

// Numerical active features first, then the other active features.
std::vector<py::object> chart_features(py::handle ds) {
    py::list active = kit::attr(ds, "feature_names");
    py::list all = kit::attr(ds, "all_feature_names");
    py::list types = kit::attr(ds, "all_feature_types");
    std::vector<py::object> numerical, other;
    for (py::handle f : active) {
        bool is_num = false;
        for (size_t j = 0; j < py::len(all) && j < py::len(types); ++j)
            if (kit::eq(all[j], f)) is_num = kit::eq(types[j], kit::g("NUMERICAL"));
        (is_num ? numerical : other).push_back(py::reinterpret_borrow<py::object>(f));
    }
    numerical.insert(numerical.end(), other.begin(), other.end());
    return numerical;
}

struct Block {
    std::string html;
    std::string summary;
    long charts = 0;  // charts drawn by scripts inside `html` (the report panel's)
};

Block data_block(const std::string &block, py::handle ds, pagekit::Charts &charts) {
    if (block == "summary") {
        py::object table = kit::attr(kit::attr(ds, "summary")(), "table");
        return {pagekit::frame_html(table), std::to_string(py::len(table)) + " columns summarised"};
    }
    py::object limit = py::int_(std::stol(kSampleRows));
    std::vector<py::object> features = chart_features(ds);
    py::object result;
    const char *height = "400";
    if (block == "spanprobe") {
        if (features.empty()) return {paragraph("The data set has no active feature to draw."), "no feature"};
        result = kit::attr(ds, "spanprobe")(py::arg("feature") = features[0], py::arg("sample_size") = limit);
    } else if (block == "cubeprobe") {
        if (features.size() < 3)
            return {paragraph("The 3-D view needs three active features; the data set has " + std::to_string(features.size()) + "."),
                    "too few features"};
        result = kit::attr(ds, "cubeprobe")(py::arg("feature_x") = features[0], py::arg("feature_y") = features[1],
                                             py::arg("feature_z") = features[2], py::arg("sample_size") = limit);
        height = "600";
    } else {
        result = kit::attr(ds, "kinprobe")(py::arg("sample_size") = limit);
        height = "600";
    }
    std::string html = result_charts(result, charts, height);
    return {html + paragraph(std::string("Drawn on at most ") + kSampleRows + " rows."),
            std::to_string(charts.count()) + (charts.count() == 1 ? " chart" : " charts")};
}

Block models_block(py::handle tags) {
    std::vector<std::string> models = entries(tags, "models");
    if (models.empty()) return {paragraph("No model is registered with this experiment."), "no model"};
    std::string html = "<table class=\"veltora-table\"><thead><tr><th>Data set</th><th>Model</th></tr></thead><tbody>\n";
    for (auto &e : models) {
        size_t at = e.find(':');  // "data set:model"; a model name may hold ':'
        std::string data = at == std::string::npos ? std::string() : e.substr(0, at);
        std::string model = at == std::string::npos ? e : e.substr(at + 1);
        html += "<tr><td>" + pagekit::escape(data) + "</td><td>" + pagekit::escape(model) + "</td></tr>\n";
    }
    return {html + "</tbody></table>\n", std::to_string(models.size()) + (models.size() == 1 ? " model" : " models")};
}

Block results_block(py::handle experiment, const std::string &kind) {
    py::object fs = kit::attr(experiment, "fs");
    py::object listing = kit::attr(fs, "list_registered_tests")();
    py::list names = listing["Name"].attr("tolist")();
    py::list ids = listing["Id"].attr("tolist")();
    py::list shown;
    py::list seen;
    py::list lost;  // results whose records no longer load: of no known kind, named in every results panel
    for (size_t i = 0; i < py::len(names); ++i) {  // newest run of each name
        if (kit::contains(seen, names[i])) continue;
        seen.append(names[i]);
        py::object record;
        try {
            record = kit::attr(fs, "load_registered_test")(names[i], ids[i]);
        } catch (py::error_already_set &e) {
            if (!storekit::no_longer_loads(e)) throw;
            lost.append(names[i]);
            continue;
        }
        if (record.is_none()) continue;
        if (kind_of(kit::text(py::dict(record)["key"])) != kind) continue;
        py::dict e;
        e["name"] = names[i];
        e["run_id"] = ids[i];
        shown.append(e);
    }
    const std::string note =
        py::len(lost) ? paragraph("Not shown, their registered records no longer load: " + kit::text(py::str(", ").attr("join")(lost)) + ".")
                      : std::string();
    if (py::len(shown) == 0) return {paragraph("No registered " + kind + " result in this experiment.") + note, "no result"};
    py::object panel = kit::g("ReportTemplate")(py::arg("ts") = fs);
    // The report panel's output, not shown: the view carries the chart scripts when it is itself shown.
    py::object output = panel.attr("show_panel")(py::arg("component_list") = shown);
    return {note + kit::text(kit::attr(output, "html")),
            std::to_string(py::len(shown)) + (py::len(shown) == 1 ? " result" : " results"),
            py::cast<long>(kit::attr(output, "charts"))};
}

}  // namespace

KIT_MODULE(panels, m) {
    m.attr("NUMERICAL") = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    m.attr("ReportTemplate") = kit::import_attr("veltora.dashboard.report_template", "ReportTemplate");

    // ---- the view -----------------------------------------------------------------------------------------
    // A chart output: like every output it carries the chart scripts only when shown while the notebook lacks them.
    kit::Class V("PanelView", kit::bases(kit::import_attr("veltora.plotvane.render.display", "ChartOutput")),
                 "A panel as shown: HTML for the notebook, a short summary as text.");
    V.def("__init__",
          "(self, title: str, experiment_name: str, datasets: list, html: str, summary: str, charts: int = 0)",
          [](py::handle self, py::handle title, py::handle experiment_name, py::handle datasets, py::handle html,
             py::handle summary, py::handle charts) {
              kit::set_attr(self, "title", title);
              kit::set_attr(self, "experiment_name", experiment_name);
              kit::set_attr(self, "datasets", datasets);
              kit::set_attr(self, "html", html);
              kit::set_attr(self, "summary", summary);
              kit::set_attr(self, "charts", charts);
          });
    V.def("__repr__", "(self) -> str", [](py::handle self) {
        py::list datasets = kit::attr(self, "datasets");
        std::string sets = py::len(datasets) ? kit::text(py::str(", ").attr("join")(datasets)) : std::string("none bound");
        return kit::text(kit::attr(self, "title")) + " of experiment '" + kit::text(kit::attr(self, "experiment_name")) +
               "': data sets " + sets + "; " + kit::text(kit::attr(self, "summary"));
    });
    V.finish();

    // ---- the base -----------------------------------------------------------------------------------------
    kit::Class B("PanelBase", kit::bases(),
                 "A dashboard panel of an experiment.\n\n"
                 "Built with ``experiment`` (an Experiment) and ``data_select_disable`` (True: the panel offers only\n"
                 "the experiment's raw data set; False: its processed data sets too). ``show_panel()`` returns the\n"
                 "panel's view.");
    B.attr("title", py::str("Panel"));
    B.attr("block", py::str("models"));
    B.attr("results", py::str(""));  // the kind of registered results a "results" panel shows
    B.def("__init__", "(self, experiment, data_select_disable=False)",
          [](py::handle self, py::handle experiment, py::handle data_select_disable) {
              kit::set_attr(self, "experiment", experiment);
              kit::set_attr(self, "data_select_disable", data_select_disable);
          });
    B.def("show_panel", "(self)", [](py::handle self) {
        py::object experiment = kit::attr(self, "experiment");
        py::object name = kit::attr(experiment, "name");
        const std::string title = kit::text(kit::attr(self, "title"));
        const std::string block = kit::text(kit::attr(self, "block"));
        py::object tags = kit::attr(kit::attr(experiment, "get_mlflow_experiment")(), "tags");

        py::list datasets;
        for (auto &e : entries(tags, "raw_dataset")) datasets.append(py::str(e));
        if (!kit::truth(kit::attr(self, "data_select_disable")))
            for (auto &e : entries(tags, "md_datasets"))
                if (!kit::contains(datasets, py::str(e))) datasets.append(py::str(e));
        py::object ds = kit::attr(experiment, "ds");
        const bool bound = !kit::attr(ds, "data").is_none();

        pagekit::Charts charts("panel-chart");
        std::string html = "<div class=\"veltora-panel\">\n<h2>" + pagekit::escape(title) + "</h2>\n" +
                           paragraph("Experiment: " + kit::text(name));
        if (py::len(datasets)) html += paragraph("Data sets: " + kit::text(py::str(", ").attr("join")(datasets)));
        if (!bound) html += paragraph(kUnbound);
        Block b;
        if (block == "models") b = models_block(tags);
        else if (block == "results") b = results_block(experiment, kit::text(kit::attr(self, "results")));
        else if (!bound) b = {"", "no data set bound"};
        else b = data_block(block, ds, charts);
        html += b.html + "</div>\n" + charts.draws();
        return kit::g("PanelView")(py::str(title), name, datasets, py::str(html), py::str(b.summary),
                                   py::int_(charts.count() + b.charts));
    }, "The panel's view: its HTML is drawn by the notebook, its text form is a short summary.");
    const kit::ClassRef base = B.ref();
    B.finish();

    // ---- the thirteen panels ------------------------------------------------------------------------------
    for (const Panel &p : panels()) {
        kit::Class C(p.cls, kit::bases(base.get()), std::string(p.title) + " panel of an experiment (see PanelBase).");
        C.attr("title", py::str(p.title));
        C.attr("block", py::str(p.block));
        C.attr("results", py::str(p.results ? p.results : ""));
        C.finish();
    }
}
