// The counting loops are worth vectorising, which -O2 leaves to a cost model too cheap for them.
#pragma GCC optimize("O3")

#include "labelling.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace veltora {
namespace kernels {

namespace {

// Call f with a typed null pointer for the buffer's element type.
template <class F> decltype(auto) with_type(Elem e, F &&f) {
    // Only the type of the pointer passed to f matters; it is null and must not be dereferenced.
    // Every case has to return the same type, because decltype(auto) deduces a single return type
    // for the whole switch.
    switch (e) {
        case Elem::F64: return f(static_cast<const double *>(nullptr));
        case Elem::F32: return f(static_cast<const float *>(nullptr));
        case Elem::I64: return f(static_cast<const std::int64_t *>(nullptr));
        case Elem::I32: return f(static_cast<const std::int32_t *>(nullptr));
        case Elem::I8: return f(static_cast<const std::int8_t *>(nullptr));
        // U8 is served by the default label, which also gives every path a return value.
        default: return f(static_cast<const std::uint8_t *>(nullptr));
    }
}

// Branch-free, so that random memberships cost no mispredictions: a row outside a group adds exact zeros.
// Integer memberships are counted in integers (exact, and the same numbers as the double sums).
// Integer labels and one-byte memberships (boolean masks), the usual case of a cut-off sweep: counted in
// 32-bit lanes over blocks short enough not to overflow, which the compiler vectorises.
template <bool HasY, class X, class Y, class G>
bool pair_counts(const X *x, const Y *y, double y_fav, const G *gp, const G *gr, std::size_t n, bool fav1, double *p,
                 double *r) {
    // A one-byte membership adds at most 255 per row, so a block of 65536 rows reaches at most
    // 16,711,680 in a lane, far below the 32-bit limit of 2,147,483,647. A larger block or a wider
    // G needs this bound worked out again.
    constexpr std::size_t kBlock = 1 << 16;
    std::int64_t sp[4] = {0, 0, 0, 0}, sr[4] = {0, 0, 0, 0};
    int ok = 1;
    const std::int32_t want = fav1 ? 1 : 0;
    const Y yf = static_cast<Y>(y_fav);
    for (std::size_t s0 = 0; s0 < n; s0 += kBlock) {
        const std::size_t e = std::min(n, s0 + kBlock);
        std::int32_t p0 = 0, p1 = 0, p2 = 0, p3 = 0, r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        for (std::size_t i = s0; i < e; ++i) {
            const X xi = x[i];
            // Validity is gathered with & instead of an early exit, which keeps the loop free of
            // branches. A single x of 2 or -1 turns ok to 0 for good.
            ok &= static_cast<int>(xi >= X(0)) & static_cast<int>(xi <= X(1));
            // Once x is known to be 0 or 1, x >= 1 says the same as the x > 0.5 test in pair_sums.
            // With fav1 false, want is 0, so x = 0 gives f = 1 and x = 1 gives f = 0.
            const std::int32_t f = static_cast<std::int32_t>(static_cast<std::int32_t>(xi >= X(1)) == want);
            std::int32_t t = 0;
            if constexpr (HasY) t = static_cast<std::int32_t>(y[i] == yf);
            const std::int32_t a = gp[i], b = gr[i];
            p0 += a;
            p1 += a * f;
            p2 += a * f * t;
            p3 += a * t;
            r0 += b;
            r1 += b * f;
            r2 += b * f * t;
            r3 += b * t;
        }
        // The 32-bit lanes are emptied into 64-bit totals after each block, and they restart at
        // zero with the next one.
        sp[0] += p0, sp[1] += p1, sp[2] += p2, sp[3] += p3;
        sr[0] += r0, sr[1] += r1, sr[2] += r2, sr[3] += r3;
    }
    // The sums of an invalid column are thrown away here, before p and r are touched.
    if (!ok) return false;
    for (int k = 0; k < 4; ++k) p[k] = static_cast<double>(sp[k]), r[k] = static_cast<double>(sr[k]);
    return true;
}

template <bool HasY, class X, class Y, class G>
bool pair_sums(const X *x, const Y *y, double y_fav, const G *gp, const G *gr, std::size_t n, bool fav1, double *p,
               double *r) {
    // The counting path needs one-byte memberships and integer labels on each side that is
    // present; anything else falls through to the general loop below.
    if constexpr (sizeof(G) == 1 && std::is_integral_v<X> && (!HasY || std::is_integral_v<Y>))
        return pair_counts<HasY>(x, y, y_fav, gp, gr, n, fav1, p, r);
    using Acc = std::conditional_t<std::is_integral_v<G>, std::int64_t, double>;
    // Integer memberships are summed in 64-bit integers. Floating memberships, such as fractional
    // ones, are summed in double and in row order, so reordering or splitting this loop could
    // change the last bits.
    Acc sp[4] = {0, 0, 0, 0}, sr[4] = {0, 0, 0, 0};
    int ok = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const X xi = x[i];
        ok &= static_cast<int>(xi >= X(0)) & static_cast<int>(xi <= X(1));  // 0 for NaN too
        // Predictions may be fractions here. x = 0.5 is not above the cut, so it counts as
        // favourable only when fav1 is false.
        const Acc f = static_cast<Acc>((static_cast<double>(xi) > 0.5) == fav1);
        Acc t = 0;
        if constexpr (HasY) t = static_cast<Acc>(static_cast<double>(y[i]) == y_fav);
        const Acc a = static_cast<Acc>(gp[i]), b = static_cast<Acc>(gr[i]);
        const Acc af = a * f, bf = b * f;
        sp[0] += a;
        sp[1] += af;
        sp[2] += af * t;
        sp[3] += a * t;
        sr[0] += b;
        sr[1] += bf;
        sr[2] += bf * t;
        sr[3] += b * t;
    }
    if (!ok) return false;
    for (int k = 0; k < 4; ++k) p[k] = static_cast<double>(sp[k]), r[k] = static_cast<double>(sr[k]);
    return true;
}

// The finiteness test is needed because infinity equals its own floor. 3.0 and -2.0 pass, 2.5 and
// NaN fail, and integer types pass without a test.
template <class T> bool is_label(T v) {
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(v) && v == std::floor(v);
    else return true;
}

// All rows are scanned even after a bad value, and count is written only when both sides hold
// nothing but labels. With n = 0 the count is 0 and the result true.
template <class A, class B> bool count_equal(const A *a, const B *b, std::size_t n, std::size_t *count) {
    std::size_t c = 0;
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        ok &= is_label(a[i]) && is_label(b[i]);
        // Two integer columns are compared as 64-bit integers, since double would merge neighbours
        // above 2^53: 9007199254740993 would equal 9007199254740992. A mixed pair goes through
        // double, so integer 1 matches 1.0f.
        if constexpr (std::is_integral_v<A> && std::is_integral_v<B>)
            c += static_cast<std::int64_t>(a[i]) == static_cast<std::int64_t>(b[i]);
        else
            c += static_cast<double>(a[i]) == static_cast<double>(b[i]);
    }
    if (!ok) return false;
    *count = c;
    return true;
}

}  // namespace

