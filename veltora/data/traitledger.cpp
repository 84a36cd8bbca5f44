// Column metadata of a data set: the per-column record `Feature` and the container `DataTraitledger`
// (types, roles, active flags, task type, sample index sets, the metadata dictionary and its JSON form).
//
// All state lives in the instances' __dict__ under Python's mangled private names, so pickling, copying
// and vars() work unchanged. The container's column dictionary (name -> Feature, in column order) is also
// its index: every lookup by name is one dictionary probe.
#include <kit/kit.hpp>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------------
// Names

// Feature members.
constexpr const char *F_ID = "_Feature__id";
// Python turns a private attribute `__name` of class Feature into `_Feature__name`, so these
// strings are the real keys in an instance's __dict__. Instances pickled earlier carry the same
// keys, and a renamed string here would no longer find their values.
constexpr const char *F_NAME = "_Feature__name";
constexpr const char *F_TYPE = "_Feature__type";
constexpr const char *F_ACTIVE = "_Feature__active";
constexpr const char *F_TARGET = "_Feature__target";
constexpr const char *F_SAMPLE_WEIGHT = "_Feature__sample_weight";
constexpr const char *F_PREDICTION = "_Feature__prediction";
constexpr const char *F_PREDICTION_PROBA = "_Feature__prediction_proba";
constexpr const char *F_STATISTICS = "_Feature__statistics";

// DataTraitledger fields.
constexpr const char *D_NAME = "_DataTraitledger__name";
constexpr const char *D_DESCRIPTION = "_DataTraitledger__description";
constexpr const char *D_TAGS = "_DataTraitledger__tags";
constexpr const char *D_VERSION = "_DataTraitledger__version";
// The attribute says raw_train_idx, while the constructor parameter and the to_dict key for the
// same value are train_idx. The same holds for the test set.
constexpr const char *D_TRAIN_IDX = "_DataTraitledger__raw_train_idx";
constexpr const char *D_TEST_IDX = "_DataTraitledger__raw_test_idx";
constexpr const char *D_INACTIVE_IDX = "_DataTraitledger__inactive_sample_idx";
constexpr const char *D_INACTIVE_IDX_TRAIN = "_DataTraitledger__inactive_sample_idx_train";
constexpr const char *D_INACTIVE_IDX_TEST = "_DataTraitledger__inactive_sample_idx_test";
constexpr const char *D_TASK_TYPE = "_DataTraitledger__task_type";
constexpr const char *D_FEATURES = "_DataTraitledger__features";
// The four role slots hold a column name or None, not the record itself. The record carries a
// matching flag, and set_role keeps the two in step.
constexpr const char *D_TARGET = "_DataTraitledger__target_feature";
constexpr const char *D_SAMPLE_WEIGHT = "_DataTraitledger__sample_weight_feature";
constexpr const char *D_PREDICTION = "_DataTraitledger__prediction_feature";
constexpr const char *D_PREDICTION_PROBA = "_DataTraitledger__prediction_proba_feature";

// The four column roles: the word used in messages and dictionary keys, the container slot, the record
// flag and the record's methods.
struct Role {
    // Also the key of the role's flag in a column entry: init_from_dict reads record[word], so it
    // has to match the key feature_entry writes and the Feature constructor's parameter name.
    const char *word;
    const char *slot;
    const char *flag;
    // Role methods are held by name and looked up on the object at call time, so an override in a
    // subclass of Feature takes effect.
    const char *set_as;
    const char *remove_as;
    const char *is;
    // Unlike the three names above, this one is a method of the container: role_index calls it on
    // the DataTraitledger, not on a record.
    const char *has;
};

// set_role recognises the target role by the address of this object, so it must be passed by
// reference. A copy with equal fields would skip the task type step.
const Role TARGET{"target", D_TARGET, F_TARGET, "set_as_target", "remove_as_target", "is_target", "has_target"};
const Role SAMPLE_WEIGHT{"sample_weight",         D_SAMPLE_WEIGHT,           F_SAMPLE_WEIGHT,  "set_as_sample_weight",
                         "remove_as_sample_weight", "is_sample_weight", "has_sample_weight"};
const Role PREDICTION{"prediction",         D_PREDICTION,    F_PREDICTION,    "set_as_prediction",
                      "remove_as_prediction", "is_prediction", "has_prediction"};
const Role PREDICTION_PROBA{"prediction_proba",         D_PREDICTION_PROBA,    F_PREDICTION_PROBA,
                            "set_as_prediction_proba",  "remove_as_prediction_proba", "is_prediction_proba",
                            "has_prediction_proba"};

// Filled while the module is being set up, before any method can run. The exact-type test and both
// ways of building columns read it.
kit::ClassRef g_feature;  // the Feature class, once created

// ---------------------------------------------------------------------------------------------------
// Small helpers

