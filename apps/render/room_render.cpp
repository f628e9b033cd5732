/*
 * Builds the two-ear impulse response of a shoebox room and sends sets of signals through HRIRs
 * from directions round the head. The room response is a sum of delayed and attenuated HRIR pairs,
 * one for each mirror image of the source within reach, followed by decaying noise rendered round
 * the head and scaled to the energy of the last images. Source and listener must come from the
 * same RoomOptions: SourcePosition checks both against the walls, while RoomImpulseResponse takes
 * the source as given. No state is kept between calls, and the noise is drawn from a generator
 * seeded by the caller's seed.
 */
#include "apps/render/room_render.h"

#include <algorithm>
#include <cmath>

namespace {

// Half length of the fractional-delay kernel, in samples.
constexpr int32_t kDelayHalfTaps = 8;
// The responses start this long before the direct sound.
constexpr double kLeadSeconds = 0.002;
// The tail's level is matched over this stretch of images before it starts.
constexpr double kMatchSeconds = 0.01;
// Twelve sources stand 30 degrees apart; the 15 degree start used for the tail puts them at 15, 45
// ... 345, so none is straight ahead or straight to a side.
constexpr int32_t kTailDirections = 12;

// The limit at 0 is 1; computing it there would divide 0 by 0.
double Sinc(double x) { return std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// Adds gain x response into target, delayed by `delay` samples (fractional).
void AddDelayed(const std::vector<double>& response, double gain, double delay, std::vector<double>* target) {
    // floor keeps the fraction in 0 ... 1 for negative delays too. A delay of 10.25 gives whole 10
    // and fraction 0.25; the taps then land on samples 3 ... 18, the largest on sample 10.
    const long whole = static_cast<long>(std::floor(delay));
    const double fraction = delay - static_cast<double>(whole);
    double taps[2 * kDelayHalfTaps];
    for (int32_t k = 0; k < 2 * kDelayHalfTaps; ++k) {
        const double x = static_cast<double>(k - kDelayHalfTaps + 1) - fraction;
        // x stays above -8 and reaches at most 8, so dividing by 9 keeps the window above 0 at
        // every tap. At a whole delay the sinc vanishes at all taps but one, and the response is
        // simply shifted.
        const double window = 0.5 + 0.5 * std::cos(M_PI * x / (kDelayHalfTaps + 1));
        taps[k] = gain * Sinc(x) * window;
    }
    const long first = whole - kDelayHalfTaps + 1;
    // Target only ever grows, with zeros, so earlier images stay in place and a longer delay
    // extends the response.
    const long needed = first + static_cast<long>(response.size()) + 2 * kDelayHalfTaps;
    if (needed > static_cast<long>(target->size())) target->resize(static_cast<size_t>(needed), 0.0);
    for (int32_t k = 0; k < 2 * kDelayHalfTaps; ++k) {
        const long at = first + k;
        // Taps before sample 0 are left out. The lead in RoomImpulseResponse, 88.2 samples at
        // 44100 Hz, keeps the direct sound well clear of this.
        if (at < 0) continue;
        double* out = target->data() + at;
        for (size_t n = 0; n < response.size(); ++n) out[n] += taps[k] * response[n];
    }
}

// The end is clipped to the signal, so a stretch reaching past it counts as silence there.
double EnergyBetween(const std::vector<double>& signal, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t n = begin; n < std::min(end, signal.size()); ++n) sum += signal[n] * signal[n];
    return sum;
}

}  // namespace

// For the default 6 x 4.5 x 3 m room the volume is 81 and the surface 117; a T60 of 0.3 s gives 1
// - exp(-0.372), about 0.31. A shorter T60 brings the result closer to 1.
double EyringAbsorption(const double size[3], double t60Seconds) {
    const double volume = size[0] * size[1] * size[2];
    const double surface = 2.0 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2]);
    return 1.0 - std::exp(-0.161 * volume / (surface * t60Seconds));
}

// The default room gives (2.4, 2.25, 1.5). Nothing is compared with the walls here: the fixed
// height of 1.5 m fails the margin in SourcePosition when the room is lower than 1.6 m.
void ListenerPosition(const RoomOptions& options, double position[3]) {
    const bool given = options.listenerGiven;
    position[0] = given ? options.listener[0] : 0.4 * options.size[0];
    position[1] = given ? options.listener[1] : 0.5 * options.size[1];
    position[2] = given ? options.listener[2] : 1.5;
}

bool SourcePosition(const RoomOptions& options, double azimuthDeg, double position[3]) {
    double listener[3];
    ListenerPosition(options, listener);
    const double a = azimuthDeg * M_PI / 180.0;
    position[0] = listener[0] + options.distanceMetres * std::cos(a);
    // Minus, because positive azimuths lie to the right while +y points left. In the default room,
    // +90 degrees at 1.5 m gives y = 2.25 - 1.5 = 0.75.
    position[1] = listener[1] - options.distanceMetres * std::sin(a);
    position[2] = listener[2];
    // The listener has to keep the same margin as the source. On false, position has already been
    // filled in.
    for (int i = 0; i < 3; ++i) {
        if (position[i] < 0.1 || position[i] > options.size[i] - 0.1) return false;
        if (listener[i] < 0.1 || listener[i] > options.size[i] - 0.1) return false;
    }
    return true;
}

