// Option-builder classes from a table: a constructor whose parameters are the chart engine's option keys,
// which stores them as attributes in a fixed order, and `get_params()`, which hands back the options that
// are set as one dictionary in that order.
//
//   kit::option_class("Brush", "The `brush` block of a chart option.", kit::Emit::Expanding,
//                     kit::ChangedNameKey::Yes, {
//       // #  parameter   default          (rows in store order)
//       { 1, "id_",      "None"},
//       { 2, "toolbox",  "['rect', 'polygon', 'keep', 'clear']"},
//       ...
//   });
//
// - Rows are in store order, the order of the attributes and so of the emitted keys; the first column is the
//   parameter's place in the constructor's signature. Defaults are Python literals.
// - A parameter named with a trailing underscore (`id_`, `type_`, `min_`, `max_`, `range_`) is stored under
//   the name without it. A row's `key` "outer.inner" stores the value as entry "inner" of a dictionary
//   attribute "outer", built per instance and placed at the row of its first entry.
// - ChangedNameKey::Yes stores, after the options, `changed_name_key`: a new dictionary per instance from each
//   underscored parameter to its attribute (in the order id_, type_, min_, max_, range_; empty without one).
// - A list or dict default is copied for every instance that takes it, so no instance changes another's.
// - Emit::Expanding replaces a value that has its own `get_params` by that call's result; Emit::Plain emits
//   every value as it is. Both skip None, copy nothing and read the attributes as they are at each call.
#ifndef VELTORA_KIT_OPTIONCLASS_HPP
#define VELTORA_KIT_OPTIONCLASS_HPP

#include "kit.hpp"

#include <initializer_list>

namespace kit {

struct Option {
    int position;               // 1-based place in the constructor's signature
    const char *name;           // parameter name
    const char *default_value;  // Python literal
    const char *key = nullptr;  // attribute, where it is neither the name nor the name without its underscore
};

enum class Emit { Plain, Expanding };
enum class ChangedNameKey { No, Yes };

// Define the class on the module being initialised and return it.
py::object option_class(const char *name, const char *doc, Emit emit, ChangedNameKey changed,
                        std::initializer_list<Option> store_order);

}  // namespace kit

#endif  // VELTORA_KIT_OPTIONCLASS_HPP
