/*
 * Scores arrays of targets and predictions, with optional row weights, and keeps no state between
 * calls. The mean-type scores pass a per-row term to weighted_mean, which adds it up through
 * blocked_sum; r2 takes its mean from there and then sums squares around it. roc_auc sorts keyed
 * rows and walks through groups of equal scores, while roc_auc_sorted merges two arrays that its
 * caller has already sorted. A zero denominator has its own fallback in each family: NaN for means
 * and areas, 1 or 0 for r2, and 0 for f1.
 */
#include "metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace veltora {
namespace kernels {

namespace {

using Acc = long double;  // accumulators: a million terms stay exact to well below double rounding
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline double weight(const double *w, std::size_t i) { return w ? w[i] : 1.0; }

// Sums of terms in blocks of 1024 over four double lanes (independent chains: fast), each block's sum added
// to an extended-precision total: the rounding stays far below what scikit-learn's own sums carry.
template <class F> Acc blocked_sum(std::size_t n, F term) {
    Acc total = 0;
    for (std::size_t b = 0; b < n; b += 1024) {
        const std::size_t e = std::min(n, b + 1024);
        double s[4] = {0, 0, 0, 0};
        std::size_t i = b;
        for (; i + 4 <= e; i += 4) {
            s[0] += term(i);
            s[1] += term(i + 1);
            s[2] += term(i + 2);
            s[3] += term(i + 3);
        }
        // Rows left over after the groups of four go to lane 0. With n = 1030 the second block
        // puts rows 1024 to 1027 in the four lanes and rows 1028 and 1029 here.
        for (; i < e; ++i) s[0] += term(i);
        total += static_cast<Acc>((s[0] + s[1]) + (s[2] + s[3]));
    }
    return total;
}

template <class F> double weighted_mean(const double *w, std::size_t n, F term) {
    Acc s, sw;
    if (w) {
        s = blocked_sum(n, [&](std::size_t i) { return w[i] * term(i); });
        sw = blocked_sum(n, [&](std::size_t i) { return w[i]; });
    } else {
        s = blocked_sum(n, term);
        sw = static_cast<Acc>(n);
    }
    // An empty sample, or weights that sum to zero, gives NaN instead of a division by zero.
    return sw != 0 ? static_cast<double>(s / sw) : kNaN;
}

// The order-preserving unsigned image of a double (-0 and +0 map to one key).
inline std::uint64_t order_key(double v) {
    // Adding +0.0 turns -0 into +0. Without it the two zeros would get different keys and no
    // longer count as a tie in roc_auc.
    v += 0.0;
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    // Negative values have all bits flipped, so a larger magnitude sorts lower; the others get the
    // top bit set, which puts them above every negative. -1.0 becomes 0x400FFFFFFFFFFFFF and 1.0
    // becomes 0xBFF0000000000000.
    return (b >> 63) ? ~b : (b | 0x8000000000000000ull);
}

struct Keyed {
    std::uint64_t key;
    double w;  // the row's weight, negated for a negative (a zero weight counts for neither class)
};

// LSD radix sort by key, 11-bit digits; a digit every element shares is skipped.
void radix_sort(std::vector<Keyed> &a) {
    // Six digits of 11 bits cover 66 bits, enough for the 64-bit key; the last digit holds only
    // the top 9.
    constexpr int kBits = 11, kPasses = 6;
    constexpr std::size_t kBuckets = std::size_t(1) << kBits;
    const std::size_t n = a.size();
    // The histograms of all six digits come from one pass, which works because reordering the rows
    // does not change how often a digit occurs.
    std::vector<std::size_t> count(kPasses * kBuckets, 0);
    for (const Keyed &e : a)
        for (int d = 0; d < kPasses; ++d) ++count[d * kBuckets + ((e.key >> (d * kBits)) & (kBuckets - 1))];
    std::vector<Keyed> b(n);
    for (int d = 0; d < kPasses; ++d) {
        std::size_t *c = &count[d * kBuckets];
        // An empty input also ends up here, since every count equals n = 0.
        if (std::any_of(c, c + kBuckets, [n](std::size_t x) { return x == n; })) continue;
        std::size_t start = 0;
        // Counts become the first output slot of each bucket: 3, 0, 2 turns into 0, 3, 3.
        for (std::size_t k = 0; k < kBuckets; ++k) {
            const std::size_t m = c[k];
            c[k] = start;
            start += m;
        }
        // Rows are read in order and appended to their bucket, so the pass is stable. Later digits
        // rely on this to keep the order set by the earlier ones.
        for (const Keyed &e : a) b[c[(e.key >> (d * kBits)) & (kBuckets - 1)]++] = e;
        // The swap leaves the latest order in a, however many passes were skipped.
        a.swap(b);
    }
}

}  // namespace

double mean_squared(const double *y, const double *p, const double *w, std::size_t n) {
    return weighted_mean(w, n, [&](std::size_t i) {
        const double d = y[i] - p[i];
        return d * d;
    });
}

double mean_absolute(const double *y, const double *p, const double *w, std::size_t n) {
    return weighted_mean(w, n, [&](std::size_t i) { return std::fabs(y[i] - p[i]); });
}

double r2(const double *y, const double *p, const double *w, std::size_t n) {
    const double mean = weighted_mean(w, n, [&](std::size_t i) { return y[i]; });
    const Acc num = blocked_sum(n, [&](std::size_t i) {
        const double d = y[i] - p[i];
        return weight(w, i) * (d * d);
    });
    const Acc den = blocked_sum(n, [&](std::size_t i) {
        const double e = y[i] - mean;
        return weight(w, i) * (e * e);
    });
    if (den == 0) return num == 0 ? 1.0 : 0.0;
    return static_cast<double>(1 - num / den);
}

double log_loss(const double *t, const double *p, const double *w, std::size_t n, double clip) {
    return weighted_mean(w, n, [&](std::size_t i) {
        // Clipping keeps both logarithms finite. With clip = 0.01, a positive scored 0 costs
        // -log(0.01), about 4.61.
        const double q = std::min(std::max(p[i], clip), 1 - clip);
        return -(t[i] != 0 ? std::log(q) : std::log(1 - q));
    });
}

double roc_auc(const double *t, const double *p, const double *w, std::size_t n) {
    std::vector<Keyed> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = {order_key(p[i]), t[i] != 0 ? weight(w, i) : -weight(w, i)};
    // The order within equal keys is free in both sorts, because the loop below handles a whole
    // group of ties at once.
    if (n < 512) std::sort(rows.begin(), rows.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    else radix_sort(rows);
    // Ascending scores: each positive of a group outranks the negatives below it and ties half of its own.
    Acc area = 0, below = 0, pos = 0;
    for (std::size_t j = 0; j < n;) {
        const std::uint64_t k = rows[j].key;
        Acc dp = 0, dn = 0;
        for (; j < n && rows[j].key == k; ++j) {
            const double v = rows[j].w;
            if (v > 0) dp += v;
            else dn -= v;
        }
        // With 3 negatives below, and 2 positives and 1 negative in this group, the area grows by
        // 2 * (3 + 0.5) = 7. below must be raised only afterwards, or the group's own negatives
        // would count in full.
        area += dp * (below + dn / 2);
        below += dn;
        pos += dp;
    }
    // Written as negated comparisons, so that a NaN total also ends in NaN here.
    if (!(pos > 0) || !(below > 0)) return kNaN;
    return static_cast<double>(area / (pos * below));
}

double roc_auc_sorted(const double *pos, std::size_t npos, const double *neg, std::size_t nneg) {
    if (npos == 0 || nneg == 0) return kNaN;
    Acc area = 0;
    std::size_t i = 0, j = 0;  // positives and negatives below the current value
    while (i < npos) {
        const double v = pos[i];
        while (j < nneg && neg[j] < v) ++j;
        // Tied negatives are counted without moving j; the next larger positive steps over them.
        // For positives 1, 2, 2 and negatives 1, 2, 3 the area is 0.5 + 2 * 1.5 = 3.5, out of 9
        // pairs.
        std::size_t ties = 0, same = 0;
        for (; j + ties < nneg && neg[j + ties] == v; ++ties) {
        }
        for (; i < npos && pos[i] == v; ++i) ++same;
        area += static_cast<Acc>(same) * (static_cast<Acc>(j) + static_cast<Acc>(ties) / 2);
    }
    return static_cast<double>(area / (static_cast<Acc>(npos) * static_cast<Acc>(nneg)));
}

double accuracy(const double *a, const double *b, const double *w, std::size_t n) {
    return weighted_mean(w, n, [&](std::size_t i) { return a[i] == b[i] ? 1.0 : 0.0; });
}

double f1(const double *y, const double *p, double pos, const double *w, std::size_t n) {
    Acc tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool a = y[i] == pos, b = p[i] == pos;
        if (a && b) tp += weight(w, i);
        else if (b) fp += weight(w, i);
        else if (a) fn += weight(w, i);
    }
    // Rows negative on both sides are not counted anywhere. tp = 3, fp = 1, fn = 2 gives 6 / 9.
    const Acc d = 2 * tp + fp + fn;
    return d > 0 ? static_cast<double>(2 * tp / d) : 0.0;
}

}  // namespace kernels
}  // namespace veltora