// The largest cosine means the smallest angle. Only the given direction is divided by its length,
// so the set's directions must be unit vectors. Ties go to the lower index, and a zero direction
// gives NaN cosines, which never win, so the result is -1.
int32_t NearestMeasurementToDirection(const HrirSet& set, const double direction[3]) {
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                    direction[2] * direction[2]);
    int32_t best = -1;
    double bestCosine = -2.0;
    for (int32_t m = 0; m < set.measurementCount; ++m) {
        const double* d = set.directions.data() + static_cast<size_t>(m) * 3;
        const double cosine = (d[0] * direction[0] + d[1] * direction[1] + d[2] * direction[2]) / length;
        if (cosine > bestCosine) {
            bestCosine = cosine;
            best = m;
        }
    }
    return best;
}

bool RoomImpulseResponse(const HrirSet& set, const RoomOptions& options, const double source[3], double rateHz,
                         uint64_t seed, std::vector<double>* left, std::vector<double>* right, std::string* error) {
    // Without a measurement the nearest index would be -1, which the pair cache below cannot take.
    if (set.measurementCount < 1) {
        *error = "the HRIR set holds no measurement";
        return false;
    }
    for (double s : options.size) {
        // Written as a negated range so that NaN is refused too.
        if (!(s >= 1.0 && s <= 100.0)) {
            *error = "room sides must be 1 ... 100 m";
            return false;
        }
    }
    if (!(options.t60Seconds >= 0.05 && options.t60Seconds <= 10.0)) {
        *error = "a room's T60 must be 0.05 ... 10 s";
        return false;
    }
    double listener[3];
    ListenerPosition(options, listener);
    const double alpha = EyringAbsorption(options.size, options.t60Seconds);
    // The absorption can round to exactly 1: a 100 m cube with a T60 of 0.05 s has an exponent
    // near -53.7, too small to show beside 1 in a double.
    if (!(alpha > 0.0 && alpha < 1.0)) {
        *error = "no wall absorption gives that T60 in that room";
        return false;
    }
    // alpha is a share of energy, and the responses are amplitudes, hence the root: 0.31 absorbed
    // leaves a factor of about 0.83 per bounce.
    const double reflection = std::sqrt(1.0 - alpha);
    double direct[3];
    for (int i = 0; i < 3; ++i) direct[i] = source[i] - listener[i];
    const double directMetres = std::sqrt(direct[0] * direct[0] + direct[1] * direct[1] + direct[2] * direct[2]);
    const double samplesPerMetre = rateHz / kSpeedOfSoundMetresPerSecond;
    // Subtracted from every delay, so the direct sound falls at the lead whatever its distance. At
    // 1.5 m and 44100 Hz it travels 192.9 samples, the origin is 104.7 and the delay 88.2.
    const double origin = directMetres * samplesPerMetre - kLeadSeconds * rateHz;  // sample 0 of the output
    const double reach = directMetres + options.imageSeconds * kSpeedOfSoundMetresPerSecond;

    // The measured pairs at the output rate, made once each.
    std::vector<std::vector<double>> pairLeft(static_cast<size_t>(set.measurementCount));
    std::vector<std::vector<double>> pairRight(static_cast<size_t>(set.measurementCount));
    // Many images share a measurement, so its responses are made on first use and kept; pair(m)
    // must run before pairLeft[m] or pairRight[m] is read.
    auto pair = [&](int32_t m) {
        if (pairLeft[static_cast<size_t>(m)].empty())
            MeasurementResponses(set, m, rateHz, &pairLeft[static_cast<size_t>(m)], &pairRight[static_cast<size_t>(m)]);
    };

    left->clear();
    right->clear();
    int n[3];
    int limit[3];
    // Mirroring and the listener's offset can bring an image up to two room lengths, one step of
    // n, nearer than 2nL, hence the extra 1. With a reach of 28.94 m the default room gives limits
    // 4, 5 and 6.
    for (int i = 0; i < 3; ++i) limit[i] = static_cast<int>(std::ceil(reach / (2.0 * options.size[i]))) + 1;
    for (n[0] = -limit[0]; n[0] <= limit[0]; ++n[0])
        for (n[1] = -limit[1]; n[1] <= limit[1]; ++n[1])
            for (n[2] = -limit[2]; n[2] <= limit[2]; ++n[2])
                for (int q = 0; q < 8; ++q) {
                    double image[3];
                    int bounces = 0;
                    for (int i = 0; i < 3; ++i) {
                        // Each bit of q mirrors one axis. With n = 0 an unmirrored axis adds no
                        // bounce and a mirrored one adds 1, off the wall at 0; n = 1 mirrored
                        // gives 2L - s, also 1 bounce, off the far wall.
                        const int mirrored = (q >> i) & 1;
                        image[i] = (mirrored ? -source[i] : source[i]) + 2.0 * n[i] * options.size[i];
                        bounces += std::abs(n[i] - mirrored) + std::abs(n[i]);
                    }
                    double arrival[3];
                    for (int i = 0; i < 3; ++i) arrival[i] = image[i] - listener[i];
                    const double metres =
                        std::sqrt(arrival[0] * arrival[0] + arrival[1] * arrival[1] + arrival[2] * arrival[2]);
                    // Later images are left to the tail, and the lower bound keeps the 1/r gain
                    // from growing without limit.
                    if (metres > reach || metres < 0.05) continue;
                    const int32_t m = NearestMeasurementToDirection(set, arrival);
                    pair(m);
                    const double gain = std::pow(reflection, bounces) / metres;
                    const double delay = metres * samplesPerMetre - origin;
                    AddDelayed(pairLeft[static_cast<size_t>(m)], gain, delay, left);
                    AddDelayed(pairRight[static_cast<size_t>(m)], gain, delay, right);
                }

    // Diffuse tail from the last image on, matched to the images' energy in
    // the stretch before it (per ear, then averaged).
    const auto tailStart = static_cast<size_t>(std::lround((kLeadSeconds + options.imageSeconds) * rateHz));
    // tailStart must not be smaller than this, as the subtraction below is unsigned; imageSeconds
    // therefore has to be at least about 0.008. The defaults at 44100 Hz give 3616 - 441 = 3175.
    const auto matchLength = static_cast<size_t>(std::lround(kMatchSeconds * rateHz));
    const double imageEnergy = 0.5 * (EnergyBetween(*left, tailStart - matchLength, tailStart) +
                                      EnergyBetween(*right, tailStart - matchLength, tailStart));
    const auto tailLength = static_cast<size_t>(std::lround(1.2 * options.t60Seconds * rateHz));
    // A factor of 1000 in amplitude is 60 dB, so the envelope falls by that in one T60. The tail
    // runs for 1.2 T60 and ends 72 dB down.
    const double decayPerSample = std::log(1000.0) / (options.t60Seconds * rateHz);
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, seed);
    std::vector<std::vector<double>> sources(kTailDirections);
    // One generator feeds the sources in turn, so they differ from each other but repeat for the
    // same seed. Changing the order of the draws changes the output.
    for (auto& s : sources) {
        s.resize(tailLength);
        for (size_t k = 0; k < tailLength; ++k)
            s[k] = NextGaussian(&generator) * std::exp(-decayPerSample * static_cast<double>(k));
    }
    std::vector<double> tailLeft, tailRight;
    RenderAroundHead(set, sources, 15.0, rateHz, &tailLeft, &tailRight);
    // Energy the tail would have over the matching stretch had it started
    // there: its first stretch scaled back by the decay over one stretch.
    const double tailFirst = 0.5 * (EnergyBetween(tailLeft, 0, matchLength) + EnergyBetween(tailRight, 0, matchLength));
    // The root turns the energy ratio into an amplitude factor, and the exponential accounts for
    // the tail starting one stretch later: with a T60 of 0.3 s, 10 ms is 2 dB, a factor of 0.794.
    const double scale =
        tailFirst > 0.0 ? std::sqrt(imageEnergy / tailFirst) * std::exp(-decayPerSample * matchLength) : 0.0;
    const size_t length = tailStart + tailLeft.size();
    left->resize(std::max(left->size(), length), 0.0);
    right->resize(std::max(right->size(), length), 0.0);
    // Both ears are walked by the left tail's length, which relies on the two responses of a
    // measurement being equally long.
    for (size_t k = 0; k < tailLeft.size(); ++k) {
        (*left)[tailStart + k] += scale * tailLeft[k];
        (*right)[tailStart + k] += scale * tailRight[k];
    }
    return true;
}

