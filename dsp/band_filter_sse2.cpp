// Band group kernel, two bands per step in SSE2 registers; exact. Built
// with -msse2 (not the i386 baseline: chosen only when the processor has it).
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "dsp/band_filter_kernel_impl.h"

namespace {

struct Sse2Lanes {
    using Reg = __m128d;
    static constexpr int kLanes = 2;
    static Reg Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm_storeu_pd(p, v); }
    static Reg Zero() { return _mm_setzero_pd(); }
    static Reg Broadcast(double x) { return _mm_set1_pd(x); }
    static Reg Abs(Reg x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
    static Reg Head(Reg b0, Reg x, Reg s0) { return _mm_add_pd(_mm_mul_pd(b0, x), s0); }
    static Reg Middle(Reg b1, Reg x, Reg s1, Reg a1, Reg y) {
        return _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1, x), s1), _mm_mul_pd(a1, y));
    }
    static Reg Last(Reg b2, Reg x, Reg a2, Reg y) { return _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y)); }
    static Reg AddSquare(Reg sum, Reg y) { return _mm_add_pd(sum, _mm_mul_pd(y, y)); }
    static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    static Reg GreaterEqual(Reg a, Reg b) { return _mm_cmpge_pd(a, b); }
    static Reg Less(Reg a, Reg b) { return _mm_cmplt_pd(a, b); }
    static Reg Greater(Reg a, Reg b) { return _mm_cmpgt_pd(a, b); }
    static Reg And(Reg a, Reg b) { return _mm_and_pd(a, b); }
    static Reg Or(Reg a, Reg b) { return _mm_or_pd(a, b); }
    // mask ? whenSet : otherwise, bit for bit.
    static Reg Select(Reg mask, Reg whenSet, Reg otherwise) {
        return _mm_or_pd(_mm_and_pd(mask, whenSet), _mm_andnot_pd(mask, otherwise));
    }
    static int MaskBits(Reg mask) { return _mm_movemask_pd(mask); }
    // rows[j] holds sample n + j of both lanes; lane i's two samples go to outputs[i] + n.
    static void TransposeStore(const Reg* rows, double* const* outputs, int count, int n) {
        _mm_storeu_pd(outputs[0] + n, _mm_unpacklo_pd(rows[0], rows[1]));
        if (count > 1) _mm_storeu_pd(outputs[1] + n, _mm_unpackhi_pd(rows[0], rows[1]));
    }
};

}  // namespace

void RunBandGroupSse2(BandGroupJob* job) { RunGroup<Sse2Lanes>(job); }

int32_t ListUpwardCrossingsSse2(const double* signal, int32_t length, int32_t* indices) {
    return ListCrossings<Sse2Lanes>(signal, length, indices);
}

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupSse2(BandGroupJob*) {}
int32_t ListUpwardCrossingsSse2(const double*, int32_t, int32_t*) { return 0; }

#endif
