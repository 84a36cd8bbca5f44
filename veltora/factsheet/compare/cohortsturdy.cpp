// CompareCohortsturdy: the Cohortsturdy test of every model of a list on one set of bins (see cohort.hpp).
#include "cohort.hpp"

KIT_MODULE(cohortsturdy, m) { cohortcmp::define(m, "cohortsturdy"); }
