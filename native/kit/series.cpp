/*
 * Turns one table of parameters into a Python class whose constructor splits its arguments between
 * SeriesBase and the instance. What depends only on the table (signature text, slot lists,
 * interned names) is worked out once while the class is made; the constructor then just walks
 * those lists. Slot 0 is self and table entry i is slot i + 1 throughout. A table that fails a
 * check raises std::logic_error before the class is begun.
 */
#include "series.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kit {

py::object make_series(const SeriesTable &t) {
    const auto &common = series_common_keys();
    // Base keywords in call order; own attributes in store order (by parameter slot).
    std::vector<std::pair<size_t, size_t>> base_slots;  // (position in the common order, parameter slot)
    std::vector<size_t> own_slots;
    std::string sig = "(self";
    py::list internal;
    for (size_t i = 0; i < t.params.size(); ++i) {
        const SeriesParam &p = t.params[i];
        sig += std::string(", ") + p.name + "=" + p.default_;
        if (p.kind == SeriesParam::Common) {
            auto it = std::find(common.begin(), common.end(), p.name);
            if (it == common.end())
                throw std::logic_error(std::string("series ") + t.name + ": " + p.name + " is not a common option");
            // The position leads the pair so that the sort orders by it: data in slot 1 and type_
            // in slot 2 give (28, 1) and (0, 2), hence slots 2, 1.
            base_slots.emplace_back(static_cast<size_t>(it - common.begin()), i + 1);
        } else if (p.kind != SeriesParam::Dropped) {
            // Internal names are stored like Own ones as well; Dropped ones enter neither slot
            // list.
            if (p.kind == SeriesParam::Internal) internal.append(py::str(p.name));
            own_slots.push_back(i + 1);
        }
    }
    sig += ")";
    std::sort(base_slots.begin(), base_slots.end());
    if (!t.store.empty()) {
        if (t.store.size() != own_slots.size())
            throw std::logic_error(std::string("series ") + t.name + ": the store order must name every own option");
        std::vector<size_t> ordered;
        for (const char *name : t.store) {
            auto it = std::find_if(own_slots.begin(), own_slots.end(),
                                   [&](size_t s) { return std::string(t.params[s - 1].name) == name; });
            if (it == own_slots.end())
                throw std::logic_error(std::string("series ") + t.name + ": " + name + " is not an own option");
            ordered.push_back(*it);
        }
        own_slots = ordered;
    }

    // Interned names, made once: the constructor runs per series, the table once.
    auto names = std::make_shared<std::vector<PyObject *>>(t.params.size() + 1, nullptr);
    for (size_t i = 0; i < t.params.size(); ++i) {
        PyObject *s = PyUnicode_InternFromString(t.params[i].name);
        if (!s) throw py::error_already_set();
        (*names)[i + 1] = s;  // kept for the life of the process, like the class
    }
    std::vector<size_t> base_order;
    for (auto &b : base_slots) base_order.push_back(b.second);

    kit::Class K(t.name, kit::bases(kit::g("SeriesBase")), t.doc ? t.doc : "");
    // Captures copies, because the table behind t may be gone when a series is constructed.
    K.def("__init__", sig.c_str(), [names, base_order, own_slots](kit::Args a) {
        py::handle self = a[0];
        py::object base = kit::g("SeriesBase");
        py::dict kw;
        for (size_t s : base_order) PyDict_SetItem(kw.ptr(), (*names)[s], a[s].ptr());
        kit::attr(base, "__init__")(self, **kw);
        // Stored after the base constructor has returned, so an own option replaces an attribute
        // of the same name set there.
        for (size_t s : own_slots)
            if (PyObject_SetAttr(self.ptr(), (*names)[s], a[s].ptr()) < 0) throw py::error_already_set();
    });
    SeriesMethod axis = t.get_axis;
    K.def("get_axis", "(self)", [axis](py::handle self) { return axis(self); });
    // Without one, attribute lookup falls through to SeriesBase.
    if (t.get_property) {
        SeriesMethod prop = t.get_property;
        K.def("get_property", "(self)", [prop](py::handle self) { return prop(self); });
    }
    py::object cls = K.finish();
    kit::import_attr("veltora.plotvane.plot.series.base", "register_internal")(cls, internal);
    return cls;
}

}  // namespace kit
