// Chart colour settings.
#include <kit/kit.hpp>

#include <cmath>
#include <cstdio>

namespace py = pybind11;

namespace {

// The sequential colour scale: 256 colours through blue, a pale neutral middle and red, so that values
// around the middle of a range stay light. Interpolated linearly in RGB between the anchors.
py::list sequential_palette() {
    const double anchors[][3] = {{59, 76, 192}, {247, 247, 247}, {180, 4, 38}};
    constexpr int n = 256;
    py::list out;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * i / (n - 1);
        const int k = t < 1.0 ? 0 : 1;
        const double f = t - k;
        char buf[8];
        int c[3];
        for (int j = 0; j < 3; ++j) c[j] = static_cast<int>(std::lround(anchors[k][j] + f * (anchors[k + 1][j] - anchors[k][j])));
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
        out.append(py::str(buf));
    }
    return out;
}

}  // namespace

KIT_MODULE(config, m) {
    m.attr("DEFAULT_SQUENCIAL_PALETTE") = sequential_palette();
}
