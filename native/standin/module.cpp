// One stand-in module (see standins.hpp). The build gives its leaf name and dotted path:
//   VELTORA_STANDIN_LEAF=accuracy VELTORA_STANDIN_MODULE="veltora.factsheet.compare.accuracy"
#include "standins.hpp"

#define VELTORA_STANDIN_ENTRY(leaf, m) KIT_MODULE(leaf, m)

VELTORA_STANDIN_ENTRY(VELTORA_STANDIN_LEAF, m) { standin::define_module(VELTORA_STANDIN_MODULE); }
