// Band group kernel, eight bands per step in 512-bit registers (built with
// -mavx512f): the factored passes of band_filter_factored_impl.h, with each
// band's operations those of the four-band fused kernel, so every band gets
// that kernel's results; eight lanes instead of four halve the steps, which
// are bound by the recursion's latency rather than by the ports. The
// exponentials of the position scores run eight at a time, with the same
// operations per value as the fused path's.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "dsp/band_filter_factored_impl.h"
#include "dsp/exp_kernel_impl.h"

namespace {

struct Avx512Lanes {
    using Reg = __m512d;
    using Mask = __mmask8;
    static constexpr int kLanes = 8;
    static Reg Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
    static Reg Zero() { return _mm512_setzero_pd(); }
    static Reg Broadcast(double x) { return _mm512_set1_pd(x); }
    static Reg Abs(Reg x) { return _mm512_abs_pd(x); }
    static Reg Head(Reg b0, Reg x, Reg s0) { return _mm512_fmadd_pd(b0, x, s0); }
    static Reg Middle(Reg b1, Reg x, Reg s1, Reg a1, Reg y) {
        return _mm512_fnmadd_pd(a1, y, _mm512_fmadd_pd(b1, x, s1));
    }
    static Reg Last(Reg b2, Reg x, Reg a2, Reg y) { return _mm512_fnmadd_pd(a2, y, _mm512_mul_pd(b2, x)); }
    static Reg AddSquare(Reg sum, Reg y) { return _mm512_fmadd_pd(y, y, sum); }
    static Reg Add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
    static Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm512_fnmadd_pd(a, b, c); }
    static Mask GreaterEqual(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static Mask Less(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static Mask Greater(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static Mask Or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    // mask ? whenSet : otherwise, bit for bit.
    static Reg Select(Mask mask, Reg whenSet, Reg otherwise) { return _mm512_mask_blend_pd(mask, otherwise, whenSet); }
    static int MaskBits(Mask mask) { return mask; }
    // The sign bits of the eight lanes.
    static int MaskBits(Reg v) {
        return _mm512_cmplt_epi64_mask(_mm512_castpd_si512(v), _mm512_setzero_si512());
    }
    // rows[j] holds sample n + j of the eight lanes; lane i's eight samples
    // go to outputs[i] + n.
    static void TransposeStore(const Reg* rows, double* const* outputs, int count, int n) {
        Reg t[8], u[8];
        for (int j = 0; j < 8; j += 2) {
            t[j] = _mm512_unpacklo_pd(rows[j], rows[j + 1]);      // lanes 0, 2, 4, 6 of rows j, j + 1
            t[j + 1] = _mm512_unpackhi_pd(rows[j], rows[j + 1]);  // lanes 1, 3, 5, 7
        }
        constexpr int kEven = _MM_SHUFFLE(2, 0, 2, 0), kOdd = _MM_SHUFFLE(3, 1, 3, 1);
        for (int h = 0; h < 8; h += 4) {  // rows 0-3, then 4-7
            u[h + 0] = _mm512_shuffle_f64x2(t[h + 0], t[h + 2], kEven);  // lanes 0 and 4 of rows h ... h + 3
            u[h + 1] = _mm512_shuffle_f64x2(t[h + 0], t[h + 2], kOdd);   // lanes 2 and 6
            u[h + 2] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], kEven);  // lanes 1 and 5
            u[h + 3] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], kOdd);   // lanes 3 and 7
        }
        const Reg lanes[8] = {
            _mm512_shuffle_f64x2(u[0], u[4], kEven), _mm512_shuffle_f64x2(u[2], u[6], kEven),
            _mm512_shuffle_f64x2(u[1], u[5], kEven), _mm512_shuffle_f64x2(u[3], u[7], kEven),
            _mm512_shuffle_f64x2(u[0], u[4], kOdd),  _mm512_shuffle_f64x2(u[2], u[6], kOdd),
            _mm512_shuffle_f64x2(u[1], u[5], kOdd),  _mm512_shuffle_f64x2(u[3], u[7], kOdd),
        };
        for (int i = 0; i < count; ++i) _mm512_storeu_pd(outputs[i] + n, lanes[i]);
    }
};

struct ExpOps512 {
    using Reg = __m512d;
    static constexpr int kLanes = 8;
    static Reg Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm512_set1_pd(v); }
    static Reg Min(Reg a, Reg b) { return _mm512_min_pd(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm512_max_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
    static Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm512_fnmadd_pd(a, b, c); }
    static Reg RoundToNearest(Reg v) { return _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Reg TimesTwoToThe(Reg p, Reg n) {
        const __m256i whole = _mm512_cvtpd_epi32(n);
        const __m256i half = _mm256_srai_epi32(whole, 1);
        const __m256i rest = _mm256_sub_epi32(whole, half);
        auto power = [](__m256i e) {  // 2^e, a normal number for |e| <= 539
            const __m512i biased = _mm512_add_epi64(_mm512_cvtepi32_epi64(e), _mm512_set1_epi64(1023));
            return _mm512_castsi512_pd(_mm512_slli_epi64(biased, 52));
        };
        return _mm512_mul_pd(_mm512_mul_pd(p, power(half)), power(rest));
    }
    static Reg KeepNaN(Reg y, Reg x) { return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q), y, x); }
};

}  // namespace

void RunBandGroupAvx512(BandGroupJob* job) { RunFactoredGroup<Avx512Lanes>(job); }

void ExpAvx512(const double* x, double* y, int32_t count) { ExpArray<ExpOps512>(x, y, count); }

int32_t ListUpwardCrossingsAvx512(const double* signal, int32_t length, int32_t* indices) {
    return ListCrossings<Avx512Lanes>(signal, length, indices);
}

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupAvx512(BandGroupJob*) {}
int32_t ListUpwardCrossingsAvx512(const double*, int32_t, int32_t*) { return 0; }
void ExpAvx512(const double*, double*, int32_t) {}

#endif
