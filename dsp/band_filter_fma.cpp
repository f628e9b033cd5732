// Band group kernel, four bands per step with fused multiply-add (built with
// -mavx2 -mfma): the factored direct-form passes of
// band_filter_factored_impl.h for cascades of the design's shape, the
// transposed form with fused steps for any other. Results agree with the
// plain cascade to rounding, not bit for bit.
#if defined(__x86_64__) || defined(__i386__)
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

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupAvx2Fma(BandGroupJob*) {}

#endif
