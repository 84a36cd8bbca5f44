/*
 * Fills a symmetric matrix with one association score per pair of columns. pairwise_association
 * classifies each pair, puts the numerical column first where the kinds differ, and packs
 * consecutive pairs with the same leading column into tasks of bounded accumulator size. run_group
 * handles one task: it keeps an accumulator per pair, feeds them block by block through add, and
 * calls value once the last row is in. Tasks share the columns and pairs, which they only read,
 * and the output, where no two of them write the same cell.
 */
#include "correlation.hpp"

#include "parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace veltora {
namespace kernels {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kBlock = 2048;            // rows per block: the first column's block stays in L1
constexpr std::size_t kChunkBudget = 1 << 18;   // accumulator entries per group of pairs
constexpr std::int64_t kDenseCells = 1 << 20;   // larger contingency tables are counted by sorting

enum class Kind { NumNum, NumCat, CatCat, CatCatSparse };

// i and j fix the place in the output; a and b are the order the accumulator needs, which for a
// mixed pair may be the reverse.
struct Pair {
    std::size_t i = 0, j = 0;
    Kind kind = Kind::NumNum;
    const AssocColumn *a = nullptr, *b = nullptr;  // NumCat: a numerical, b categorical
};

// The product of the levels is the table size: 1024 by 1024 is exactly the limit and still dense,
// 1024 by 1025 is sorted instead.
Kind kind_of(const AssocColumn &x, const AssocColumn &y) {
    if (x.numerical() && y.numerical()) return Kind::NumNum;
    if (x.numerical() != y.numerical()) return Kind::NumCat;
    return x.levels * y.levels <= kDenseCells ? Kind::CatCat : Kind::CatCatSparse;
}

// Rough number of values a pair's accumulator holds, used to size the tasks. A mixed pair with 50
// levels costs 104; a sparse pair may keep one key per row, hence the n.
std::size_t footprint(const Pair &p, std::size_t n) {
    switch (p.kind) {
    case Kind::NumNum: return 10;
    case Kind::NumCat: return 2 * static_cast<std::size_t>(p.b->levels) + 4;
    case Kind::CatCat: return static_cast<std::size_t>(p.a->levels * p.b->levels);
    case Kind::CatCatSparse: return n + static_cast<std::size_t>(p.a->levels + p.b->levels);
    }
    return 1;
}

// A column is constant over a pair's rows when its centred sum of squares vanishes next to its raw one: the
// values were shifted by the column's mean, so only a constant run (or one whose spread is below rounding)
// cancels that far.
constexpr double kFlat = 1e-13;

// The comparison is negated so that a NaN, which infinite values can produce, also counts as flat.
// With a raw sum of 1000, a centred sum up to 1e-10 is flat.
inline bool flat(double centred, double raw) { return !(centred > kFlat * raw); }

// Two independent lanes of sums (GCC/Clang vector types, SSE2 wide): the sums vectorise without reordering any
// one of them, and a missing value is masked out with bit operations rather than a branch.
typedef double v2d __attribute__((vector_size(16)));
typedef long long v2l __attribute__((vector_size(16)));

inline v2d load2(const double *p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Mask lanes are all ones or all zeros, so a dropped lane becomes +0.0 and adds nothing to a sum.
inline v2d keep(v2d v, v2l mask) { return (v2d)((v2l)v & mask); }
inline double lanes(v2d v) { return v[0] + v[1]; }

struct NumNum {
    v2d n = {}, sx = {}, sy = {}, sxx = {}, syy = {}, sxy = {};
    double tn = 0, tx = 0, ty = 0, txx = 0, tyy = 0, txy = 0;  // a last odd row

    void add(const double *x, const double *y, std::size_t len, double shx, double shy) {
        const v2d one = {1.0, 1.0}, hx = {shx, shx}, hy = {shy, shy};
        v2d cn = n, ax = sx, ay = sy, axx = sxx, ayy = syy, axy = sxy;  // locals: members could alias the columns
        std::size_t r = 0;
        for (; r + 2 <= len; r += 2) {
            const v2d u = load2(x + r), v = load2(y + r);
            // NaN is unequal to itself, so a lane stays on only when both values are present. The
            // differences below can still be NaN until keep clears them.
            const v2l ok = (u == u) & (v == v);
            const v2d du = keep(u - hx, ok), dv = keep(v - hy, ok);
            cn += keep(one, ok);
            ax += du;
            ay += dv;
            axx += du * du;
            ayy += dv * dv;
            axy += du * dv;
        }
        n = cn; sx = ax; sy = ay; sxx = axx; syy = ayy; sxy = axy;
        // At most one row is left here, and as kBlock is even, only in the final block of an odd
        // row count.
        for (; r < len; ++r) {
            const double u = x[r], v = y[r];
            if (u != u || v != v) continue;
            const double du = u - shx, dv = v - shy;
            tn += 1; tx += du; ty += dv; txx += du * du; tyy += dv * dv; txy += du * dv;
        }
    }
    // The complete rows of a pair need not average to the shift, so their remaining mean is
    // removed here. x = 1, 2, 3 and y = 2, 4, 6 with shifts 2 and 4 give vx = 2, vy = 8, c = 4 and
    // r = 4 / sqrt(16) = 1.
    double value() const {
        const double cn = lanes(n) + tn, ax = lanes(sx) + tx, ay = lanes(sy) + ty, axx = lanes(sxx) + txx,
                     ayy = lanes(syy) + tyy, axy = lanes(sxy) + txy;
        if (cn < 2) return kNaN;
        const double vx = axx - ax * ax / cn, vy = ayy - ay * ay / cn, c = axy - ax * ay / cn;
        if (flat(vx, axx) || flat(vy, ayy)) return kNaN;
        return std::max(-1.0, std::min(1.0, c / std::sqrt(vx * vy)));
    }
};

struct NumCat {
    std::vector<double> count, sum;
    double sq = 0;

    explicit NumCat(std::int64_t levels) : count(levels, 0.0), sum(levels, 0.0) {}
    void add(const double *x, const std::int32_t *c, std::size_t len, double sh) {
        double *cnt = count.data(), *s = sum.data();
        double q = sq;
        for (std::size_t r = 0; r < len; ++r) {
            const double u = x[r];
            const std::int32_t k = c[r];
            if (k < 0 || u != u) continue;
            const double d = u - sh;
            cnt[k] += 1.0;
            s[k] += d;
            q += d * d;
        }
        sq = q;
    }
    // Square root of the between-category share of the total sum of squares, both taken about the
    // overall mean through base. Shifted values -1, -1 in one category and 1, 1 in another give
    // base 0, between 4, sq 4 and a result of 1.
    double value() const {
        double n = 0, total = 0, between = 0;
        std::size_t present = 0;
        for (std::size_t k = 0; k < count.size(); ++k) {
            if (count[k] == 0) continue;
            ++present;
            n += count[k];
            total += sum[k];
            between += sum[k] * sum[k] / count[k];
        }
        if (n < 2 || present < 2) return kNaN;
        const double base = total * total / n, sst = sq - base, ssb = between - base;
        if (flat(sst, sq)) return kNaN;
        return std::sqrt(std::max(0.0, std::min(1.0, ssb / sst)));
    }
};

// Entropy (natural log) of counts summing to n: log n - sum(c log c) / n.
double entropy(const std::vector<double> &counts, double n, std::size_t *present) {
    // Empty levels are skipped because 0 * log(0) is NaN. Counts 2 and 2 with n = 4 give log 4 -
    // log 2 = log 2.
    double s = 0;
    std::size_t p = 0;
    for (double c : counts)
        if (c > 0) {
            s += c * std::log(c);
            ++p;
        }
    if (present) *present = p;
    return std::log(n) - s / n;
}

// Takes the joint sum of c log c ready-made, so dense and sparse counting share one final formula.
// Two levels that agree in all rows, 2 rows each, have hx = hy = hxy = log 2 and score 1.
double symmetric_uncertainty(const std::vector<double> &rows, const std::vector<double> &cols, double n, double joint_clogc) {
    if (n < 2) return kNaN;
    std::size_t pr = 0, pc = 0;
    const double hx = entropy(rows, n, &pr), hy = entropy(cols, n, &pc);
    // With one level on both sides hx + hy would be 0 and the ratio 0 / 0.
    if (pr < 2 || pc < 2) return kNaN;
    const double hxy = std::log(n) - joint_clogc / n;
    return std::max(0.0, std::min(1.0, 2.0 * (hx + hy - hxy) / (hx + hy)));
}

struct CatCat {
    std::int64_t k2;
    std::vector<std::int64_t> counts;

    CatCat(std::int64_t k1, std::int64_t k2_) : k2(k2_), counts(static_cast<std::size_t>(k1 * k2_), 0) {}
    void add(const std::int32_t *a, const std::int32_t *b, std::size_t len) {
        std::int64_t *t = counts.data();
        for (std::size_t r = 0; r < len; ++r) {
            const std::int32_t u = a[r], v = b[r];
            // The sign bit of u | v is set when either code is negative, so one test covers both.
            if ((u | v) < 0) continue;
            ++t[u * k2 + v];
        }
    }
    // Margins are summed from the table itself, so they cover the same complete rows as the joint
    // counts.
    double value(std::int64_t k1) const {
        std::vector<double> rows(k1, 0.0), cols(k2, 0.0);
        double n = 0, joint = 0;
        for (std::int64_t u = 0; u < k1; ++u)
            for (std::int64_t v = 0; v < k2; ++v) {
                const double c = static_cast<double>(counts[u * k2 + v]);
                if (c == 0) continue;
                rows[u] += c;
                cols[v] += c;
                n += c;
                joint += c * std::log(c);
            }
        return symmetric_uncertainty(rows, cols, n, joint);
    }
};

// Pairs of many-level columns: the joint codes of the complete rows, counted by sorting at the end.
struct CatCatSparse {
    std::int64_t k2;
    std::vector<std::int64_t> keys;

    explicit CatCatSparse(std::int64_t k2_) : k2(k2_) {}
    void add(const std::int32_t *a, const std::int32_t *b, std::size_t len) {
        for (std::size_t r = 0; r < len; ++r) {
            const std::int32_t u = a[r], v = b[r];
            if ((u | v) < 0) continue;
            // Reversible because v is below k2: with k2 = 1000, codes 3 and 7 give 3007, which
            // value splits again by / and %.
            keys.push_back(static_cast<std::int64_t>(u) * k2 + v);
        }
    }
    // Sorts the keys in place, after which each run of equal keys is one joint count. Memory grows
    // with the rows plus the levels, not with the product of the levels.
    double value(std::int64_t k1) {
        std::sort(keys.begin(), keys.end());
        std::vector<double> rows(k1, 0.0), cols(k2, 0.0);
        double joint = 0;
        for (std::size_t s = 0; s < keys.size();) {
            std::size_t e = s;
            while (e < keys.size() && keys[e] == keys[s]) ++e;
            const double c = static_cast<double>(e - s);
            rows[keys[s] / k2] += c;
            cols[keys[s] % k2] += c;
            joint += c * std::log(c);
            s = e;
        }
        return symmetric_uncertainty(rows, cols, static_cast<double>(keys.size()), joint);
    }
};

struct Task {
    std::size_t first = 0, last = 0;  // pairs [first, last) share their first column
};

void run_group(const Pair *pairs, std::size_t count, std::size_t n, double *out, std::size_t m) {
    std::vector<NumNum> nn;
    std::vector<NumCat> nc;
    std::vector<CatCat> cc;
    std::vector<CatCatSparse> cs;
    // Position of each pair's accumulator in the vector of its kind. Unlike a pointer, an index
    // stays valid when emplace_back reallocates.
    std::vector<std::size_t> slot(count);
    for (std::size_t p = 0; p < count; ++p) {
        const Pair &q = pairs[p];
        switch (q.kind) {
        case Kind::NumNum: slot[p] = nn.size(); nn.emplace_back(); break;
        case Kind::NumCat: slot[p] = nc.size(); nc.emplace_back(q.b->levels); break;
        case Kind::CatCat: slot[p] = cc.size(); cc.emplace_back(q.a->levels, q.b->levels); break;
        case Kind::CatCatSparse: slot[p] = cs.size(); cs.emplace_back(q.b->levels); break;
        }
    }
    for (std::size_t r0 = 0; r0 < n; r0 += kBlock) {
        const std::size_t len = std::min(kBlock, n - r0);
        for (std::size_t p = 0; p < count; ++p) {
            const Pair &q = pairs[p];
            switch (q.kind) {
            case Kind::NumNum: nn[slot[p]].add(q.a->values + r0, q.b->values + r0, len, q.a->shift, q.b->shift); break;
            case Kind::NumCat: nc[slot[p]].add(q.a->values + r0, q.b->codes + r0, len, q.a->shift); break;
            case Kind::CatCat: cc[slot[p]].add(q.a->codes + r0, q.b->codes + r0, len); break;
            case Kind::CatCatSparse: cs[slot[p]].add(q.a->codes + r0, q.b->codes + r0, len); break;
            }
        }
    }
    for (std::size_t p = 0; p < count; ++p) {
        const Pair &q = pairs[p];
        double v = kNaN;
        switch (q.kind) {
        case Kind::NumNum: v = nn[slot[p]].value(); break;
        case Kind::NumCat: v = nc[slot[p]].value(); break;
        case Kind::CatCat: v = cc[slot[p]].value(q.a->levels); break;
        case Kind::CatCatSparse: v = cs[slot[p]].value(q.a->levels); break;
        }
        out[q.i * m + q.j] = v;
        out[q.j * m + q.i] = v;
    }
}

}  // namespace

void pairwise_association(const AssocColumn *columns, std::size_t m, std::size_t n, double *out, unsigned threads) {
    std::vector<Pair> pairs;
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < m; ++i) {
        out[i * m + i] = 1.0;
        std::size_t budget = 0;
        for (std::size_t j = i + 1; j < m; ++j) {
            Pair p;
            p.i = i;
            p.j = j;
            p.kind = kind_of(columns[i], columns[j]);
            p.a = &columns[i];
            p.b = &columns[j];
            // The mixed accumulator reads values from a, and those are null for a categorical
            // column.
            if (p.kind == Kind::NumCat && !p.a->numerical()) std::swap(p.a, p.b);
            const std::size_t cost = footprint(p, n);
            // A task ends when i changes or the budget would be exceeded. With 100 numerical
            // columns the first one has 99 pairs of cost 10, 990 in all, so one task; a 1000 by
            // 1000 table is over the budget alone and still gets its own task.
            if (tasks.empty() || tasks.back().last != pairs.size() || pairs[tasks.back().first].i != i ||
                budget + cost > kChunkBudget) {
                tasks.push_back({pairs.size(), pairs.size()});
                budget = 0;
            }
            pairs.push_back(p);
            tasks.back().last = pairs.size();
            budget += cost;
        }
    }
    // Workers start only once pairs is complete, since further growth could move the elements that
    // run_group reads.
    for_each_task(tasks.size(), threads, [&](std::size_t t, std::size_t) {
        run_group(pairs.data() + tasks[t].first, tasks[t].last - tasks[t].first, n, out, m);
    });
}

}  // namespace kernels
}  // namespace veltora
