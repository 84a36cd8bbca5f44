// Test-only module exercising the kit: binding, checks, classes, properties, super(), globals.
#include <kit/kit.hpp>

namespace py = pybind11;

// Many of these callables hand back what they were bound to, so a Python test can see how defaults
// were filled in and arguments gathered.
KIT_MODULE(kitmod, m) {
    // Plain functions.
    kit::def("echo", "(a, b: int = 1, c: float = 0.5, d: str = None)",
             [](py::handle a, py::handle b, py::handle c, py::handle d) { return py::make_tuple(a, b, c, d); },
             "Return the bound arguments.");
    // For example, star(1, 2, z=4) gives (1, (2,), 3, {'z': 4}); k can be set only by keyword.
    kit::def("star", "(a, *args, k=3, **kwargs)",
             [](py::handle a, py::tuple args, py::handle k, py::dict kw) { return py::make_tuple(a, args, k, kw); });
    kit::def("kwonly", "(a, *, k: str, z: list = None)",
             [](py::handle a, py::handle k, py::handle z) { return py::make_tuple(a, k, z); });
    // Returns the default itself, so a test can tell whether two calls are given the same list
    // object.
    kit::def("shared", "(x=[])", [](py::handle x) { return x; });
    kit::def("typed", "(x: tuple, y: dict = None, z: list = None, w: float = None)",
             [](kit::Args a) { return py::make_tuple(a[0], a[1], a[2], a[3]); });
    kit::def("optional", "(a: Optional[int] = 1, b: Optional[float] = 2.0, c: Optional[str] = 'x', d: Optional[List[int]] = None)",
             [](py::handle a, py::handle b, py::handle c, py::handle d) { return py::make_tuple(a, b, c, d); });
    // The body never converts x, so any effect of the str annotation comes from the kit.
    kit::def("as_text", "(x) -> str", [](py::handle x) { return x; });
    kit::def("lookup", "(name: str)", [](std::string name) { return kit::g(name.c_str()); });
    // Any kind other than value or std ends in the KeyError. The return type is spelled out
    // because a body without a return statement would be deduced as void.
    kit::def("fail", "(kind: str)", [](std::string kind) -> py::object {
        if (kind == "value") throw py::value_error("bad value");
        if (kind == "std") throw std::runtime_error("std failure");
        kit::raise(PyExc_KeyError, "missing");
    });
    kit::def("nothing", "()", []() { return 42; });
    kit::def("add", "(a: float, b: float)", [](double a, double b) { return a + b; });
    // A test can rebind this global and read it through lookup, which asks kit::g on each call.
    m.attr("REPLACEABLE") = py::str("original");
    m.attr("CALLS") = py::list();
    kit::def("record", "(x: int, y: float = 0.0, z: str = 'z')", [](py::handle x, py::handle y, py::handle z) {
        kit::g("CALLS").attr("append")(py::make_tuple(x, y, z));
    });

    // A plain class with methods, properties and class attributes.
    kit::Class Thing("Thing", kit::bases(), "A thing.");
    Thing.def("__init__", "(self, name: str = 'thing', size: int = 1)", [](py::handle self, py::handle name, py::handle size) {
        // The mangled form that Python code in class Thing would reach as self.__name; C++ does no
        // mangling, so it is written out.
        kit::set_attr(self, "_Thing__name", name);
        kit::set_attr(self, "size", size);
    });
    Thing.def("f", "(self, a, b: int = 1, c: float = 0.5, d: str = None)",
              [](py::handle self, py::handle a, py::handle b, py::handle c, py::handle d) {
                  return py::make_tuple(a, b, c, d);
              }, "The f method.");
    Thing.def("noop", "(self, a, b: int = 1, c: float = 0.5, d: str = None)",
              [](py::handle, py::handle, py::handle, py::handle, py::handle) {});
    // With default arguments a Thing gives "thing:1" and a Sub gives "sub-sub:1".
    Thing.def("describe", "(self)", [](py::handle self) {
        // Dynamic dispatch: a subclass's override of label() is called.
        return kit::attr(self, "label")().cast<std::string>() + ":" + py::str(kit::attr(self, "size")).cast<std::string>();
    });
    Thing.def("label", "(self) -> str", [](py::handle self) { return kit::attr(self, "_Thing__name"); });
    Thing.property("name", [](py::handle self) { return kit::attr(self, "_Thing__name"); }, "The name.");
    // The setter halves with floor division, so an odd value does not read back: assigning 7
    // stores size 3 and double is then 6.
    Thing.property("double", [](py::handle self) { return kit::attr(self, "size") * py::int_(2); },
                   [](py::handle self, py::handle v) { kit::set_attr(self, "size", v.attr("__floordiv__")(2)); });
    // Calls cls rather than Thing, so Sub.make("a") builds a Sub.
    Thing.classmethod("make", "(cls, name: str)", [](py::handle cls, py::handle name) { return cls(name); });
    Thing.staticmethod("twice", "(x: int)", [](long x) { return 2 * x; });
    // One dictionary on the class, shared by its instances and by Sub.
    Thing.attr("registry", py::dict());
    // Sub takes its base from the module attribute Thing, so this class has to be in place first.
    Thing.finish();

    // A subclass calling the next class in the MRO.
    kit::Class Sub("Sub", kit::bases(m.attr("Thing")));
    // Taken before finish() so that the method closures can hold it; they use it only when called.
    const kit::ClassRef sub = Sub.ref();
    // Sub("a", 5) passes 5 on as Thing's size and sets extra to 1. Thing takes only name and size,
    // so a second extra positional argument fails there.
    Sub.def("__init__", "(self, name: str = 'sub', *args, **kwargs)", [sub](py::handle self, py::handle name, py::tuple args, py::dict kw) {
        kit::super(sub, self).attr("__init__")(name, *args, **kw);
        kit::set_attr(self, "extra", py::int_(py::len(args)));
    });
    Sub.def("label", "(self) -> str", [sub](py::handle self) {
        return py::str("sub-") + kit::super(sub, self).attr("label")();
    });
    Sub.finish();

    // A scikit-learn estimator.
    py::object base_estimator = kit::import_attr("sklearn.base", "BaseEstimator");
    py::object regressor_mixin = kit::import_attr("sklearn.base", "RegressorMixin");
    // The mixin comes before BaseEstimator, as scikit-learn expects, so that its methods win in
    // the MRO.
    kit::Class Est("Est", kit::bases(regressor_mixin, base_estimator), "An estimator.");
    // Each parameter is stored unchanged under its own name, which scikit-learn's get_params and
    // clone rely on.
    Est.def("__init__", "(self, alpha: float = 1.0, depth: int = 3)", [](py::handle self, py::handle alpha, py::handle depth) {
        kit::set_attr(self, "alpha", alpha);
        kit::set_attr(self, "depth", depth);
    });
    Est.def("fit", "(self, X, y)", [](py::handle self, py::handle X, py::handle y) {
        py::object np = kit::import("numpy");
        kit::set_attr(self, "mean_", np.attr("mean")(y));
        // self is a handle that owns no reference, so one is added for the returned object.
        // Returning it allows fit(X, y).predict(X).
        return py::reinterpret_borrow<py::object>(self);
    });
    // Reads mean_, which only fit sets. After fitting on y = 1, 2, 6, two rows of X give 3.0
    // twice.
    Est.def("predict", "(self, X)", [](py::handle self, py::handle X) {
        py::object np = kit::import("numpy");
        return np.attr("full")(py::len(X), kit::attr(self, "mean_"));
    });
    Est.finish();

    // An exception class.
    kit::Class Oops("Oops", kit::bases(py::handle(PyExc_ValueError)));
    // Adds nothing of its own, so an except clause for ValueError catches it too.
    Oops.finish();
    kit::def("readers", "(i, f, s, b)", [](long i, double f, std::string s, bool b) {
        return py::make_tuple(i, f, s, b);
    });
    kit::def("items", "(values)", [](py::handle values) { return kit::items(values, "values"); });
    kit::def("few", "(values)", [](py::handle values) { return kit::items(values, "values", 3); });
    // A fallback on a Python error, written by the kit's rule.
    kit::def("number_or_text", "(v)", [](py::handle v) -> py::object {
        // This conversion also parses text: "2.5" gives 2.5, where number_or_none gives None for
        // the same string.
        try {
            return py::float_(py::reinterpret_borrow<py::object>(v));
        } catch (py::error_already_set &e) {
            // Has to come before the fallback; without it every Python exception raised by the
            // conversion would turn into "text".
            kit::rethrow_if_fatal(e);
            return py::str("text");
        }
    });
    kit::def("number_or_none", "(v)", [](py::handle v) -> py::object {
        const double d = PyFloat_AsDouble(v.ptr());
        // -1.0 is both the error marker and a valid result, so only a pending error tells them
        // apart; an input of -1.0 comes back as a number.
        if (d == -1.0 && PyErr_Occurred()) {
            // The error cannot stay pending, since Python raises SystemError when a call returns a
            // value with an error set.
            kit::clear_unless_fatal();
            return py::none();
        }
        return py::float_(d);
    });
    kit::def("has", "(o, name: str)", [](py::handle o, std::string name) { return kit::has_attr(o, name.c_str()); });
    kit::def("walk", "(values)", [](py::handle values) {
        long n = 0;
        // The test is on the handle's pointer, not on Python truth, so [0, None] counts as 2.
        for (py::handle v : kit::iterate(values, "values")) n += v ? 1 : 0;
        return n;
    });
    kit::def("contains", "(container, item=-1)", [](py::handle c, py::handle item) { return kit::contains(c, item); });
    kit::def("bounded", "(n)", [](py::handle n) { return kit::int_arg(n, "n", 1, 100); });
    kit::def("mangle", "(cls: str, name: str)", [](std::string c, std::string n) { return kit::mangle(c, n); });
}
