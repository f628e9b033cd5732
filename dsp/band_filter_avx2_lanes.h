// Four-lane AVX register operations of the band group kernel: the exact
// lane type, and the fused multiply-add one derived from it. Included only
// by the AVX2 kernel units.
#pragma once

#include <immintrin.h>

namespace {

struct Avx2Lanes {
    using Reg = __m256d;
    static constexpr int kLanes = 4;
    static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
    static Reg Zero() { return _mm256_setzero_pd(); }
    static Reg Broadcast(double x) { return _mm256_set1_pd(x); }
    static Reg Abs(Reg x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    static Reg Head(Reg b0, Reg x, Reg s0) { return _mm256_add_pd(_mm256_mul_pd(b0, x), s0); }
    static Reg Middle(Reg b1, Reg x, Reg s1, Reg a1, Reg y) {
        return _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(b1, x), s1), _mm256_mul_pd(a1, y));
    }
    static Reg Last(Reg b2, Reg x, Reg a2, Reg y) {
        return _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
    }
    static Reg AddSquare(Reg sum, Reg y) { return _mm256_add_pd(sum, _mm256_mul_pd(y, y)); }
    static Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    static Reg GreaterEqual(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static Reg Less(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static Reg Greater(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Reg And(Reg a, Reg b) { return _mm256_and_pd(a, b); }
    static Reg Or(Reg a, Reg b) { return _mm256_or_pd(a, b); }
    // mask ? whenSet : otherwise, bit for bit.
    static Reg Select(Reg mask, Reg whenSet, Reg otherwise) { return _mm256_blendv_pd(otherwise, whenSet, mask); }
    static int MaskBits(Reg mask) { return _mm256_movemask_pd(mask); }
    // rows[j] holds sample n + j of the four lanes; lane i's four samples go
    // to outputs[i] + n.
    static void TransposeStore(const Reg* rows, double* const* outputs, int count, int n) {
        const Reg t0 = _mm256_unpacklo_pd(rows[0], rows[1]);  // r0[0] r1[0] r0[2] r1[2]
        const Reg t1 = _mm256_unpackhi_pd(rows[0], rows[1]);  // r0[1] r1[1] r0[3] r1[3]
        const Reg t2 = _mm256_unpacklo_pd(rows[2], rows[3]);
        const Reg t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
        _mm256_storeu_pd(outputs[0] + n, _mm256_permute2f128_pd(t0, t2, 0x20));
        if (count > 1) _mm256_storeu_pd(outputs[1] + n, _mm256_permute2f128_pd(t1, t3, 0x20));
        if (count > 2) _mm256_storeu_pd(outputs[2] + n, _mm256_permute2f128_pd(t0, t2, 0x31));
        if (count > 3) _mm256_storeu_pd(outputs[3] + n, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
};

}  // namespace
