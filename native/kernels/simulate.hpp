// Seeded generators of the built-in tabular data sets (column-major, float64). Deterministic for a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltora {
namespace kernels {

struct SimTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> cols;
};

// Simulated credit applications: a binary target "Status" (1 = default) and two protected attributes.
SimTable simulate_credit(std::size_t n, std::uint64_t seed);
// Stand-ins with the columns of public data sets (hourly bike rentals, California districts, Taiwan
// credit-card clients); the relations are plausible, not the real ones.
SimTable synth_bike_sharing(std::size_t n, std::uint64_t seed);
SimTable synth_california_housing(std::size_t n, std::uint64_t seed);
SimTable synth_taiwan_credit(std::size_t n, std::uint64_t seed);

}  // namespace kernels
}  // namespace veltora
