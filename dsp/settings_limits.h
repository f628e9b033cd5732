// Limits of the analysis settings, applied by every path that stores one (the
// effect's property handlers, the batch tools). Out-of-range values are
// clamped, never rejected; a NaN takes the lower limit.
#pragma once

#include <cstdint>

constexpr int32_t kMinBandCount = 1;
constexpr int32_t kMaxBandCount = 128;
constexpr double kMinLowFrequencyHz = 10.0;
constexpr double kMinFrequencyGapHz = 1.0;
// Longest analysis frame in samples (23.8 s at 44.1 kHz): the frame's
// buffers grow with it, and far longer frames would take gigabytes.
constexpr int32_t kMaxBlockSize = 1 << 20;

// The frame never gets shorter than the tail a segment reaches back into,
// nor longer than kMaxBlockSize (unless the tail itself is longer).
int32_t ClampBlockSize(int32_t requested, int32_t tailLength);
// 1 ... 128.
int32_t ClampBandCount(int32_t requested);
// At least 10 Hz, then at most highFrequencyHz - 1.
double ClampLowFrequencyHz(double requested, double highFrequencyHz);
// At least lowFrequencyHz + 1, then at most half the sample rate.
double ClampHighFrequencyHz(double requested, double lowFrequencyHz, int32_t sampleRate);
// 0 ... 1.
double ClampSharpness(double requested);
// The tracked estimate's time constant: 0 (off) ... kMaxTrackSeconds; NaN is 0.
constexpr double kMaxTrackSeconds = 3600.0;
double ClampTrackSeconds(double requested);
// A graph's band: -1 (pause), 0 (broadband) ... bandCount.
int32_t ClampBandToView(int32_t requested, int32_t bandCount);
