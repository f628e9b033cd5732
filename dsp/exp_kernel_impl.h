// The fused path's exponential, written once over a lane type E and compiled
// in the fused kernel units with their own instruction-set flags (only
// intrinsics and this header there). Every lane runs the same operations in
// the same order whatever the width, so each value's result is the same.
//
// exp to within about an ulp: x = n ln 2 + r (|r| <= ln 2 / 2, r exact with
// the fused steps), e^r by its Taylor series to r^13 / 13!, times 2^n in two
// halves so that subnormal results and overflow come out as exp gives them.
// NaN stays NaN.
//
// E: Reg, Set(double), Min, Max, Mul, MulAdd (a b + c), NegMulAdd (c - a b),
// RoundToNearest, TimesTwoToThe(p, n) (p 2^n for integral n, |n| <= 1077,
// as (p 2^h) 2^(n - h) with h = floor(n / 2)), KeepNaN(y, x) (x where x is
// NaN, else y), Load, Store and kLanes.
#pragma once

namespace {

template <class E>
inline typename E::Reg ExpLanes(typename E::Reg x) {
    using Reg = typename E::Reg;
    const Reg clamped = E::Min(E::Max(x, E::Set(-746.0)), E::Set(710.0));
    const Reg n = E::RoundToNearest(E::Mul(clamped, E::Set(1.4426950408889634)));
    Reg r = E::NegMulAdd(n, E::Set(6.93147180369123816490e-01), clamped);
    r = E::NegMulAdd(n, E::Set(1.90821492927058770002e-10), r);
    constexpr double kInverseFactorials[14] = {1.0,
                                               1.0,
                                               1.0 / 2.0,
                                               1.0 / 6.0,
                                               1.0 / 24.0,
                                               1.0 / 120.0,
                                               1.0 / 720.0,
                                               1.0 / 5040.0,
                                               1.0 / 40320.0,
                                               1.0 / 362880.0,
                                               1.0 / 3628800.0,
                                               1.0 / 39916800.0,
                                               1.0 / 479001600.0,
                                               1.0 / 6227020800.0};
    // Terms 4 to 13 (small, so their rounding hardly shows) by Estrin's
    // scheme, which keeps few of the fused steps waiting on each other; the
    // four leading terms by Horner's rule.
    auto c = [&](int j) { return E::Set(kInverseFactorials[j]); };
    const Reg r2 = E::Mul(r, r);
    const Reg r4 = E::Mul(r2, r2);
    const Reg p45 = E::MulAdd(c(5), r, c(4));
    const Reg p67 = E::MulAdd(c(7), r, c(6));
    const Reg p89 = E::MulAdd(c(9), r, c(8));
    const Reg p1011 = E::MulAdd(c(11), r, c(10));
    const Reg p1213 = E::MulAdd(c(13), r, c(12));
    const Reg p4to7 = E::MulAdd(p67, r2, p45);
    const Reg p8to11 = E::MulAdd(p1011, r2, p89);
    const Reg p8to13 = E::MulAdd(p1213, r4, p8to11);
    Reg p = E::MulAdd(p8to13, r4, p4to7);
    for (int j = 3; j >= 0; --j) p = E::MulAdd(p, r, c(j));
    return E::KeepNaN(E::TimesTwoToThe(p, n), x);
}

// y[i] = exp(x[i]) for count values, a register at a time; the last partial
// register from a padded copy.
template <class E>
inline void ExpArray(const double* x, double* y, int count) {
    constexpr int W = E::kLanes;
    int i = 0;
    for (; i + W <= count; i += W) E::Store(y + i, ExpLanes<E>(E::Load(x + i)));
    if (i < count) {
        alignas(64) double in[W] = {};
        alignas(64) double out[W];
        for (int j = 0; i + j < count; ++j) in[j] = x[i + j];
        E::Store(out, ExpLanes<E>(E::Load(in)));
        for (int j = 0; i + j < count; ++j) y[i + j] = out[j];
    }
}

}  // namespace
