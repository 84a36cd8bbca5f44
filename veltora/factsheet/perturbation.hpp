// Seeded perturbation of a split's feature matrix, shared by the tests that score a model on perturbed inputs.
// Numerical features get noise (Gaussian scaled by the feature's spread, or a shift of its quantile);
// categorical features are only resampled from their own values.
#pragma once

#include "testkit.hpp"

#include <kernels/validation.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vperturb {
namespace py = pybind11;
namespace kn = veltora::kernels;

// Positions of the features to perturb: all for None, else the name or the names given.
inline std::vector<std::size_t> feature_positions(py::handle perturb_features, py::list names) {
    std::vector<std::size_t> out;
    if (perturb_features.is_none()) {
        for (std::size_t j = 0; j < py::len(names); ++j) out.push_back(j);
        return out;
    }
    py::list given;
    if (PyUnicode_Check(perturb_features.ptr())) given.append(perturb_features);
    else if (PyList_Check(perturb_features.ptr()) || PyTuple_Check(perturb_features.ptr()))
        given = py::list(py::reinterpret_borrow<py::object>(perturb_features));
    else throw py::value_error("perturb_features must be a feature name, a list or tuple of names, or None.");
    if (py::len(given) == 0) throw py::value_error("perturb_features is empty: name at least one feature, or pass None.");
    for (auto g : given) {
        out.push_back(vtest::position_in(names, g, "perturb_features"));
    }
    return out;
}

inline void check_method(py::handle perturb_method) {
    const std::string how = kit::str_arg(perturb_method, "perturb_method");
    if (how != "normal" && how != "quantile") throw py::value_error("Unknown perturb_method '" + how + "': use 'normal' or 'quantile'.");
}

// The perturbations of one feature matrix: what each perturbed column needs is computed once, then every
// perturbed copy is one native pass.
class Perturber {
  public:
    Perturber(py::handle X, py::list names, py::list types, const std::vector<std::size_t> &cols, const std::string &how,
              const char *who) {
        py::object np = kit::np();
        try {
            X0obj_ = np.attr("ascontiguousarray")(X, py::arg("dtype") = "float64");
        } catch (py::error_already_set &e) {
            kit::rethrow_if_fatal(e);
            vtest::require_numeric(X, names, who);
            throw py::value_error(std::string(who) + " perturbs numeric feature matrices; this data set's features are not all numbers.");
        }
        X0_ = vtest::Doubles(X0obj_);
        if (X0_.ndim() != 2) throw py::value_error("The feature matrix must be two-dimensional.");
        n_ = static_cast<std::size_t>(X0_.shape(0));
        p_ = static_cast<std::size_t>(X0_.shape(1));
        sorted_.resize(cols.size());
        positions_.resize(cols.size());
        for (std::size_t k = 0; k < cols.size(); ++k) {
            const std::size_t j = cols[k];
            kn::Column c{X0_.data() + j, n_, p_};
            kn::PerturbColumn pc{j, 2, 0.0, nullptr, nullptr};
            if (kit::eq(types[j], kit::g("NUMERICAL"))) {
                if (how == "normal") {
                    pc.kind = 0;
                    pc.scale = np.attr("nanstd")(X0obj_[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]).cast<double>();
                    if (std::isnan(pc.scale)) pc.scale = 0.0;
                } else {
                    pc.kind = 1;
                    sorted_[k] = kn::sorted_finite(c);
                    positions_[k].resize(n_);
                    kn::midrank_positions(c, sorted_[k], positions_[k].data());
                    pc.sorted = &sorted_[k];
                    pc.q = positions_[k].data();
                }
            }
            spec_.push_back(pc);
        }
    }
    Perturber(const Perturber &) = delete;
    Perturber &operator=(const Perturber &) = delete;

    std::size_t rows() const { return n_; }
    std::size_t cols() const { return p_; }
    // A fresh n x p buffer to perturb into.
    vtest::Doubles buffer() const {
        return vtest::Doubles(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n_), static_cast<py::ssize_t>(p_)});
    }
    // One perturbed copy of the matrix into out (n x p); depends only on the level and the seed.
    void apply(vtest::Doubles &out, double level, std::uint64_t seed) const {
        double *dst = out.mutable_data();
        const double *src = X0_.data();
        py::gil_scoped_release release;
        kn::perturb(dst, src, n_, p_, spec_.data(), spec_.size(), level, seed);
    }

  private:
    py::object X0obj_;
    vtest::Doubles X0_;
    std::size_t n_ = 0, p_ = 0;
    std::vector<kn::PerturbColumn> spec_;
    std::vector<std::vector<double>> sorted_, positions_;
};

// The seed of repeat r at level number li of a run seeded with random_state.
inline std::uint64_t seed_of(long long random_state, std::size_t li, long r) {
    return static_cast<std::uint64_t>(random_state) * 0x9E3779B97F4A7C15ULL + (static_cast<std::uint64_t>(li) << 32) +
           static_cast<std::uint64_t>(r);
}

}  // namespace vperturb