// Signals may differ in length: each ear's sum grows to the longest convolution. No signals leave
// both ears empty. The set must hold a measurement, since the index found is passed on unchecked.
void RenderAroundHead(const HrirSet& set, const std::vector<std::vector<double>>& signals, double startDeg,
                      double rateHz, std::vector<double>* left, std::vector<double>* right) {
    left->clear();
    right->clear();
    const size_t count = signals.size();
    std::vector<double> responseLeft, responseRight;
    for (size_t s = 0; s < count; ++s) {
        const double azimuthDeg = startDeg + 360.0 * static_cast<double>(s) / static_cast<double>(count);
        const double a = azimuthDeg * M_PI / 180.0;
        // Same sign as in SourcePosition, so growing angles turn from the front towards the right.
        const double direction[3] = {std::cos(a), -std::sin(a), 0.0};
        MeasurementResponses(set, NearestMeasurementToDirection(set, direction), rateHz, &responseLeft,
                             &responseRight);
        const std::vector<double> l = Convolve(signals[s], responseLeft);
        const std::vector<double> r = Convolve(signals[s], responseRight);
        if (left->size() < l.size()) left->resize(l.size(), 0.0);
        if (right->size() < r.size()) right->resize(r.size(), 0.0);
        for (size_t k = 0; k < l.size(); ++k) (*left)[k] += l[k];
        for (size_t k = 0; k < r.size(); ++k) (*right)[k] += r[k];
    }
}
