// CompareCohorttrust: the Cohorttrust test of every model of a list on one set of bins (see cohort.hpp).
#include "cohort.hpp"

KIT_MODULE(cohorttrust, m) { cohortcmp::define(m, "cohorttrust"); }