void threshold_labels(const double *score, std::size_t n, double cut, std::int8_t *out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int8_t>(score[i] > cut);
}

// The score is widened and the cut is not narrowed. 0.1f widens to about 0.1000000015, which is
// above a cut of 0.1 and gives 1; in float the two would be equal and give 0.
void threshold_labels(const float *score, std::size_t n, double cut, std::int8_t *out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int8_t>(static_cast<double>(score[i]) > cut);
}

bool group_pair_sums(Typed x, Typed y, double y_favorable, Typed gp, Typed gr, std::size_t n, bool favorable_one,
                     double *p, double *r) {
    // One type G is used to read both membership buffers, so differing types are refused. The
    // caller gets the same false as for an invalid prediction, with p and r untouched.
    if (gp.type != gr.type) return false;
    // Nested dispatch turns the run-time element types into template arguments, so the row loops
    // carry no type switch. Six types for x, six for the groups and seven cases for y (six types
    // or absent) make 252 instances of pair_sums, which is the cost of adding another Elem.
    return with_type(x.type, [&](auto xt) {
        using X = std::remove_const_t<std::remove_pointer_t<decltype(xt)>>;
        return with_type(gp.type, [&](auto gt) {
            using G = std::remove_const_t<std::remove_pointer_t<decltype(gt)>>;
            const auto *xs = static_cast<const X *>(x.data);
            const auto *a = static_cast<const G *>(gp.data), *b = static_cast<const G *>(gr.data);
            // Without y its type field is ignored and a typed null stands in for the data. HasY is
            // false, so the pointer is not read and the two sums that involve T stay 0.
            if (!y.data) return pair_sums<false>(xs, static_cast<const std::uint8_t *>(nullptr), y_favorable, a, b, n,
                                                 favorable_one, p, r);
            return with_type(y.type, [&](auto yt) {
                using Y = std::remove_const_t<std::remove_pointer_t<decltype(yt)>>;
                return pair_sums<true>(xs, static_cast<const Y *>(y.data), y_favorable, a, b, n, favorable_one, p, r);
            });
        });
    });
}

// Each side is dispatched on its own, so the two columns may have different element types.
bool equal_labels(Typed a, Typed b, std::size_t n, std::size_t *count) {
    return with_type(a.type, [&](auto at) {
        using A = std::remove_const_t<std::remove_pointer_t<decltype(at)>>;
        return with_type(b.type, [&](auto bt) {
            using B = std::remove_const_t<std::remove_pointer_t<decltype(bt)>>;
            return count_equal(static_cast<const A *>(a.data), static_cast<const B *>(b.data), n, count);
        });
    });
}

}  // namespace kernels
}  // namespace veltora
