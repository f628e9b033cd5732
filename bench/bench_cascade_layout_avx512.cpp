// The cascade layouts with AVX-512 (built with -mavx512f -mavx512vl -mfma):
// 256-bit registers, 32 of them, and 512-bit registers of eight bands.
#include "bench/cascade_layout_loop.h"

void RunCascadeLayoutAvx512(bool wide, int cascades, const double* const* frames, int length, double* const* out,
                            const double* taps, double* sums) {
    if (wide && cascades == 1)
        RunLayout<Lanes512, 1>(frames, length, out, taps, sums);
    else if (wide)
        RunLayout<Lanes512, 2>(frames, length, out, taps, sums);
    else if (cascades == 1)
        RunLayout<Lanes256, 1>(frames, length, out, taps, sums);
    else
        RunLayout<Lanes256, 2>(frames, length, out, taps, sums);
}
