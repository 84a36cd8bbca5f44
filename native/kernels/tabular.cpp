#include "tabular.hpp"

#include "parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace veltora {
namespace kernels {

namespace {

template <class T>
void gather_block(const T *c, std::size_t p, const std::int64_t *idx, std::size_t start, std::size_t stop, double *o) {
    if (idx) {
        for (std::size_t i = start; i < stop; ++i) o[i * p] = static_cast<double>(c[idx[i]]);
    } else {
        for (std::size_t i = start; i < stop; ++i) o[i * p] = static_cast<double>(c[i]);
    }
}

// numpy keeps a boolean as one byte; any byte other than 0 reads as true.
void gather_bool_block(const std::uint8_t *c, std::size_t p, const std::int64_t *idx, std::size_t start, std::size_t stop,
                       double *o) {
    if (idx) {
        for (std::size_t i = start; i < stop; ++i) o[i * p] = c[idx[i]] != 0 ? 1.0 : 0.0;
    } else {
        for (std::size_t i = start; i < stop; ++i) o[i * p] = c[i] != 0 ? 1.0 : 0.0;
    }
}

void gather_range(const TypedColumn *cols, std::size_t p, const std::int64_t *idx, std::size_t begin, std::size_t end,
                  double *out) {
    // Blocks of rows keep the written block in cache while each column is read once per block.
    constexpr std::size_t kBlock = 512;
    for (std::size_t start = begin; start < end; start += kBlock) {
        const std::size_t stop = std::min(end, start + kBlock);
        for (std::size_t j = 0; j < p; ++j) {
            const void *c = cols[j].data;
            double *o = out + j;
            switch (cols[j].kind) {
                case ColumnKind::F64: gather_block(static_cast<const double *>(c), p, idx, start, stop, o); break;
                case ColumnKind::F32: gather_block(static_cast<const float *>(c), p, idx, start, stop, o); break;
                case ColumnKind::I64: gather_block(static_cast<const std::int64_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::I32: gather_block(static_cast<const std::int32_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::I16: gather_block(static_cast<const std::int16_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::I8: gather_block(static_cast<const std::int8_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::U64: gather_block(static_cast<const std::uint64_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::U32: gather_block(static_cast<const std::uint32_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::U16: gather_block(static_cast<const std::uint16_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::U8: gather_block(static_cast<const std::uint8_t *>(c), p, idx, start, stop, o); break;
                case ColumnKind::Bool: gather_bool_block(static_cast<const std::uint8_t *>(c), p, idx, start, stop, o); break;
            }
        }
    }
}

// Threads for a copy of `cells` values: one per 2^20 cells, at most four (the copies are bound by memory
// traffic, which more threads do not widen much further).
std::size_t copy_threads(std::size_t cells, unsigned limit = 4) {
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min<std::size_t>({4, std::size_t(limit), hw, cells >> 20}));
}

// Outputs of this size or more are written with non-temporal stores.
constexpr std::size_t kStreamBytes = std::size_t(8) << 20;
constexpr std::size_t kPickRows = 8;  // one 64-byte line of each output column per visit

inline void store(double *o, double v, std::true_type) {
#if defined(__x86_64__) || defined(_M_X64)
    long long bits;
    std::memcpy(&bits, &v, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long *>(o), bits);
#else
    *o = v;
#endif
}
inline void store(double *o, double v, std::false_type) { *o = v; }

// Rows [begin, end) of the columns pos of src into out; found[c] set when column c held a NaN there.
template <bool Stream>
void pick_range(const double *src, std::size_t w, const std::int64_t *pos, std::size_t k, double *const *out,
                std::size_t begin, std::size_t end, unsigned char *found) {
    std::integral_constant<bool, Stream> how;
    std::vector<unsigned char> nan(k, 0);  // this thread's own flags: no line shared with another's
    std::size_t i = begin;
    for (; i + kPickRows <= end; i += kPickRows) {
        const double *rows = src + i * w;
        for (std::size_t c = 0; c < k; ++c) {
            const double *in = rows + pos[c];
            double *o = out[c] + i;
            unsigned char seen = 0;
#pragma GCC unroll 8
            for (std::size_t r = 0; r < kPickRows; ++r) {
                const double v = in[r * w];
                store(o + r, v, how);
                seen |= static_cast<unsigned char>(v != v);
            }
            nan[c] |= seen;
        }
    }
    for (; i < end; ++i) {
        const double *row = src + i * w;
        for (std::size_t c = 0; c < k; ++c) {
            const double v = row[pos[c]];
            out[c][i] = v;
            nan[c] |= static_cast<unsigned char>(v != v);
        }
    }
    std::copy(nan.begin(), nan.end(), found);
#if defined(__x86_64__) || defined(_M_X64)
    if (Stream) _mm_sfence();  // the stores are seen by whoever joins this thread
#endif
}

}  // namespace

void gather_rows(const TypedColumn *cols, std::size_t p, const std::int64_t *idx, std::size_t n, double *out,
                 unsigned threads) {
    // A large block is mostly fresh memory, whose page faults and traffic a few threads share: at 1,000,000 x 21
    // four threads took a third of one thread's time for about a sixth more CPU. Each cell is copied once
    // whatever the split, so the result does not depend on it.
    const std::size_t parts = copy_threads(n * p, threads);
    for_each_task(parts, static_cast<unsigned>(parts), [&](std::size_t t, std::size_t) {
        gather_range(cols, p, idx, n * t / parts, n * (t + 1) / parts, out);
    });
}

void pick_columns(const double *src, std::size_t n, std::size_t w, const std::int64_t *pos, std::size_t k,
                  double *const *out, bool *gaps) {
    // Blocks of whole cache lines of every output column, in a few threads for a large block. An output larger
    // than the caches is written past them (its lines are not read first, and the reader gets them from memory
    // either way): together about four times faster at 1,000,000 x 20, measured alone.
    bool stream = n * k * sizeof(double) >= kStreamBytes;
    for (std::size_t c = 0; c < k && stream; ++c) stream = reinterpret_cast<std::uintptr_t>(out[c]) % alignof(double) == 0;
    const std::size_t parts = copy_threads(n * k);
    std::vector<unsigned char> nan(parts * k, 0);
    for_each_task(parts, static_cast<unsigned>(parts), [&](std::size_t t, std::size_t) {
        const std::size_t begin = n * t / parts / kPickRows * kPickRows;
        const std::size_t end = t + 1 == parts ? n : n * (t + 1) / parts / kPickRows * kPickRows;
        if (stream)
            pick_range<true>(src, w, pos, k, out, begin, end, nan.data() + t * k);
        else
            pick_range<false>(src, w, pos, k, out, begin, end, nan.data() + t * k);
    });
    for (std::size_t c = 0; c < k; ++c) {
        gaps[c] = false;
        for (std::size_t t = 0; t < parts; ++t) gaps[c] = gaps[c] || nan[t * k + c] != 0;
    }
}

std::size_t bin_counts(const double *x, std::size_t n, const double *edges, std::size_t nb, std::int64_t *counts) {
    std::fill(counts, counts + nb, 0);
    std::size_t used = 0;
    if (nb == 0) return 0;
    const double *inner_begin = edges + 1, *inner_end = edges + nb;  // the nb-1 inner edges
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        const std::size_t k = static_cast<std::size_t>(std::upper_bound(inner_begin, inner_end, v) - inner_begin);
        ++counts[k];
        ++used;
    }
    return used;
}

double psi_from_counts(const std::int64_t *c1, const std::int64_t *c2, std::size_t nb, double eps) {
    double n1 = 0, n2 = 0;
    for (std::size_t k = 0; k < nb; ++k) {
        n1 += static_cast<double>(c1[k]);
        n2 += static_cast<double>(c2[k]);
    }
    if (n1 <= 0 || n2 <= 0) return std::numeric_limits<double>::quiet_NaN();
    double psi = 0;
    for (std::size_t k = 0; k < nb; ++k) {
        const double p = std::max(static_cast<double>(c1[k]) / n1, eps);
        const double q = std::max(static_cast<double>(c2[k]) / n2, eps);
        psi += (p - q) * std::log(p / q);
    }
    return psi;
}

namespace {
std::vector<double> sorted_finite(const double *x, std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) v.push_back(x[i]);
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

double ks_sorted(const double *a, std::size_t n, const double *b, std::size_t m) {
    const double na = static_cast<double>(n), nb = static_cast<double>(m);
    std::size_t i = 0, j = 0;
    double d = 0;
    while (i < n && j < m) {
        const double v = std::min(a[i], b[j]);
        while (i < n && a[i] == v) ++i;
        while (j < m && b[j] == v) ++j;
        d = std::max(d, std::fabs(static_cast<double>(i) / na - static_cast<double>(j) / nb));
    }
    return d;
}

double ks_statistic(const double *x, std::size_t n, const double *y, std::size_t m, std::size_t *n_used,
                    std::size_t *m_used) {
    const std::vector<double> a = sorted_finite(x, n), b = sorted_finite(y, m);
    *n_used = a.size();
    *m_used = b.size();
    if (a.empty() || b.empty()) return std::numeric_limits<double>::quiet_NaN();
    return ks_sorted(a.data(), a.size(), b.data(), b.size());
}

}  // namespace kernels
}  // namespace veltora
