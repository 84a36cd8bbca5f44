// CompareCohortgap: the Cohortgap test of every model of a list on one set of bins (see cohort.hpp).
#include "cohort.hpp"

KIT_MODULE(cohortgap, m) { cohortcmp::define(m, "cohortgap"); }