bool truth(py::handle v) {
    // PyObject_IsTrue can run a value's own __bool__ and answers -1 with a Python error set.
    // Turning that into a C++ exception keeps a failure from being read as true.
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equal(py::handle a, py::handle b) {
    // PyObject_RichCompareBool takes identical objects as equal without calling __eq__, and gives
    // -1 when a comparison raises. A task type of None compared with a string constant simply
    // gives false.
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// d[key] = value with an interned key (a literal): entries are written for every column.
void put(py::dict &d, const char *key, py::handle value) {
    // PyDict_SetItem takes its own reference to the value, so callers may pass a temporary that is
    // released right after the call.
    if (PyDict_SetItem(d.ptr(), kit::intern(key), value.ptr()) < 0) throw py::error_already_set();
}

const char *type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// Returns an owned reference, so the dictionary stays alive for the caller even if code run in the
// meantime replaces the attribute.
py::object features_of(py::handle self) { return kit::attr(self, D_FEATURES); }

// An exact type comparison: an instance of a subclass fails it on purpose and is then asked
// through its public attributes and methods.
bool is_plain_feature(py::handle rec) { return Py_TYPE(rec.ptr()) == (PyTypeObject *)g_feature.get().ptr(); }

// A record's public value: read straight from the members for a plain Feature, through the public
// attribute otherwise (a subclass may override it).
py::object member(py::handle rec, const char *mangled, const char *pub) {
    return kit::attr(rec, is_plain_feature(rec) ? mangled : pub);
}

// The record's model-input test, as Feature.is_feature answers it.
bool record_is_feature(py::handle rec) {
    if (is_plain_feature(rec)) {
        // Flags are stored as they were given, so they are judged by truth and not compared with
        // True. A record built with active=1 counts as active.
        return truth(kit::attr(rec, F_ACTIVE)) && !truth(kit::attr(rec, F_TARGET)) &&
               !truth(kit::attr(rec, F_PREDICTION_PROBA)) && !truth(kit::attr(rec, F_PREDICTION)) &&
               !truth(kit::attr(rec, F_SAMPLE_WEIGHT));
    }
    // This cannot loop back here for a subclass that inherits is_feature: that method returns to
    // this function only for a plain Feature and otherwise asks the single predicates.
    return truth(kit::attr(rec, "is_feature")());
}

// The record of a column, or ValueError "Invalid feature name".
py::object lookup(py::handle self, py::handle name) {
    py::object feats = features_of(self);
    // Gives a borrowed reference, or null both for a missing key and for a failed probe; only the
    // error indicator tells them apart. An unhashable name therefore raises its own TypeError,
    // while an unknown name, and None when it is no key, ends in the ValueError.
    PyObject *rec = PyDict_GetItemWithError(feats.ptr(), name.ptr());
    if (!rec) {
        if (PyErr_Occurred()) throw py::error_already_set();
        throw py::value_error("Invalid feature name");
    }
    // The added reference keeps the record usable even if the column leaves the dictionary while
    // the caller still works with it.
    return py::reinterpret_borrow<py::object>(rec);
}

std::string conflict_message(const Role &held, const Role &role) {
    return std::string("This feature is already assigned to be ") + held.word + ".Please reset " + held.word +
           " to be None or another feature before setting it as " + role.word + " feature.";
}

// A name-typed property: a string or None, anything else is refused as a wrongly typed result.
py::object name_result(py::object v) {
    // The slots can hold something other than a string, because init_from_dict stores the
    // mapping's key unchecked. With a features dictionary whose target column has the key 5,
    // reading target_feature_name raises "Expected unicode, got int". Subclasses of str are
    // refused too.
    if (!v.is_none() && !PyUnicode_CheckExact(v.ptr()))
        throw py::type_error(std::string("Expected unicode, got ") + type_name(v));
    return v;
}

py::object int_result(py::object v) {
    // Exact int only: True is refused although Python counts bool as an int, and None passes.
    if (!v.is_none() && !PyLong_CheckExact(v.ptr()))
        throw py::type_error(std::string("Expected int, got ") + type_name(v));
    return v;
}

// Membership container for a group of names. A plain list or tuple of strings becomes a set, so that a
// pass over many columns stays linear; other containers are asked as they are.
py::object membership(py::handle names) {
    if (PyList_CheckExact(names.ptr()) || PyTuple_CheckExact(names.ptr())) {
        py::object seq = py::reinterpret_borrow<py::object>(names);
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
        // With fewer than eight names a scan costs at most seven comparisons per column, so
        // building a set is not worth it. For 1000 columns and 500 names, a scan could need
        // 500,000 comparisons, against 500 insertions and 1000 probes with a set.
        if (n < 8) return seq;
        PyObject **items = PySequence_Fast_ITEMS(seq.ptr());
        // One item that is not an exact str keeps the sequence as it is: such an item may be
        // unhashable or have its own __eq__, and a set could fail or answer differently. The loop
        // runs no Python code, so the borrowed item pointer stays valid.
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!PyUnicode_CheckExact(items[i])) return seq;
        // The set is a snapshot: later changes to the caller's list do not affect a switch already
        // under way. Duplicate names collapse without changing any answer.
        PyObject *s = PySet_New(seq.ptr());
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(s);
    }
    return py::reinterpret_borrow<py::object>(names);
}

using kit::contains;  // an endless iterator of names stops at Ctrl-C

// A record's entry: its constructor arguments by name, the statistics only in the full form.
py::dict feature_entry(py::handle self, bool light) {
    // The keys must stay equal to the Feature constructor's parameter names, since init_from_dict
    // passes an entry back as keyword arguments. A field added to the constructor is lost on a
    // round trip unless it is written here as well.
    py::dict d;
    put(d, "id", kit::attr(self, F_ID));
    put(d, "name", kit::attr(self, F_NAME));
    put(d, "type", kit::attr(self, F_TYPE));
    put(d, "active", kit::attr(self, F_ACTIVE));
    put(d, "target", kit::attr(self, F_TARGET));
    put(d, "sample_weight", kit::attr(self, F_SAMPLE_WEIGHT));
    put(d, "prediction", kit::attr(self, F_PREDICTION));
    put(d, "prediction_proba", kit::attr(self, F_PREDICTION_PROBA));
    // A column rebuilt from a light entry has statistics None, the constructor's default.
    if (!light) put(d, "statistics", kit::attr(self, F_STATISTICS));
    return d;
}

// ---------------------------------------------------------------------------------------------------
// Role setters

// Assign `feature` (a column name or None) the role, giving no column a second role. All lookups and
// checks run before anything changes, so a refused call leaves the metadata as it was.
void set_role(py::handle self, py::handle feature, const Role &role, std::initializer_list<const Role *> checks) {
    // Only an exact str passes, which also keeps the names written to the slot by this function
    // acceptable to name_result.
    if (!feature.is_none() && !PyUnicode_CheckExact(feature.ptr())) kit::raise_arg_type("feature", "str", feature);

    // Stays an empty handle when `feature` is None; the early return further down comes before its
    // first use in that case.
    py::object rec;
    if (!feature.is_none()) {
        rec = lookup(self, feature);
        // The role being assigned is not among the checks, so giving a column the role it already
        // holds is allowed. The order of `checks` matters only for a record with several flags
        // set: the first one found is named in the message.
        for (const Role *other : checks)
            if (truth(kit::attr(rec, other->is)())) throw py::value_error(conflict_message(*other, role));
    }
    py::object previous_name = kit::attr(self, role.slot);
    py::object previous;
    // Goes through the public get_feature, so a slot naming a column that is no longer in the
    // dictionary raises ValueError here, before any flag has changed.
    if (!previous_name.is_none()) previous = kit::attr(self, "get_feature")(previous_name);

    if (previous) {
        // The old holder must be cleared before the new one is set, because they can be the same
        // record. If y is the target and is made the target again, its flag goes to False and then
        // back to True; in the reverse order the slot would name y while y's flag stayed False.
        kit::attr(previous, role.remove_as)();
        kit::set_attr(self, role.slot, py::none());
    }
    // Clearing a role ends here: the former holder keeps its active flag and type, so an active
    // column becomes a model input again. After clearing the target, the task type also keeps its
    // last value.
    if (feature.is_none()) return;
    // This also switches the column on, so an inactive column becomes active by getting a role.
    kit::attr(rec, role.set_as)();
    kit::set_attr(self, role.slot, feature);

    if (&role == &TARGET) {
        py::object type = kit::attr(rec, "type");
        // The task type follows the new target's type: moving the target from a NUMERICAL to a
        // CATEGORICAL column changes REGRESSION to CLASSIFICATION. With a type equal to neither
        // constant the task type stays as it was.
        if (equal(type, kit::g("NUMERICAL")))
            kit::set_attr(self, D_TASK_TYPE, kit::g("REGRESSION"));
        else if (equal(type, kit::g("CATEGORICAL")))
            kit::set_attr(self, D_TASK_TYPE, kit::g("CLASSIFICATION"));
    }
}

py::object role_index(py::handle self, const Role &role) {
    // The slot is looked up as a column only after the has_ method says it is filled, since
    // get_feature(None) would raise. The result is the record's stored id, not a position worked
    // out from the dictionary.
    if (!truth(kit::attr(self, role.has)())) return py::none();
    return int_result(kit::attr(kit::attr(self, "get_feature")(kit::attr(self, role.slot)), "id"));
}

// ---------------------------------------------------------------------------------------------------
// Column lists

// Call fn(name, record) for every column, in column order. No per-column allocation (wide tables make
// many columns); each entry is held while fn runs, and a dictionary that changes size under the walk is
// refused as Python refuses it.
template <class Fn> void each_column(py::handle self, Fn &&fn) {
    py::object feats = features_of(self);
    // PyDict_Next on something that is not a dict just reports the end, so without this test a
    // wrong object would look like a data set with no columns. PyDict_GET_SIZE does not check its
    // argument either.
    if (!PyDict_Check(feats.ptr())) throw py::type_error("the column dictionary must be a dict");
    const Py_ssize_t n = PyDict_GET_SIZE(feats.ptr());
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(feats.ptr(), &pos, &k, &v)) {
        // PyDict_Next hands out borrowed references. Holding both keeps them alive if fn runs code
        // that replaces the entry in the dictionary.
        py::object key = py::reinterpret_borrow<py::object>(k), rec = py::reinterpret_borrow<py::object>(v);
        // A true result ends the walk early, as has_features uses it; callbacks that need every
        // column must return false.
        if (fn(key, rec)) return;
        // PyDict_Next may not go on over a dictionary that has been resized, so the size is
        // compared before the next step. Putting a new value under an existing key leaves the size
        // alone and is allowed.
        if (PyDict_GET_SIZE(feats.ptr()) != n) kit::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
    }
}

