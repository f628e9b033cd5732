// Band group kernel, four bands per step in AVX registers; exact (built
// with -mavx2 and without FMA, so nothing is contracted).
#if defined(__x86_64__) || defined(__i386__)
#include "dsp/band_filter_avx2_lanes.h"
#include "dsp/band_filter_kernel_impl.h"

void RunBandGroupAvx2(BandGroupJob* job) { RunGroup<Avx2Lanes>(job); }

int32_t ListUpwardCrossingsAvx2(const double* signal, int32_t length, int32_t* indices) {
    return ListCrossings<Avx2Lanes>(signal, length, indices);
}

#else

#include "dsp/band_filter_kernels.h"

// Not an x86 processor: the path is never chosen.
void RunBandGroupAvx2(BandGroupJob*) {}
int32_t ListUpwardCrossingsAvx2(const double*, int32_t, int32_t*) { return 0; }

#endif
