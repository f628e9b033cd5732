// Band group kernel, four bands per step with fused multiply-add (built with
// -mavx2 -mfma): the factored direct-form passes of
// band_filter_factored_impl.h for cascades of the design's shape, the
// transposed form with fused steps for any other. Results agree with the
// plain cascade to rounding, not bit for bit.
#if defined(__x86_64__) || defined(__i386__)
#include <algorithm>

#include "dsp/band_filter_avx2_lanes.h"
#include "dsp/band_filter_factored_impl.h"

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

// Four partial sums per segment and ear, four segments side by side (eight
// fused chains in flight); the last length % 4 samples one by one.
void SegmentEnergiesAvx2Fma(const double* left, const double* right, const int32_t* starts, int32_t count,
                            int32_t offset, int32_t length, double* energyLeft, double* energyRight) {
    const int32_t whole = length & ~3;
    for (int32_t i = 0; i < count; i += 4) {
        const double* l[4];
        const double* r[4];
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t start = starts[std::min(i + j, count - 1)] + offset;
            l[j] = left + start;
            r[j] = right + start;
        }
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
        for (int32_t j = 0; j < 4 && i + j < count; ++j) {
            double el = HorizontalSum(sumLeft[j]);
            double er = HorizontalSum(sumRight[j]);
            for (int32_t k = whole; k < length; ++k) {
                el += l[j][k] * l[j][k];
                er += r[j][k] * r[j][k];
            }
            energyLeft[i + j] = el;
            energyRight[i + j] = er;
        }
    }
}

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupAvx2Fma(BandGroupJob*) {}
void SegmentEnergiesAvx2Fma(const double*, const double*, const int32_t*, int32_t, int32_t, int32_t, double*,
                            double*) {}

#endif