// Call `listed` on the records of the columns in `names` and `others` on the rest. Every membership test is
// answered before any record changes, so a container that fails part-way changes nothing.
void switch_columns(py::handle self, py::handle names, const char *listed, const char *others) {
    // First pass: pairs each record with its answer and holds a reference to it, so the second
    // pass no longer needs the dictionary. With columns a, b, c and the names b and x, the plan is
    // a false, b true, c false; x matches no column and is ignored without an error.
    std::vector<std::pair<py::object, bool>> plan;
    each_column(self, [&](py::handle k, py::handle r) {
        plan.emplace_back(py::reinterpret_borrow<py::object>(r), contains(names, k));
        return false;
    });
    // Second pass, in column order. The methods are looked up by name, so a subclass of Feature
    // may do its own work when it is switched.
    for (auto &p : plan) kit::attr(p.first, p.second ? listed : others)();
}


// What collect takes from each column. Name is the dictionary key, not the name stored in the
// record.
enum class Pick { Name, Type, Id };

py::list collect(py::handle self, Pick pick, bool only_features) {
    py::object feats = features_of(self);
    // All names can be copied from the dictionary in one call, since no record has to be
    // consulted.
    if (pick == Pick::Name && !only_features) {
        PyObject *keys = PyDict_Keys(feats.ptr());
        if (!keys) throw py::error_already_set();
        return py::reinterpret_steal<py::list>(keys);
    }
    py::list out;
    each_column(self, [&](py::handle k, py::handle r) {
        // The same test serves names, types and ids, so feature_names, feature_types and
        // feature_indices line up by position as long as the columns do not change between the
        // accesses.
        if (only_features && !record_is_feature(r)) return false;
        py::object v = pick == Pick::Name ? py::reinterpret_borrow<py::object>(k)
                       : pick == Pick::Type ? member(r, F_TYPE, "type")
                                            : member(r, F_ID, "id");
        // PyList_Append takes its own reference, so `v` may be released at the end of each step.
        if (PyList_Append(out.ptr(), v.ptr()) < 0) throw py::error_already_set();
        return false;
    });
    return out;
}

// ---------------------------------------------------------------------------------------------------
// The dictionary road

