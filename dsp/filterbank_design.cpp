// Coefficient design of the gammatone filterbank (ERB spacing, four-biquad
// gammatone cascades) and of the Butterworth envelope low-passes.
#include "dsp/filterbank_design.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "dsp/vec_iir.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kBandwidthFactor = 1.019;  // gammatone bandwidth over ERB

// The order must match what NormaliseBiquadSections and CascadeResponseMagnitude read, with a0 at
// index 3 between the b and a taps.
void SetSection(double* taps, int32_t section, double b0, double b1, double b2, double a0, double a1,
                double a2) {
    double* t = taps + section * kIirTapsPerSection;
    t[0] = b0;
    t[1] = b1;
    t[2] = b2;
    t[3] = a0;
    t[4] = a1;
    t[5] = a2;
}

}  // namespace

void ComputeCentreFrequencies(double lowHz, double highHz, int32_t bandCount, double* centreFreqsHz) {
    if (centreFreqsHz == nullptr || bandCount < 1) return;
    const double c = kEarQMinBandwidthHz;
    // Negative when lowHz is below highHz: the centres are evenly spaced in log(f + c), so each f
    // + c is a fixed ratio below the one before. For 100 to 1000 Hz in 2 bands, i = 1 gives about
    // 407 Hz and i = 2 gives 100 Hz, which the flip turns into 100, 407.
    const double step = (std::log(lowHz + c) - std::log(highHz + c)) / bandCount;
    // Falling from just below highHz down to lowHz, then turned round.
    for (int32_t i = 1; i <= bandCount; ++i) centreFreqsHz[i - 1] = -c + (highHz + c) * std::exp(i * step);
    VecFlipInPlace(centreFreqsHz, bandCount);
}

// Linear in frequency: at 1000 Hz, 107.9 + 24.7 gives about 132.6 Hz.
double ErbBandwidthHz(double centreHz) { return centreHz / kEarQ + kMinBandwidthHz; }

// Evaluates each section's numerator and denominator at z^-1 = e^{-i omega} and multiplies the
// ratios. a0 is part of the denominator, so the taps need not be normalised.
double CascadeResponseMagnitude(const double* taps, int32_t sectionCount, double omegaRadians) {
    const std::complex<double> zInv1 = std::polar(1.0, -omegaRadians);
    const std::complex<double> zInv2 = zInv1 * zInv1;
    std::complex<double> response(1.0, 0.0);
    for (int32_t k = 0; k < sectionCount; ++k) {
        const double* t = taps + k * kIirTapsPerSection;
        const std::complex<double> numerator = t[0] + t[1] * zInv1 + t[2] * zInv2;
        const std::complex<double> denominator = t[3] + t[4] * zInv1 + t[5] * zInv2;
        response *= numerator / denominator;
    }
    return std::abs(response);
}

void DesignGammatoneTaps(double centreHz, int32_t sampleRate, double taps[kBandFilterTaps]) {
    const double t = 1.0 / sampleRate;
    const double bandwidth = 2.0 * kPi * kBandwidthFactor * ErbBandwidthHz(centreHz);
    const double omega = 2.0 * kPi * centreHz * t;
    const double decay = std::exp(bandwidth * t);

    // a1 and a2 put a pole pair at radius 1 / decay and angles +omega and -omega, shared by all
    // four sections. The radius is below 1 for a positive bandwidth, which keeps the recursion
    // stable.
    const double a1 = -2.0 * std::cos(omega) / decay;
    const double a2 = std::exp(-2.0 * bandwidth * t);

    const double c = 2.0 * t * std::cos(omega) / decay;
    const double p = 2.0 * t * std::sqrt(3.0 + std::pow(2.0, 1.5)) * std::sin(omega) / decay;
    const double q = 2.0 * t * std::sqrt(3.0 - std::pow(2.0, 1.5)) * std::sin(omega) / decay;
    // The sections differ only in b1, hence in their one real zero at (cos(omega) + m sin(omega))
    // / decay, with m about +2.414, -2.414, +0.414 and -0.414 in this order.
    const double middle[kBandFilterSections] = {-(c + p) / 2.0, -(c - p) / 2.0, -(c + q) / 2.0, -(c - q) / 2.0};

    for (int32_t k = 0; k < kBandFilterSections; ++k) SetSection(taps, k, t, middle[k], 0.0, 1.0, a1, a2);

    // Unit gain at the centre frequency, taken up by the first section.
    const double gain = CascadeResponseMagnitude(taps, kBandFilterSections, omega);
    // Dividing one section's numerator scales the whole product. b2 is 0, so b0 and b1 are all
    // there is to scale; the a taps stay, as they set the poles.
    taps[0] /= gain;
    taps[1] /= gain;
}

void DesignEnvelopeTaps(double cutoffHz, int32_t sampleRate, double taps[kBandFilterTaps]) {
    // The tangent cancels the frequency warping of the bilinear transform, so the cutoff lands
    // exactly at cutoffHz. It grows without bound towards sampleRate / 2, so the cutoff must stay
    // below that; 1000 Hz at 48000 gives k of about 0.131.
    const double k = 2.0 * std::tan(kPi * cutoffHz / sampleRate);
    const double k2 = k * k;
    for (int32_t s = 0; s < kBandFilterSections; ++s) {
        // Upper-half-plane pole angles of the eighth-order prototype: 9, 11, 13, 15 x pi/16.
        const double theta = (2.0 * (s + 1) + 7.0) * kPi / 16.0;
        const double cosTheta = std::cos(theta);
        // At 0 Hz the b taps and the a taps both sum to 4 k2, so each section has gain 1 there; at
        // half the sample rate the numerator is 0. cosTheta is negative for all four angles, which
        // makes a0 larger than a2 and keeps the poles inside the unit circle. a0 is not 1 here:
        // SetBiquadCascadeTaps divides it out.
        SetSection(taps, s, k2, 2.0 * k2, k2, k2 - 4.0 * k * cosTheta + 4.0, 2.0 * k2 - 8.0,
                   k2 + 4.0 * k * cosTheta + 4.0);
    }
}
