// nodemesh: a networkx graph as a network chart, nodes at 2-D positions and edges as lines, both scaled by
// their "weight".
#include "plotgroups.hpp"

#include <kit/gcpause.hpp>

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw a network graph.

Parameters
----------
G : networkx.Graph
    The graph. A numeric "weight" attribute of an edge scales its width, one of a node its size.
layout : dict, optional
    Position (x, y) of every node; by default the nodes are placed on a circle
    (networkx.circular_layout(G, scale=1)).
edge_size : int, default=8
    Width of an edge, multiplied by its weight when it has one.
node_size : int, default=50
    Size of a node, multiplied by its weight when it has one.

Returns
-------
Figure
    The figure object.
)";

// The text form a node takes in the chart: a string unchanged, anything else through str().
py::object node_text(py::handle node) { return PyUnicode_Check(node.ptr()) ? own(node) : py::str(node); }

py::object item(py::handle o, py::handle key) {
    PyObject *v = PyObject_GetItem(o.ptr(), key.ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

py::object product(py::handle a, py::handle b) {
    PyObject *v = PyNumber_Multiply(a.ptr(), b.ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// The "weight" of an attribute mapping, or null when it has none (presence is what counts: 0 is a weight).
py::object weight_of(py::handle attributes) {
    py::str key("weight");
    if (!kit::contains(kit::attr(attributes, "keys")(), key)) return py::object();
    return item(attributes, key);
}

// A node's position in the layout: a pair (x, y), named errors for a node without one.
py::object position(py::handle pos, py::handle node) {
    PyObject *v = PyObject_GetItem(pos.ptr(), node.ptr());
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_IndexError)) throw py::error_already_set();
        PyErr_Clear();
        throw py::value_error("nodemesh: argument 'layout' has no position for node " + kit::text(py::repr(node)));
    }
    py::object at = py::reinterpret_steal<py::object>(v);
    const Py_ssize_t n = PySequence_Check(at.ptr()) ? PySequence_Size(at.ptr()) : -1;
    if (n < 2) {
        kit::clear_unless_fatal();
        throw py::value_error("nodemesh: argument 'layout' must give each node an (x, y) pair, node " +
                              kit::text(py::repr(node)) + " has " + kit::text(py::repr(at)));
    }
    return at;
}

py::object nodemesh(py::handle G, py::handle layout, py::handle edge_size, py::handle node_size) {
    if (!kit::has_attr(G, "edges") || !kit::has_attr(G, "nodes")) kit::raise_arg_type("G", "networkx graph", G);
    if (!layout.is_none() && !PyMapping_Check(layout.ptr())) kit::raise_arg_type("layout", "dict of positions", layout);
    py::list draw_nodes, draw_links;
    py::object pos = layout.is_none() ? kit::g("nx").attr("circular_layout")(G, py::arg("scale") = 1)
                                      : own(layout);
    py::object edges = kit::attr(G, "edges");
    {
        kit::GcPause paused;
        // Link ends in the nodes' own text form: left as numbers the chart engine would read them as node
        // positions, and tuples would match no node at all.
        for (py::handle edge : edges) {
            py::dict link;
            link["source"] = node_text(item(edge, py::int_(0)));
            link["target"] = node_text(item(edge, py::int_(1)));
            py::object w = weight_of(item(edges, edge));
            py::dict style;
            if (w) {
                link["value"] = w;
                style["width"] = product(w, edge_size);
            } else {
                style["width"] = edge_size;
            }
            link["lineStyle"] = style;
            draw_links.append(link);
        }
        py::object nodes = kit::attr(G, "nodes");
        for (py::handle node : nodes) {
            py::dict n, label;
            py::object text = node_text(node);
            py::object at = position(pos, node);
            n["id"] = text;
            n["name"] = text;
            label["show"] = "true";
            n["label"] = label;
            n["x"] = item(at, py::int_(0));
            n["y"] = item(at, py::int_(1));
            py::object w = weight_of(item(nodes, node));
            if (w) {
                n["value"] = w;
                n["symbolSize"] = product(w, node_size);
            } else {
                n["symbolSize"] = node_size;
            }
            draw_nodes.append(n);
        }
    }
    py::dict label, line, emphasis, thick;
    label["position"] = "right";
    label["formatter"] = "{b}";
    line["color"] = "source";
    line["curveness"] = 0.001;
    thick["width"] = 10;
    emphasis["focus"] = "adjacency";
    emphasis["lineStyle"] = thick;
    py::object series = kit::g("Webstrand")(
        py::arg("name_") = "graph", py::arg("layout") = "none", py::arg("data") = draw_nodes,
        py::arg("links") = draw_links, py::arg("label") = label, py::arg("roam") = true, py::arg("lineStyle") = line,
        py::arg("emphasis") = emphasis);
    return one_series_figure(series);
}

}  // namespace

KIT_MODULE(nodemesh, m) {
    m.attr("nx") = kit::import("networkx");
    bind(m, {"Figure", "Webstrand"});
    kit::def("nodemesh", "(G, layout=None, edge_size: int = 8, node_size: int = 50)", &nodemesh, kDoc);
}
