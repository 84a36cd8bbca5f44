// CompareCohortscore: the Cohortscore test of every model of a list on one set of bins (see cohort.hpp).
#include "cohort.hpp"

KIT_MODULE(cohortscore, m) { cohortcmp::define(m, "cohortscore"); }
