// Band group kernel, four bands per step with fused multiply-add (built with
// -mavx2 -mfma): the factored direct-form passes of
// band_filter_factored_impl.h for cascades of the design's shape, the
// transposed form with fused steps for any other. Results agree with the
// plain cascade to rounding, not bit for bit. The fused path's segment
// energies, exponentials (position scores) and frame scaling live here too.
#if defined(__x86_64__) || defined(__i386__)
#include <algorithm>
#include <cmath>

#include "dsp/band_filter_avx2_lanes.h"
#include "dsp/band_filter_factored_impl.h"
#include "dsp/exp_kernel_impl.h"

namespace {

struct Avx2FmaLanes : Avx2Lanes {
    static Reg Head(Reg b0, Reg x, Reg s0) { return _mm256_fmadd_pd(b0, x, s0); }
    static Reg Middle(Reg b1, Reg x, Reg s1, Reg a1, Reg y) {
        return _mm256_fnmadd_pd(a1, y, _mm256_fmadd_pd(b1, x, s1));
    }
    static Reg Last(Reg b2, Reg x, Reg a2, Reg y) { return _mm256_fnmadd_pd(a2, y, _mm256_mul_pd(b2, x)); }
    static Reg AddSquare(Reg sum, Reg y) { return _mm256_fmadd_pd(y, y, sum); }
    static Reg Sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm256_fmadd_pd(a, b, c); }
    static Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm256_fnmadd_pd(a, b, c); }
};

}  // namespace

void RunBandGroupAvx2Fma(BandGroupJob* job) { RunFactoredGroup<Avx2FmaLanes>(job); }

namespace {

double HorizontalSum(__m256d v) {
    const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
}

}  // namespace

namespace {

struct ExpOps256 {
    using Reg = __m256d;
    static constexpr int kLanes = 4;
    static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm256_set1_pd(v); }
    static Reg Min(Reg a, Reg b) { return _mm256_min_pd(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm256_max_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm256_fmadd_pd(a, b, c); }
    static Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm256_fnmadd_pd(a, b, c); }
    static Reg RoundToNearest(Reg v) { return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Reg TimesTwoToThe(Reg p, Reg n) {
        const __m128i whole = _mm256_cvtpd_epi32(n);
        const __m128i half = _mm_srai_epi32(whole, 1);
        const __m128i rest = _mm_sub_epi32(whole, half);
        auto power = [](__m128i e) {  // 2^e, a normal number for |e| <= 539
            const __m256i biased = _mm256_add_epi64(_mm256_cvtepi32_epi64(e), _mm256_set1_epi64x(1023));
            return _mm256_castsi256_pd(_mm256_slli_epi64(biased, 52));
        };
        return _mm256_mul_pd(_mm256_mul_pd(p, power(half)), power(rest));
    }
    static Reg KeepNaN(Reg y, Reg x) { return _mm256_blendv_pd(y, x, _mm256_cmp_pd(x, x, _CMP_UNORD_Q)); }
};

}  // namespace

void ExpAvx2Fma(const double* x, double* y, int32_t count) { ExpArray<ExpOps256>(x, y, count); }

// Eight samples of each ear a step: the products are those of a scalar
// loop; the sums of squares are two partial sums per ear, four lanes each.
bool ScaleEnergyAndCheckAvx2Fma(double scale, double* left, double* right, int32_t length, double largest,
                                double* energyLeft, double* energyRight) {
    const __m256d factor = _mm256_set1_pd(scale);
    const __m256d limit = _mm256_set1_pd(largest);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d left0 = _mm256_setzero_pd(), left1 = left0, right0 = left0, right1 = left0;
    __m256d within = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    // NaN compares false, so it counts as outside like an infinity.
    auto check = [&](__m256d v) {
        within = _mm256_and_pd(within, _mm256_cmp_pd(_mm256_and_pd(v, magnitude), limit, _CMP_LE_OQ));
    };
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m256d l0 = _mm256_mul_pd(factor, _mm256_loadu_pd(left + i));
        const __m256d l1 = _mm256_mul_pd(factor, _mm256_loadu_pd(left + i + 4));
        const __m256d r0 = _mm256_mul_pd(factor, _mm256_loadu_pd(right + i));
        const __m256d r1 = _mm256_mul_pd(factor, _mm256_loadu_pd(right + i + 4));
        _mm256_storeu_pd(left + i, l0);
        _mm256_storeu_pd(left + i + 4, l1);
        _mm256_storeu_pd(right + i, r0);
        _mm256_storeu_pd(right + i + 4, r1);
        left0 = _mm256_fmadd_pd(l0, l0, left0);
        left1 = _mm256_fmadd_pd(l1, l1, left1);
        right0 = _mm256_fmadd_pd(r0, r0, right0);
        right1 = _mm256_fmadd_pd(r1, r1, right1);
        check(l0);
        check(l1);
        check(r0);
        check(r1);
    }
    double first = HorizontalSum(_mm256_add_pd(left0, left1));
    double second = HorizontalSum(_mm256_add_pd(right0, right1));
    bool usable = _mm256_movemask_pd(within) == 0xf;
    for (; i < length; ++i) {
        const double l = scale * left[i];
        const double r = scale * right[i];
        left[i] = l;
        right[i] = r;
        first += l * l;
        second += r * r;
        usable = usable && std::fabs(l) <= largest && std::fabs(r) <= largest;
    }
    *energyLeft = first;
    *energyRight = second;
    return usable;
}