// Build the columns from a features dictionary (column name -> entry as Feature.to_dict writes it).
// A role held by two columns, or two roles held by one column, is refused: either would silently drop a
// column from the model inputs.
void init_from_dict(py::handle self, py::handle features) {
    py::dict out;
    // The empty dictionary is attached first and filled in place. If an entry is refused, the
    // instance holds the columns built before it and its four role slots are still None, because
    // they are written only after the last entry.
    kit::set_attr(self, D_FEATURES, out);
    for (const Role *r : {&TARGET, &SAMPLE_WEIGHT, &PREDICTION, &PREDICTION_PROBA}) kit::set_attr(self, r->slot, py::none());

    py::handle fcls = g_feature.get();
    // holder[i], order[i] and held[i] belong to the same role. holder[i] is the key of the column
    // that has it, with None for not taken yet.
    py::object holder[4] = {py::none(), py::none(), py::none(), py::none()};
    // Sets which role is named first when one column claims two. It is independent of the check
    // order the role setters use.
    const Role *order[4] = {&SAMPLE_WEIGHT, &TARGET, &PREDICTION, &PREDICTION_PROBA};

    // Calls the object's own items(), so a mapping that is not a dict works here too.
    for (py::handle item : kit::attr(features, "items")()) {
        py::object key = item[py::int_(0)];
        py::object record = item[py::int_(1)];
        bool held[4];
        // All four role keys must be present in the entry: a dict lacking one raises KeyError,
        // even though the Feature constructor has defaults for them. The values are judged by
        // truth, so 0 and None mean the role is not held.
        for (int i = 0; i < 4; ++i) held[i] = truth(record[py::str(order[i]->word)]);

        const Role *first = nullptr;
        // Looks for two roles on one column. With target and prediction both true for x, i = 1
        // sets `first` to target and i = 2 throws "Feature 'x' is assigned to be both target and
        // prediction; a feature can hold only one role".
        for (int i = 0; i < 4; ++i) {
            if (!held[i]) continue;
            if (first)
                throw py::value_error("Feature '" + kit::text(key) + "' is assigned to be both " +
                                      first->word + " and " + order[i]->word +
                                      "; a feature can hold only one role");
            first = order[i];
        }
        // Looks for one role on two columns. If a was the target and b claims it too, holder[1] is
        // already a, and the message says that b is assigned to be target, which feature 'a'
        // already is.
        for (int i = 0; i < 4; ++i) {
            if (!held[i] || holder[i].is_none()) continue;
            throw py::value_error("Feature '" + kit::text(key) + "' is assigned to be " +
                                  order[i]->word + ", which feature '" + kit::text(holder[i]) +
                                  "' already is; a role can be held by only one feature");
        }
        for (int i = 0; i < 4; ++i)
            if (held[i]) holder[i] = key;

        // A copy of the entry, passed as keyword arguments: the caller's entry is not kept.
        py::object kwargs = py::reinterpret_borrow<py::object>((PyObject *)&PyDict_Type)(record);
        // PyObject_Call accepts keyword arguments only as a real dict, which the conversion above
        // provides for other mappings as well. The copy is shallow: a statistics dictionary in the
        // entry is shared with the caller.
        PyObject *f = PyObject_Call(fcls.ptr(), py::tuple().ptr(), kwargs.ptr());
        if (!f) throw py::error_already_set();
        // The column is filed under the mapping's key; the entry's own name goes only into the
        // record. PyObject_SetItem does not take over the reference to `f`, so it is released on
        // both paths.
        if (PyObject_SetItem(out.ptr(), key.ptr(), f) < 0) {
            Py_DECREF(f);
            throw py::error_already_set();
        }
        Py_DECREF(f);
    }
    // The slots are written directly and not through set_role, because the records already carry
    // their flags from the entries. The task type is therefore not derived here and stays as the
    // constructor stored it.
    for (int i = 0; i < 4; ++i) kit::set_attr(self, order[i]->slot, holder[i]);
}

// ---------------------------------------------------------------------------------------------------
// The list road

void init_from_scratch(py::handle self, py::handle feature_names, py::handle feature_types) {
    py::dict out;
    // Attached before any column exists, because set_target_feature at the end finds the last
    // column through this attribute.
    kit::set_attr(self, D_FEATURES, out);
    for (const Role *r : {&TARGET, &SAMPLE_WEIGHT, &PREDICTION, &PREDICTION_PROBA}) kit::set_attr(self, r->slot, py::none());

    py::handle fcls = g_feature.get();
    // Stops at the shorter list. With two names and three types, the third type is unused. With
    // three distinct names and two types, only two columns are made, and choosing the third name
    // as target then raises ValueError. PyList_GET_SIZE and PyList_GET_ITEM check no types, so
    // both arguments have to be lists.
    for (Py_ssize_t i = 0;; ++i) {
        // Sizes re-read each step: the lists are the caller's.
        if (i >= PyList_GET_SIZE(feature_names.ptr()) || i >= PyList_GET_SIZE(feature_types.ptr())) break;
        // PyList_GET_ITEM gives a borrowed reference. Name and type are held because the calls
        // below can run Python code that changes the caller's lists.
        py::object name = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(feature_names.ptr(), i));
        py::object type = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(feature_types.ptr(), i));
        py::object id = py::int_(i);
        // Positional order of the Feature constructor after self. The other parameters take their
        // defaults: active, no role, no statistics.
        PyObject *args[] = {id.ptr(), name.ptr(), type.ptr()};
        PyObject *f = PyObject_Vectorcall(fcls.ptr(), args, 3, nullptr);
        if (!f) throw py::error_already_set();
        // A repeated name replaces the earlier record but keeps its place in the dictionary. The
        // names a, b, a give two columns in the order a, b, where a has id 2 and the type listed
        // third.
        int r = PyDict_SetItem(out.ptr(), name.ptr(), f);
        Py_DECREF(f);
        if (r < 0) throw py::error_already_set();
    }
    const Py_ssize_t n = PyList_GET_SIZE(feature_names.ptr());
    // Without this test an empty list would be read at index -1 below. The error is the one Python
    // raises for the last item of an empty list.
    if (n == 0) throw py::index_error("list index out of range");
    py::object last = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(feature_names.ptr(), n - 1));
    // Goes through the public setter, so the task type is derived as well. A task_type given to
    // the constructor is replaced when the last column is numerical or categorical, and kept
    // otherwise.
    kit::attr(self, "set_target_feature")(last);
}

// ---------------------------------------------------------------------------------------------------
// Notebook display

py::str html_table(py::dict d) {
    py::object escape = kit::import_attr("html", "escape");
    std::string s = "<table>";
    for (auto item : d) {
        s += "<tr><th>";
        // Column names, tags and descriptions are free text. html.escape replaces the characters
        // HTML treats as markup, so a name such as a<b is displayed as written. Nested values,
        // such as the features entry, are shown as one cell holding their str form.
        s += escape(py::str(item.first)).cast<std::string>();
        s += "</th><td>";
        s += escape(py::str(item.second)).cast<std::string>();
        s += "</td></tr>";
    }
    s += "</table>";
    return py::str(s);
}

}  // namespace

