// Coefficient design of the gammatone filterbank and its envelope low-passes.
// Pure functions: they compute tap arrays (4 sections x 6 taps, layout
// b0, b1, b2, a0, a1, a2 per section) and touch no filter state, so the
// design can be checked, or fed to another filter implementation, on its own.
// Any thread.
#pragma once

#include <cstdint>

// Sections of every gammatone and envelope cascade.
constexpr int32_t kBandFilterSections = 4;
// Taps of one band filter design.
constexpr int32_t kBandFilterTaps = kBandFilterSections * 6;

// ERB scale constants (asymptotic filter quality, minimum bandwidth).
constexpr double kEarQ = 9.26449;
constexpr double kMinBandwidthHz = 24.7;
constexpr double kEarQMinBandwidthHz = 228.832903;

// bandCount centre frequencies spaced on the ERB scale from lowHz (first)
// rising towards highHz (never reached). bandCount must be at least 1.
void ComputeCentreFrequencies(double lowHz, double highHz, int32_t bandCount, double* centreFreqsHz);

// Equivalent rectangular bandwidth of the auditory filter at centreHz.
double ErbBandwidthHz(double centreHz);

// Magnitude of a cascade's frequency response at the normalised angular
// frequency omegaRadians (z = e^{i omega}); taps in the layout above.
double CascadeResponseMagnitude(const double* taps, int32_t sectionCount, double omegaRadians);

// Fourth-order gammatone filter at centreHz as four biquads, scaled to gain
// exactly 1 at centreHz. Valid for 0 < centreHz < sampleRate / 2.
void DesignGammatoneTaps(double centreHz, int32_t sampleRate, double taps[kBandFilterTaps]);

// Eighth-order Butterworth low-pass with its -3 dB point at cutoffHz
// (bilinear transform, pre-warped), unit gain at 0 Hz.
void DesignEnvelopeTaps(double cutoffHz, int32_t sampleRate, double taps[kBandFilterTaps]);
