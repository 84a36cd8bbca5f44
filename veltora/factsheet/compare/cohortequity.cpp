// CompareCohortequity: the Cohortequity test of every model of a list on one set of bins (see cohort.hpp).
#include "cohort.hpp"

KIT_MODULE(cohortequity, m) { cohortcmp::define(m, "cohortequity"); }
