// Notebook widgets. `colored_text` shows a text with chosen tokens marked by a background colour taken from
// the sequential palette according to one value per token.
//
// The text is plain text: it is HTML-escaped, and tokens are found in it as literal words (case-insensitive,
// not glued to other word characters), never as patterns and never inside markup already inserted.
#include <kit/kit.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

struct Span {
    Py_ssize_t start, end;  // code-point offsets into the text
    long color;
};

// The style sheet: class "span_color-k" (k from 1) has the background of palette colour k - 1.
std::string style_sheet(py::handle palette) {
    std::string style;
    long k = 0;
    for (py::handle colour : palette) {
        style += "\n        .span_color-" + std::to_string(++k) + " {\n          background-color: " + kit::text(colour) +
                 " ! important;\n        }\n        ";
    }
    return "<style>" + style + "</style>";
}

// Colour index of each value: bin i of N evenly spaced edges over the range (numpy's digitize: 0 below the
// first edge, N at or above the last; edges decrease for a reversed range). NaN has no colour.
std::vector<long> color_indexes(py::handle values, py::handle range, Py_ssize_t n_colours, double base,
                                std::vector<char> &neutral) {
    py::object np = kit::np();
    py::object flat = np.attr("asarray")(values.attr("flatten")(), py::arg("dtype") = np.attr("float64"));
    py::object bins = np.attr("linspace")(range[py::int_(0)], range[py::int_(1)], n_colours);
    py::list inds = np.attr("digitize")(flat, bins).attr("tolist")();
    py::list nan = np.attr("isnan")(flat).attr("tolist")();
    std::vector<long> out;
    out.reserve(inds.size());
    neutral.assign(inds.size(), 0);
    for (size_t i = 0; i < inds.size(); ++i) {
        out.push_back(inds[i].cast<long>());
        neutral[i] = kit::truth(nan[i]) || static_cast<double>(out[i]) == base;
    }
    return out;
}

// At most `top_n` values keep their colour: those farthest from the neutral index, earlier ones first on ties.
void keep_top(const std::vector<long> &inds, double base, Py_ssize_t top_n, std::vector<char> &neutral) {
    std::vector<size_t> coloured;
    for (size_t i = 0; i < inds.size(); ++i)
        if (!neutral[i]) coloured.push_back(i);
    if (static_cast<Py_ssize_t>(coloured.size()) <= top_n) return;
    std::stable_sort(coloured.begin(), coloured.end(), [&](size_t a, size_t b) {
        return std::fabs(inds[a] - base) > std::fabs(inds[b] - base);
    });
    for (size_t r = static_cast<size_t>(top_n); r < coloured.size(); ++r) neutral[coloured[r]] = 1;
}

// Where a token stands in the text: the spans of its whole-word, case-insensitive occurrences.
std::vector<std::pair<Py_ssize_t, Py_ssize_t>> occurrences(py::handle re, py::handle doc, const py::str &token) {
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> spans;
    if (PyUnicode_GetLength(token.ptr()) == 0) return spans;
    py::str pattern = py::str("(?i)(?<!\\w)") + re.attr("escape")(token) + py::str("(?!\\w)");
    for (py::handle match : re.attr("finditer")(pattern, doc)) {
        py::tuple span = match.attr("span")();
        spans.emplace_back(span[0].cast<Py_ssize_t>(), span[1].cast<Py_ssize_t>());
    }
    return spans;
}

py::object escaped(py::handle escape, py::handle doc, Py_ssize_t start, Py_ssize_t end) {
    py::object piece = py::reinterpret_steal<py::object>(PyUnicode_Substring(doc.ptr(), start, end));
    if (!piece) throw py::error_already_set();
    return escape(piece, py::arg("quote") = false);
}

}  // namespace