namespace {

// The energies of four segments (starts l[j], r[j]) side by side: four
// partial sums per segment, then the samples past the last multiple of
// four. The first `kept` of them are stored.
inline void FourSegmentEnergies(const double* const* l, const double* const* r, int32_t kept, int32_t length,
                                double* energyLeft, double* energyRight) {
    const int32_t whole = length & ~3;
    __m256d sumLeft[4], sumRight[4];
    for (int32_t j = 0; j < 4; ++j) sumLeft[j] = sumRight[j] = _mm256_setzero_pd();
    for (int32_t k = 0; k < whole; k += 4) {
        for (int32_t j = 0; j < 4; ++j) {
            const __m256d a = _mm256_loadu_pd(l[j] + k);
            const __m256d b = _mm256_loadu_pd(r[j] + k);
            sumLeft[j] = _mm256_fmadd_pd(a, a, sumLeft[j]);
            sumRight[j] = _mm256_fmadd_pd(b, b, sumRight[j]);
        }
    }
    for (int32_t j = 0; j < kept; ++j) {
        double el = HorizontalSum(sumLeft[j]);
        double er = HorizontalSum(sumRight[j]);
        for (int32_t k = whole; k < length; ++k) {
            el += l[j][k] * l[j][k];
            er += r[j][k] * r[j][k];
        }
        energyLeft[j] = el;
        energyRight[j] = er;
    }
}

}  // namespace

// Four segments side by side (eight fused chains in flight).
void SegmentEnergiesAvx2Fma(const double* left, const double* right, const int32_t* starts, int32_t count,
                            int32_t offset, int32_t length, double* energyLeft, double* energyRight) {
    for (int32_t i = 0; i < count; i += 4) {
        const double* l[4];
        const double* r[4];
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t start = starts[std::min(i + j, count - 1)] + offset;
            l[j] = left + start;
            r[j] = right + start;
        }
        FourSegmentEnergies(l, r, std::min(4, count - i), length, energyLeft + i, energyRight + i);
    }
}

void SegmentEnergiesAtAvx2Fma(const double* const* lefts, const double* const* rights, int32_t count,
                              int32_t length, double* energyLeft, double* energyRight) {
    for (int32_t i = 0; i < count; i += 4) {
        const double* l[4];
        const double* r[4];
        for (int32_t j = 0; j < 4; ++j) {
            l[j] = lefts[std::min(i + j, count - 1)];
            r[j] = rights[std::min(i + j, count - 1)];
        }
        FourSegmentEnergies(l, r, std::min(4, count - i), length, energyLeft + i, energyRight + i);
    }
}

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupAvx2Fma(BandGroupJob*) {}
void SegmentEnergiesAvx2Fma(const double*, const double*, const int32_t*, int32_t, int32_t, int32_t, double*,
                            double*) {}
void SegmentEnergiesAtAvx2Fma(const double* const*, const double* const*, int32_t, int32_t, double*, double*) {}
void ExpAvx2Fma(const double*, double*, int32_t) {}
bool ScaleEnergyAndCheckAvx2Fma(double, double*, double*, int32_t, double, double*, double*) { return false; }

#endif