KIT_MODULE(traitledger, m) {
    py::object constants = kit::import("veltora.utils.constants");
    // These are the four names that set_role, set_type and the type and task tests ask kit::g for,
    // so a constant newly used there needs a place in this list.
    for (const char *name : {"NUMERICAL", "CATEGORICAL", "REGRESSION", "CLASSIFICATION"})
        m.attr(name) = constants.attr(name);

    // =================================================================================================
    // Feature

    kit::Class F("Feature", kit::bases(),
                 "Metadata of one column: position, name, feature type, active flag, role flags and statistics.");
    g_feature = F.ref();

    F.def("__init__",
          "(self, id: int, name: str, type: str, active=True, target=False, sample_weight=False, prediction=False, "
          "prediction_proba=False, statistics: dict = None)",
          [](kit::Args a) {
              // a[0] is self and the rest follow the signature's order, which init_from_scratch
              // also relies on when it passes id, name and type by position. The type is stored as
              // given; the limit to the two constants is applied in set_type.
              py::handle self = a[0];
              kit::set_attr(self, F_ID, a[1]);
              kit::set_attr(self, F_NAME, a[2]);
              kit::set_attr(self, F_TYPE, a[3]);
              kit::set_attr(self, F_ACTIVE, a[4]);
              kit::set_attr(self, F_TARGET, a[5]);
              kit::set_attr(self, F_SAMPLE_WEIGHT, a[6]);
              kit::set_attr(self, F_PREDICTION, a[7]);
              kit::set_attr(self, F_PREDICTION_PROBA, a[8]);
              kit::set_attr(self, F_STATISTICS, a[9]);
          });

    F.property("id", [](py::handle self) { return kit::attr(self, F_ID); }, "Position of the column.");
    F.property("name", [](py::handle self) { return kit::attr(self, F_NAME); }, "Column name.");
    F.property("type", [](py::handle self) { return kit::attr(self, F_TYPE); }, "Feature type.");
    F.property("statistics", [](py::handle self) { return kit::attr(self, F_STATISTICS); },
               "Summary statistics of the column (the stored dictionary itself), or None.");

    // The predicates return the stored object and not a converted bool, which is why their callers
    // in this module pass the result through truth().
    F.def("is_active", "(self)", [](py::handle self) { return kit::attr(self, F_ACTIVE); },
          "The active flag, as stored.");
    F.def("is_target", "(self)", [](py::handle self) { return kit::attr(self, F_TARGET); },
          "The target flag, as stored.");
    F.def("is_sample_weight", "(self)", [](py::handle self) { return kit::attr(self, F_SAMPLE_WEIGHT); },
          "The sample-weight flag, as stored.");
    F.def("is_prediction", "(self)", [](py::handle self) { return kit::attr(self, F_PREDICTION); },
          "The prediction flag, as stored.");
    F.def("is_prediction_proba", "(self)", [](py::handle self) { return kit::attr(self, F_PREDICTION_PROBA); },
          "The prediction-probability flag, as stored.");
    F.def("is_feature", "(self)", [](py::handle self) -> bool {
        // A plain record is answered straight from its members. record_is_feature calls this
        // method only for records that are not plain, so the two never call each other in a
        // circle.
        if (is_plain_feature(self)) return record_is_feature(self);
        // A subclass may override the predicates: ask them, in this order.
        if (!truth(kit::attr(self, "is_active")())) return false;
        for (const char *p : {"is_target", "is_prediction_proba", "is_prediction", "is_sample_weight"})
            if (truth(kit::attr(self, p)())) return false;
        return true;
    }, "True when the column is a model input: active and holding no role.");
    F.def("is_numerical", "(self)", [](py::handle self) {
        // Hands back the comparison's own result as an object, where equal() would reduce it to a
        // C++ bool. PyObject_RichCompare returns a new reference, and the steal takes it over.
        return py::reinterpret_steal<py::object>(
            PyObject_RichCompare(kit::attr(self, F_TYPE).ptr(), kit::g("NUMERICAL").ptr(), Py_EQ));
    }, "Whether the feature type equals NUMERICAL.");
    F.def("is_categorical", "(self)", [](py::handle self) {
        return py::reinterpret_steal<py::object>(
            PyObject_RichCompare(kit::attr(self, F_TYPE).ptr(), kit::g("CATEGORICAL").ptr(), Py_EQ));
    }, "Whether the feature type equals CATEGORICAL.");

    // Setting a role also switches the column on; removing one leaves the active flag alone.
    F.def("set_as_target", "(self)", [](py::handle self) {
        // The record knows nothing of its container: this neither clears another role on the same
        // record nor updates the container's slot. Use set_target_feature on the container to keep
        // flags, slots and the one-role rule in step; the same goes for the other three roles.
        kit::set_attr(self, F_ACTIVE, Py_True);
        kit::set_attr(self, F_TARGET, Py_True);
    }, "Mark the column as the target (and active).");
    F.def("remove_as_target", "(self)", [](py::handle self) { kit::set_attr(self, F_TARGET, Py_False); },
          "Clear the target flag.");
    F.def("set_as_sample_weight", "(self)", [](py::handle self) {
        kit::set_attr(self, F_ACTIVE, Py_True);
        kit::set_attr(self, F_SAMPLE_WEIGHT, Py_True);
    }, "Mark the column as the sample weight (and active).");
    F.def("remove_as_sample_weight", "(self)", [](py::handle self) { kit::set_attr(self, F_SAMPLE_WEIGHT, Py_False); },
          "Clear the sample-weight flag.");
    F.def("set_as_prediction", "(self)", [](py::handle self) {
        kit::set_attr(self, F_ACTIVE, Py_True);
        kit::set_attr(self, F_PREDICTION, Py_True);
    }, "Mark the column as a prediction (and active).");
    F.def("remove_as_prediction", "(self)", [](py::handle self) { kit::set_attr(self, F_PREDICTION, Py_False); },
          "Clear the prediction flag.");
    F.def("set_as_prediction_proba", "(self)", [](py::handle self) {
        kit::set_attr(self, F_ACTIVE, Py_True);
        kit::set_attr(self, F_PREDICTION_PROBA, Py_True);
    }, "Mark the column as a predicted probability (and active).");
    F.def("remove_as_prediction_proba", "(self)",
          [](py::handle self) { kit::set_attr(self, F_PREDICTION_PROBA, Py_False); },
          "Clear the prediction-probability flag.");
    F.def("remove_all_tags", "(self)", [](py::handle self) {
        // The tags meant here are the role flags, not the data set's `tags` field. The container's
        // slots are not changed by this call.
        kit::set_attr(self, F_TARGET, Py_False);
        kit::set_attr(self, F_SAMPLE_WEIGHT, Py_False);
        kit::set_attr(self, F_PREDICTION, Py_False);
        kit::set_attr(self, F_PREDICTION_PROBA, Py_False);
    }, "Clear all four role flags; the active flag is left as it is.");
    F.def("activate", "(self)", [](py::handle self) { kit::set_attr(self, F_ACTIVE, Py_True); },
          "Switch the column on.");
    F.def("deactivate", "(self)", [](py::handle self) { kit::set_attr(self, F_ACTIVE, Py_False); },
          "Switch the column off; its role flags are kept.");
    F.def("set_type", "(self, type_value: str)", [](py::handle self, py::handle type_value) {
        // Checked before anything is stored, so a refused value leaves the old type in place.
        if (!equal(type_value, kit::g("NUMERICAL")) && !equal(type_value, kit::g("CATEGORICAL")))
            throw py::value_error("Invalid feature type, must be numerical or categorical");
        kit::set_attr(self, F_TYPE, type_value);
    }, "Set the feature type to NUMERICAL or CATEGORICAL.");
    F.def("set_statistics", "(self, statistics: dict)",
          [](py::handle self, py::handle statistics) { kit::set_attr(self, F_STATISTICS, statistics); },
          "Replace the column's statistics by this dictionary (kept, not copied).");

    F.def("to_dict", "(self, light=True) -> dict", [](py::handle self, py::handle light) {
        // `light` is judged by truth, so 0 or None also gives the full entry with the statistics.
        return feature_entry(self, truth(light));
    }, "The column's entry: its constructor arguments by name; the statistics only when `light` is false.");
    F.finish();

    // =================================================================================================
    // DataTraitledger

    kit::Class D("DataTraitledger", kit::bases(),
                 "Metadata of a tabular data set: its columns (one Feature each, in column order), their roles, "
                 "the task type, sample index sets, name, description, tags and version.");

    D.def("__init__",
          "(self, name: str = None, description: str = None, features: dict = None, feature_names: list = None, "
          "feature_types: list = None, tags: dict = None, train_idx=None, test_idx=None, inactive_sample_idx=None, "
          "inactive_sample_idx_train=None, inactive_sample_idx_test=None, task_type: str = None, "
          "version: Optional[int] = 1)",
          [](kit::Args a) {
              // The indices follow the signature with self at 0: features is 3, feature_names 4,
              // feature_types 5 and tags 6. A parameter inserted in the signature shifts every
              // index after it.
              py::handle self = a[0];
              py::handle version = a[13];
              kit::set_attr(self, D_NAME, a[1]);
              kit::set_attr(self, D_DESCRIPTION, a[2]);
              kit::set_attr(self, D_TAGS, a[6]);
              kit::set_attr(self, D_VERSION, version);
              kit::set_attr(self, D_TRAIN_IDX, a[7]);
              kit::set_attr(self, D_TEST_IDX, a[8]);
              kit::set_attr(self, D_INACTIVE_IDX, a[9]);
              kit::set_attr(self, D_INACTIVE_IDX_TRAIN, a[10]);
              kit::set_attr(self, D_INACTIVE_IDX_TEST, a[11]);
              // Has to be stored before the columns are built: on the list road set_target_feature
              // derives the task type afterwards, and a later assignment here would overwrite that
              // result.
              kit::set_attr(self, D_TASK_TYPE, a[12]);
              // A features dictionary wins and the name and type lists are then ignored. This is
              // what lets to_dict output, which holds all three, be passed back to the
              // constructor. Both roads are called as methods on self, so a subclass can replace
              // them.
              if (!a[3].is_none())
                  kit::attr(self, "_init_from_dict")(a[3]);
              else
                  kit::attr(self, "_init_from_scratch")(a[4], a[5]);
          },
          "Build from a features dictionary (as `features_to_dict` writes it) or, without one, from the column "
          "names and types; on the list road the last listed column becomes the target.");

    D.def("_init_from_dict", "(self, features)", [](py::handle self, py::handle features) {
        init_from_dict(self, features);
    }, "Build the columns and role slots from a features dictionary.");
    D.def("_init_from_scratch", "(self, feature_names: list, feature_types: list)",
          [](py::handle self, py::handle names, py::handle types) { init_from_scratch(self, names, types); },
          "Build the columns from aligned name and type lists and make the last name the target.");

    D.def("_validate_feature_name_", "(self, feature_name: str)", [](py::handle self, py::handle feature_name) {
        // Uses the lookup only for its error; the record found is dropped.
        lookup(self, feature_name);
    }, "Raise ValueError unless the name is a column.");
    D.def("get_feature", "(self, name: str)", [](py::handle self, py::handle name) { return lookup(self, name); },
          "The Feature record of a column (the stored object itself).");

    // Stored fields.
    D.property("name", [](py::handle self) { return kit::attr(self, D_NAME); }, "Data set name.");
    D.property("description", [](py::handle self) { return kit::attr(self, D_DESCRIPTION); }, "Description.");
    D.property("tags", [](py::handle self) { return kit::attr(self, D_TAGS); }, "Tags.");
    D.property("version", [](py::handle self) { return kit::attr(self, D_VERSION); }, "Version.");
    D.property("task_type", [](py::handle self) { return kit::attr(self, D_TASK_TYPE); }, "Task type.");
    // Adding or removing entries through the returned dictionary acts on the data set at once but
    // does not update the role slots.
    D.property("features", [](py::handle self) { return features_of(self); },
               "The column dictionary itself: column name to Feature, in column order.");
    D.property("raw_train_idx", [](py::handle self) { return kit::attr(self, D_TRAIN_IDX); },
               "Index set of the training samples, as stored.");
    D.property("raw_test_idx", [](py::handle self) { return kit::attr(self, D_TEST_IDX); },
               "Index set of the test samples, as stored.");
    D.property("inactive_sample_idx", [](py::handle self) { return kit::attr(self, D_INACTIVE_IDX); },
               "Index set of the inactive samples, as stored.");
    D.property("inactive_sample_idx_train", [](py::handle self) { return kit::attr(self, D_INACTIVE_IDX_TRAIN); },
               "Index set of the inactive training samples, as stored.");
    D.property("inactive_sample_idx_test", [](py::handle self) { return kit::attr(self, D_INACTIVE_IDX_TEST); },
               "Index set of the inactive test samples, as stored.");

    // Column lists: new lists at each access, in column order.
    D.property("all_feature_names", [](py::handle self) { return collect(self, Pick::Name, false); },
               "Names of all columns.");
    D.property("all_feature_types", [](py::handle self) { return collect(self, Pick::Type, false); },
               "Types of all columns.");
    D.property("feature_names", [](py::handle self) { return collect(self, Pick::Name, true); },
               "Names of the model inputs (active columns holding no role).");
    D.property("feature_types", [](py::handle self) { return collect(self, Pick::Type, true); },
               "Types of the model inputs.");
    D.property("feature_indices", [](py::handle self) { return collect(self, Pick::Id, true); },
               "Column ids of the model inputs.");

    // Roles.
    D.property("target_feature_name", [](py::handle self) { return name_result(kit::attr(self, D_TARGET)); },
               "Name of the target column, or None.");
    D.property("sample_weight_name", [](py::handle self) { return name_result(kit::attr(self, D_SAMPLE_WEIGHT)); },
               "Name of the sample-weight column, or None.");
    D.property("prediction_name", [](py::handle self) { return name_result(kit::attr(self, D_PREDICTION)); },
               "Name of the prediction column, or None.");
    D.property("prediction_proba_name",
               [](py::handle self) { return name_result(kit::attr(self, D_PREDICTION_PROBA)); },
               "Name of the prediction-probability column, or None.");
    D.property("target_feature_index", [](py::handle self) {
        // No guard: without a target this fails as get_feature(None) does.
        return int_result(kit::attr(kit::attr(self, "get_feature")(kit::attr(self, D_TARGET)), "id"));
    }, "Column id of the target.");
    D.property("sample_weight_index", [](py::handle self) { return role_index(self, SAMPLE_WEIGHT); },
               "Column id of the sample weight, or None.");
    D.property("prediction_index", [](py::handle self) { return role_index(self, PREDICTION); },
               "Column id of the prediction, or None.");
    D.property("prediction_proba_index", [](py::handle self) { return role_index(self, PREDICTION_PROBA); },
               "Column id of the prediction probability, or None.");

    // Simple setters.
    D.def("set_name", "(self, name: str)", [](py::handle self, py::handle v) { kit::set_attr(self, D_NAME, v); },
          "Set the data set name.");
    D.def("set_version", "(self, version: int)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_VERSION, v); }, "Set the version.");
    D.def("set_description", "(self, description: str)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_DESCRIPTION, v); }, "Set the description.");
    D.def("set_tags", "(self, tags: dict)", [](py::handle self, py::handle v) { kit::set_attr(self, D_TAGS, v); },
          "Set the tags.");
    D.def("set_train_idx", "(self, train_idx)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_TRAIN_IDX, v); },
          "Set the training index set (stored as given).");
    D.def("set_test_idx", "(self, test_idx)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_TEST_IDX, v); },
          "Set the test index set (stored as given).");
    D.def("set_inactive_sample_idx", "(self, inactive_sample_idx)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_INACTIVE_IDX, v); },
          "Set the inactive-sample index set (stored as given).");
    D.def("set_inactive_sample_idx_train", "(self, inactive_sample_idx_train)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_INACTIVE_IDX_TRAIN, v); },
          "Set the inactive training-sample index set (stored as given).");
    D.def("set_inactive_sample_idx_test", "(self, inactive_sample_idx_test)",
          [](py::handle self, py::handle v) { kit::set_attr(self, D_INACTIVE_IDX_TEST, v); },
          "Set the inactive test-sample index set (stored as given).");

    // Role setters. The conflict checks run in each setter's own order.
    D.def("set_target_feature", "(self, feature: Optional[str])", [](py::handle self, py::handle feature) {
        set_role(self, feature, TARGET, {&PREDICTION, &PREDICTION_PROBA, &SAMPLE_WEIGHT});
    }, "Make the column the target (None clears it); the task type follows a numerical or categorical target.");
    D.def("set_sample_weight", "(self, feature: Optional[str])", [](py::handle self, py::handle feature) {
        set_role(self, feature, SAMPLE_WEIGHT, {&PREDICTION, &PREDICTION_PROBA, &TARGET});
    }, "Make the column the sample weight (None clears it).");
    D.def("set_prediction", "(self, feature: Optional[str])", [](py::handle self, py::handle feature) {
        set_role(self, feature, PREDICTION, {&SAMPLE_WEIGHT, &PREDICTION_PROBA, &TARGET});
    }, "Make the column the prediction (None clears it).");
    D.def("set_prediction_proba", "(self, feature: Optional[str])", [](py::handle self, py::handle feature) {
        set_role(self, feature, PREDICTION_PROBA, {&PREDICTION, &SAMPLE_WEIGHT, &TARGET});
    }, "Make the column the predicted probability (None clears it).");

    D.def("set_active_features", "(self, features: list)", [](py::handle self, py::handle features) {
        // An empty list switches every column off, columns with a role included.
        switch_columns(self, membership(features), "activate", "deactivate");
    }, "Switch on the listed columns and switch off all others (roles are not consulted).");
    D.def("set_inactive_features", "(self, features)", [](py::handle self, py::handle features) {
        // One name given alone is one column, not a sequence of letters.
        py::object names = PyUnicode_Check(features.ptr()) ? py::object(py::make_tuple(features))
                                                            : membership(features);
        // Both refusals come before switch_columns, so a refused call changes no column. A
        // prediction or prediction-probability column may be listed.
        if (contains(names, kit::attr(self, D_TARGET)))
            kit::raise(PyExc_RuntimeError, "Cannot set target feature as inactive features");
        if (contains(names, kit::attr(self, D_SAMPLE_WEIGHT)))
            kit::raise(PyExc_RuntimeError, "Cannot set sample_weight feature as inactive features");
        // Each call sets the whole state and does not add to the last one: after inactivating a
        // and then, in a second call, b, column a is active again.
        switch_columns(self, names, "deactivate", "activate");
    }, "Switch off the listed columns and switch on all others; the target and the sample weight may not be "
       "listed.");

    D.def("has_features", "(self)", [](py::handle self) -> bool {
        bool found = false;
        // The lambda assigns and returns `found`, so the walk stops at the first model input. With
        // no columns it stays false.
        each_column(self, [&](py::handle, py::handle r) { return found = record_is_feature(r); });
        return found;
    }, "Whether at least one column is a model input.");
    D.def("has_target", "(self)", [](py::handle self) { return !kit::attr(self, D_TARGET).is_none(); },
          "Whether a target is assigned.");
    D.def("has_sample_weight", "(self)", [](py::handle self) { return !kit::attr(self, D_SAMPLE_WEIGHT).is_none(); },
          "Whether a sample weight is assigned.");
    D.def("has_prediction", "(self)", [](py::handle self) { return !kit::attr(self, D_PREDICTION).is_none(); },
          "Whether a prediction column is assigned.");
    D.def("has_prediction_proba", "(self)",
          [](py::handle self) { return !kit::attr(self, D_PREDICTION_PROBA).is_none(); },
          "Whether a prediction-probability column is assigned.");

    D.def("set_task_type", "(self, task: str)",
          [](py::handle self, py::handle task) { kit::set_attr(self, D_TASK_TYPE, task); },
          "Set the task type (stored as given).");
    D.def("is_regression", "(self)",
          [](py::handle self) { return equal(kit::attr(self, D_TASK_TYPE), kit::g("REGRESSION")); },
          "Whether the task type is REGRESSION.");
    D.def("is_classification", "(self)",
          [](py::handle self) { return equal(kit::attr(self, D_TASK_TYPE), kit::g("CLASSIFICATION")); },
          "Whether the task type is CLASSIFICATION.");
    D.def("set_feature_type", "(self, feature: str, feature_type: str)",
          [](py::handle self, py::handle feature, py::handle feature_type) {
              kit::attr(kit::attr(self, "get_feature")(feature), "set_type")(feature_type);
          }, "Change one column's type to NUMERICAL or CATEGORICAL (the task type is not recomputed).");
    D.def("set_feature_statistics", "(self, feature: str, statistics: dict)",
          [](py::handle self, py::handle feature, py::handle statistics) {
              // Indexes the dictionary directly, so an unknown column raises KeyError here, not
              // the ValueError that get_feature gives.
              py::object rec = features_of(self)[feature];
              kit::attr(rec, "set_statistics")(statistics);
          }, "Replace one column's statistics.");

    // Dictionary form.
    D.def("features_to_dict", "(self) -> dict", [](py::handle self) {
        py::dict out;
        each_column(self, [&](py::handle k, py::handle r) {
            // A plain record is written without a Python call. A subclass is asked through to_dict
            // with its default argument, so it can add keys of its own, which its entry then
            // passes to the Feature constructor when the dictionary is read back.
            py::object entry = is_plain_feature(r) ? py::object(feature_entry(r, true)) : kit::attr(r, "to_dict")();
            if (PyDict_SetItem(out.ptr(), k.ptr(), entry.ptr()) < 0) throw py::error_already_set();
            return false;
        });
        return out;
    }, "Column name to light feature entry, for every column in column order.");
    D.def("to_dict", "(self) -> dict", [](py::handle self) {
        py::dict d;
        // Values are read through the public properties, so overrides in a subclass show up in the
        // result. The keys have to stay constructor parameter names because from_json passes them
        // as keyword arguments.
        put(d, "name", kit::attr(self, "name"));
        put(d, "description", kit::attr(self, "description"));
        put(d, "tags", kit::attr(self, "tags"));
        put(d, "version", kit::attr(self, "version"));
        put(d, "features", kit::attr(self, "features_to_dict")());
        // The key feature_names takes all_feature_names, as the constructor's parameter means
        // every column. The property called feature_names lists only the model inputs and would
        // drop the target and the inactive columns here.
        put(d, "feature_names", kit::attr(self, "all_feature_names"));
        put(d, "feature_types", kit::attr(self, "all_feature_types"));
        put(d, "train_idx", kit::attr(self, "raw_train_idx"));
        put(d, "test_idx", kit::attr(self, "raw_test_idx"));
        put(d, "inactive_sample_idx", kit::attr(self, "inactive_sample_idx"));
        put(d, "inactive_sample_idx_train", kit::attr(self, "inactive_sample_idx_train"));
        put(d, "inactive_sample_idx_test", kit::attr(self, "inactive_sample_idx_test"));
        put(d, "task_type", kit::attr(self, "task_type"));
        return d;
    }, "The metadata dictionary: thirteen keys, named as the constructor's parameters.");
    // Captured by value in the lambda below, which outlives this function and its local `D`.
    // from_json builds this class whatever `cls` is, so calling it on a subclass still gives a
    // DataTraitledger.
    const kit::ClassRef dref = D.ref();
    D.classmethod("from_json", "(cls, path)", [dref](py::handle cls, py::handle path) {
        (void)cls;
        py::object open = kit::import_attr("io", "open");
        py::object f = open(path, "r", py::arg("encoding") = "utf-8");
        py::object text;
        try {
            text = f.attr("read")();
        } catch (...) {
            // Closes the file when reading fails, for instance on bytes that are not UTF-8, and
            // then passes the read error on. pybind11 has already moved that error out of Python's
            // error indicator, so calling close() here is possible.
            f.attr("close")();
            throw;
        }
        f.attr("close")();
        py::object parsed = kit::import_attr("json", "loads")(text);
        // PyObject_Call needs a real dict for its keyword arguments, and valid JSON may hold
        // something else. A file containing [1, 2] ends in the message "must be a mapping, not
        // list", in the wording Python uses for a bad ** argument.
        if (!PyDict_Check(parsed.ptr()))
            throw py::type_error(std::string("DataTraitledger() argument after ** must be a mapping, not ") +
                                 type_name(parsed));
        // Every key in the file becomes a keyword argument. A file written from to_dict has a
        // features entry, so the columns take the dictionary road, with their roles taken from the
        // entries and the task type from the file.
        PyObject *out = PyObject_Call(dref.get().ptr(), py::tuple().ptr(), parsed.ptr());
        if (!out) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(out);
    }, "A new DataTraitledger from a JSON file (UTF-8) holding one metadata dictionary.");
    D.def("_repr_html_", "(self) -> str", [](py::handle self) {
        // Calls the public to_dict, so a subclass that extends the dictionary gets the extra rows
        // in its table too.
        return html_table(kit::attr(self, "to_dict")());
    }, "The metadata dictionary as an HTML table, for notebooks.");
    D.finish();
}