KIT_MODULE(gadgetry, m) {
    m.attr("DEFAULT_SQUENCIAL_PALETTE") = kit::import_attr("veltora.plotvane.plot.config", "DEFAULT_SQUENCIAL_PALETTE");

    kit::def(
        "colored_text",
        "(doc: str, tokens, color_value, color_bar_range=[-1, 1], base_color_position=128, top_n_colored=30, "
        "silent=False)",
        [](py::handle doc, py::handle tokens, py::handle color_value, py::handle color_bar_range,
           py::handle base_color_position, py::handle top_n_colored, py::handle silent) {
            if (!kit::has_attr(color_value, "flatten"))
                throw py::type_error("color_value must be an array (it is flattened in row-major order), got " +
                                     kit::text(py::type::handle_of(color_value).attr("__name__")));
            py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(top_n_colored.ptr()));
            if (!n) throw py::error_already_set();
            const Py_ssize_t top_n = PyNumber_AsSsize_t(n.ptr(), PyExc_OverflowError);
            if (top_n == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (top_n < 0) throw py::value_error("top_n_colored must not be negative, got " + std::to_string(top_n));
            const double base = PyFloat_AsDouble(base_color_position.ptr());
            if (base == -1.0 && PyErr_Occurred()) throw py::error_already_set();

            py::object palette = kit::g("DEFAULT_SQUENCIAL_PALETTE");
            std::vector<char> neutral;
            std::vector<long> inds = color_indexes(color_value, color_bar_range, py::len(palette), base, neutral);
            keep_top(inds, base, top_n, neutral);

            // The k-th entry of a token marks its k-th occurrence in the text.
            py::object re = kit::import("re");
            py::dict count;
            std::unordered_map<std::string, std::vector<std::pair<Py_ssize_t, Py_ssize_t>>> found;
            std::vector<Span> marks;
            size_t i = 0;
            for (py::handle token : tokens) {
                PyObject *seen = PyDict_GetItemWithError(count.ptr(), token.ptr());
                if (!seen && PyErr_Occurred()) throw py::error_already_set();
                const long k = seen ? PyLong_AsLong(seen) + 1 : 1;
                count[token] = k;
                py::str text = py::str(token);
                if (i >= inds.size())
                    kit::raise(PyExc_IndexError, "color_value has " + std::to_string(inds.size()) +
                                                     " values, too few for the tokens: token " +
                                                     std::to_string(i) + " (" + kit::text(py::repr(text)) + ") has none");
                const std::string key = text;
                auto it = found.find(key);
                if (it == found.end()) it = found.emplace(key, occurrences(re, doc, text)).first;
                const auto &spans = it->second;
                if (!spans.empty() && static_cast<size_t>(k) > spans.size())
                    kit::raise(PyExc_IndexError, "token " + kit::text(py::repr(text)) + " is given " + std::to_string(k) +
                                                     " times but occurs " + std::to_string(spans.size()) +
                                                     " times in the text");
                if (!spans.empty() && !neutral[i]) marks.push_back({spans[k - 1].first, spans[k - 1].second, inds[i]});
                ++i;
            }

            // Tokens that overlap one already marked (say "new york", then "york") stay unmarked.
            std::stable_sort(marks.begin(), marks.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
            py::object escape = kit::import_attr("html", "escape");
            std::string body;
            Py_ssize_t at = 0;
            for (const Span &s : marks) {
                if (s.start < at) continue;
                body += kit::text(escaped(escape, doc, at, s.start));
                body += "<span class='span_color-" + std::to_string(s.color) + "'>" +
                        kit::text(escaped(escape, doc, s.start, s.end)) + "</span>";
                at = s.end;
            }
            body += kit::text(escaped(escape, doc, at, PyUnicode_GetLength(doc.ptr())));

            py::str html(style_sheet(palette) + body);
            if (!kit::truth(silent)) {
                py::object ipd = kit::import("IPython.display");
                kit::attr(ipd, "display")(kit::attr(ipd, "HTML")(html));
            }
            return html;
        },
        R"DOC(Show `doc` with its tokens marked by colour and return the HTML.

Parameters
----------
doc : str
    The text (plain text; it is HTML-escaped).
tokens : list
    The tokens in the order of their occurrences in doc; the k-th entry of a token marks its k-th
    whole-word, case-insensitive occurrence.
color_value : numpy.ndarray
    One value per token, flattened in row-major order.
color_bar_range : list, default [-1, 1]
    The values mapped onto the first and last palette colour.
base_color_position : int, default 128
    The neutral colour index: tokens of this index stay unmarked.
top_n_colored : int, default 30
    At most this many values are marked: those farthest from the neutral index.
silent : bool, default False
    When true, nothing is shown.

Returns
-------
str
    The style sheet followed by the marked-up text.)DOC");
}
