// The cascade layouts with 256-bit registers, 16 of them (built with -mavx2
// -mfma, as the fused filter path is).
#include "bench/cascade_layout_loop.h"

void RunCascadeLayoutAvx2(int cascades, const double* const* frames, int length, double* const* out,
                          const double* taps, double* sums) {
    if (cascades == 1)
        RunLayout<Lanes256, 1>(frames, length, out, taps, sums);
    else
        RunLayout<Lanes256, 2>(frames, length, out, taps, sums);
}
