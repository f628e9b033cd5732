/*
 * Turns a mono source into a two-ear signal from a set of head-related impulse responses. The
 * source is first brought to the output rate and then convolved with a room response, a fixed pair
 * or, for a moving source, a changing pair. A diffuse tail and noise are added after that, and the
 * noise level is taken from the signal as it stands by then, so the order of the steps matters.
 * One generator, seeded from the options, supplies the tail and the noise. One gain for both ears
 * then sets the peak.
 */
#include "apps/render/binaural_render.h"

#include <algorithm>
#include <cmath>

#include "apps/common/tool_support.h"
#include "apps/common/signal_tools.h"

namespace {

// Grows target with zeros when source is longer and never shortens it, so a reverberant tail can
// outlast the direct sound.
void AddInto(std::vector<double>* target, const std::vector<double>& source) {
    if (target->size() < source.size()) target->resize(source.size(), 0.0);
    for (size_t n = 0; n < source.size(); ++n) (*target)[n] += source[n];
}

// The direct sound of a moving source: overlap-added Hann pieces, each
// through the pair nearest to the path's azimuth at the piece's centre.
void RenderMovingDirect(const HrirSet& set, const std::vector<double>& mono, int32_t rate,
                        const std::vector<double>& path, std::vector<double>* left, std::vector<double>* right) {
    // At least one sample, because the loop over the pieces advances by hop and would never end
    // with 0.
    const auto hop = static_cast<size_t>(std::max<long>(1, std::lround(kMovingHopSeconds * rate)));
    const size_t pieceLength = 2 * hop;
    std::vector<double> window(pieceLength);
    // Divides by the full length, not by the length less one, so that windows one hop apart add up
    // to exactly 1. With a hop of 4, w[1] is 0.146 and w[5] is 0.854.
    for (size_t n = 0; n < pieceLength; ++n)
        window[n] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(pieceLength));
    std::vector<double> responseLeft, responseRight, piece(pieceLength);
    // No measurement has index -1, so the first piece always loads its responses.
    int32_t current = -1;
    // Pieces start one hop before the signal so that every sample is covered
    // by two windows whose sum is 1.
    for (long start = -static_cast<long>(hop); start < static_cast<long>(mono.size()); start += static_cast<long>(hop)) {
        const double centre = static_cast<double>(start) + static_cast<double>(hop);
        // The first piece is centred on sample 0 and gets fraction 0. Centres past the last sample
        // are held at 1, and a single-sample signal avoids a division by zero.
        const double fraction = mono.size() > 1 ? std::clamp(centre / static_cast<double>(mono.size() - 1), 0.0, 1.0) : 0.0;
        const int32_t measurement = NearestMeasurement(set, PathAzimuthDeg(path, fraction));
        // Responses are fetched only when the nearest measurement changes. The switch is a
        // crossfade, as neighbouring pieces overlap by half.
        if (measurement != current) {
            MeasurementResponses(set, measurement, rate, &responseLeft, &responseRight);
            current = measurement;
        }
        for (size_t n = 0; n < pieceLength; ++n) {
            const long index = start + static_cast<long>(n);
            piece[n] = index >= 0 && index < static_cast<long>(mono.size()) ? mono[static_cast<size_t>(index)] * window[n] : 0.0;
        }
        const std::vector<double> outLeft = Convolve(piece, responseLeft);
        const std::vector<double> outRight = Convolve(piece, responseRight);
        // Room for this piece's whole output plus one spare hop; the excess is cut off after the
        // loop.
        const size_t need = static_cast<size_t>(std::max(0L, start)) + outLeft.size() + hop;
        if (left->size() < need) left->resize(need, 0.0);
        if (right->size() < need) right->resize(need, 0.0);
        // Walks both outputs by the length of the left one, so the two responses of a pair must be
        // equally long.
        for (size_t n = 0; n < outLeft.size(); ++n) {
            const long index = start + static_cast<long>(n);
            // Only the first piece starts before 0. Its first hop is silent input, so the output
            // skipped here carries no sound.
            if (index < 0) continue;
            (*left)[static_cast<size_t>(index)] += outLeft[n];
            (*right)[static_cast<size_t>(index)] += outRight[n];
        }
    }
    // The length that a still source through one response gives, so moving and still renderings of
    // the same source match.
    const size_t length = mono.size() + responseLeft.size() - 1;
    left->resize(length, 0.0);
    right->resize(length, 0.0);
}

// The noise field of options.noise (diffuse or babble), length samples per
// ear, at any level.
bool RenderNoiseField(const HrirSet& set, const RenderOptions& options, int32_t rate, size_t length,
                      NoiseGenerator* generator, std::vector<double>* left, std::vector<double>* right,
                      std::string* error) {
    constexpr int32_t kDiffuseSources = 12;
    if (options.noise == RenderOptions::Noise::Diffuse) {
        std::vector<std::vector<double>> sources(kDiffuseSources);
        // Each direction gets its own noise, drawn one after another from the shared generator.
        // Changing the count or length therefore shifts all later draws.
        for (auto& s : sources) s = GaussianNoise(generator, length, 1.0);
        RenderAroundHead(set, sources, 15.0, rate, left, right);
    } else {
        const std::vector<double> babble = Resample(options.babbleSource, options.babbleRateHz, rate);
        // Resample returns nothing for an empty source or a rate that isn't positive, so this one
        // test covers a missing talker file as well.
        if (babble.empty() || options.babbleTalkers < 1) {
            *error = "babble needs a talker file (--babble FILE) and at least one talker";
            return false;
        }
        const auto talkers = static_cast<size_t>(options.babbleTalkers);
        std::vector<std::vector<double>> sources(talkers, std::vector<double>(length));
        for (size_t t = 0; t < talkers; ++t) {
            // Each talker starts elsewhere in the file, and the file repeats.
            const size_t offset = t * babble.size() / talkers + static_cast<size_t>(NextUniform(generator) * 1000.0);
            // For 3 talkers and 48000 samples the starts are 0, 16000 and 32000, each moved on by
            // a random 0 to 999 samples. The modulo repeats a file that is shorter than the
            // rendering.
            for (size_t n = 0; n < length; ++n) sources[t][n] = babble[(offset + n) % babble.size()];
        }
        // Round the head, starting 30 degrees off the front.
        if (!options.inRoom) {
            RenderAroundHead(set, sources, 30.0, rate, left, right);
        } else {
            left->assign(length, 0.0);
            right->assign(length, 0.0);
            // A copy, so that the talkers' distance doesn't alter the room options used for the
            // main source.
            RoomOptions room = options.room;
            room.t60Seconds = options.t60Seconds;
            room.distanceMetres = options.babbleDistanceMetres;
            for (size_t t = 0; t < talkers; ++t) {
                const double azimuthDeg = 30.0 + 360.0 * static_cast<double>(t) / static_cast<double>(talkers);
                double position[3];
                // Brings the azimuth into the range above -180 and up to 180: four talkers stand
                // at 30, 120, -150 and -60 degrees.
                if (!SourcePosition(room, azimuthDeg > 180.0 ? azimuthDeg - 360.0 : azimuthDeg, position)) {
                    *error = "a babble talker lies outside the room";
                    return false;
                }
                std::vector<double> responseLeft, responseRight;
                // Each talker has its own seed, so any random part of the response isn't the same
                // for all of them.
                if (!RoomImpulseResponse(set, room, position, rate, options.seed + 101 + t, &responseLeft,
                                         &responseRight, error))
                    return false;
                const std::vector<double> l = Convolve(sources[t], responseLeft);
                const std::vector<double> r = Convolve(sources[t], responseRight);
                // Convolution only lengthens a signal, so l and r cover length samples; the
                // reverberation after that is dropped.
                for (size_t n = 0; n < length; ++n) {
                    (*left)[n] += l[n];
                    (*right)[n] += r[n];
                }
            }
        }
    }
    // The caller reads exactly length samples from each ear, whatever length the branch above has
    // left.
    left->resize(length, 0.0);
    right->resize(length, 0.0);
    return true;
}

}  // namespace

// Straight-line interpolation between evenly spaced points. For the path 0, 90, 30 a fraction of
// 0.75 is position 1.5, halfway from 90 to 30, which gives 60. Angles are not wrapped, so 170 to
// -170 sweeps through 0, while 170 to 190 passes behind the head.
double PathAzimuthDeg(const std::vector<double>& pathAzimuthsDeg, double fraction) {
    if (pathAzimuthsDeg.empty()) return 0.0;
    if (pathAzimuthsDeg.size() == 1) return pathAzimuthsDeg[0];
    const double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(pathAzimuthsDeg.size() - 1);
    // At fraction 1 the position is the last point, which starts no segment. The cap keeps segment
    // + 1 inside the path, and t becomes 1, which yields the last azimuth.
    const auto segment = std::min(static_cast<size_t>(position), pathAzimuthsDeg.size() - 2);
    const double t = position - static_cast<double>(segment);
    return pathAzimuthsDeg[segment] + t * (pathAzimuthsDeg[segment + 1] - pathAzimuthsDeg[segment]);
}

// Returns false with a message in error when an option or the input can't be used. interleaved and
// sampleRateHz are written only at the very end, so a failed call leaves them as they were.
bool RenderBinaural(const HrirSet& set, const std::vector<double>& source, double sourceRateHz,
                    const RenderOptions& options, std::vector<double>* interleaved, int32_t* sampleRateHz,
                    std::string* error) {
    if (set.measurementCount < 1) {
        *error = "the HRIR set holds no measurement";
        return false;
    }
    if (source.empty()) {
        *error = "the source is empty";
        return false;
    }
    // A rate of 0 or below means the HRIR set's own rate, rounded to whole Hz.
    const int32_t rate = options.sampleRateHz > 0 ? options.sampleRateHz
                                                  : static_cast<int32_t>(std::lround(set.sampleRateHz));
    if (!CheckToolSampleRate(rate, "the output rate", error) ||
        !CheckToolSampleRate(sourceRateHz, "the input's rate", error))
        return false;
    // Written as a negated comparison so that NaN is refused too.
    if (!(options.t60Seconds >= 0.0) || options.t60Seconds > 10.0) {
        *error = "T60 must be 0 ... 10 s";
        return false;
    }
    const std::vector<double> mono = Resample(source, sourceRateHz, rate);
    // An empty path means a still source, so a single azimuth is refused here and the moving
    // renderer has at least one segment to follow.
    if (options.pathAzimuthsDeg.size() == 1) {
        *error = "a path needs at least two azimuths";
        return false;
    }
    if (options.inRoom && !options.pathAzimuthsDeg.empty()) {
        *error = "a moving source is rendered without a room";
        return false;
    }
    std::vector<double> responseLeft, responseRight;
    std::vector<double> left, right;
    if (options.inRoom) {
        RoomOptions room = options.room;
        room.t60Seconds = options.t60Seconds;
        // Hides the parameter of the same name inside this block: from here it is a position, and
        // the signal goes on as mono.
        double source[3];
        if (!SourcePosition(room, options.azimuthDeg, source)) {
            *error = "the source or the listener lies outside the room";
            return false;
        }
        // The changed seed keeps the room's random numbers apart from the generator below, which
        // starts from options.seed itself.
        if (!RoomImpulseResponse(set, room, source, rate, options.seed ^ 0x5eedULL, &responseLeft, &responseRight,
                                 error))
            return false;
        left = Convolve(mono, responseLeft);
        right = Convolve(mono, responseRight);
    } else {
        // Also needed with a path: the moving renderer looks up its own responses, but the tail's
        // energy below is taken from this pair.
        MeasurementResponses(set, NearestMeasurement(set, options.azimuthDeg), rate, &responseLeft, &responseRight);
        if (options.pathAzimuthsDeg.empty()) {
            left = Convolve(mono, responseLeft);
            right = Convolve(mono, responseRight);
        } else {
            RenderMovingDirect(set, mono, rate, options.pathAzimuthsDeg, &left, &right);
        }
    }

    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, options.seed);
    // In a room the T60 has already gone into the room response, so the separate tail is only for
    // renderings without one.
    if (options.t60Seconds > 0.0 && !options.inRoom) {
        const double directEnergy = 0.5 * (SignalEnergy(responseLeft) + SignalEnergy(responseRight));
        // The direct-to-reverberant ratio in dB becomes an energy: 10 dB gives a tail with a tenth
        // of the direct energy, and 0 dB an equal one.
        const double tailEnergy = directEnergy * std::pow(10.0, -options.drrDb / 10.0);
        // Each ear draws its own tail, so the two differ in detail but share the same energy. Left
        // must stay first for a seed to give the same result again.
        AddInto(&left, Convolve(mono, DiffuseTail(&generator, options.t60Seconds, rate, tailEnergy)));
        AddInto(&right, Convolve(mono, DiffuseTail(&generator, options.t60Seconds, rate, tailEnergy)));
    }
    const size_t length = std::max(left.size(), right.size());
    left.resize(length, 0.0);
    right.resize(length, 0.0);
    // An infinite SNR means no noise at all, and the generator is then not drawn from again.
    if (std::isfinite(options.snrDb)) {
        const double rmsLeft = RootMeanSquare(left.data(), length);
        const double rmsRight = RootMeanSquare(right.data(), length);
        const double signalPower = 0.5 * (rmsLeft * rmsLeft + rmsRight * rmsRight);
        // Noise is set against the mean power of the two ears, tail included. With a signal power
        // of 0.04 and 20 dB, the noise power is 0.0004 and its RMS 0.02.
        const double noiseRms = std::sqrt(signalPower / std::pow(10.0, options.snrDb / 10.0));
        if (options.noise == RenderOptions::Noise::White) {
            for (size_t n = 0; n < length; ++n) {
                left[n] += noiseRms * NextGaussian(&generator);
                right[n] += noiseRms * NextGaussian(&generator);
            }
        } else {
            std::vector<double> noiseLeft, noiseRight;
            if (!RenderNoiseField(set, options, rate, length, &generator, &noiseLeft, &noiseRight, error))
                return false;
            const double fieldLeft = RootMeanSquare(noiseLeft.data(), length);
            const double fieldRight = RootMeanSquare(noiseRight.data(), length);
            const double fieldPower = 0.5 * (fieldLeft * fieldLeft + fieldRight * fieldRight);
            // One factor for both ears keeps the level difference between them that the field has.
            // A silent field gives 0 instead of a division by zero.
            const double scale = fieldPower > 0.0 ? noiseRms / std::sqrt(fieldPower) : 0.0;
            for (size_t n = 0; n < length; ++n) {
                left[n] += scale * noiseLeft[n];
                right[n] += scale * noiseRight[n];
            }
        }
    }
    double peak = 0.0;
    for (size_t n = 0; n < length; ++n) peak = std::max({peak, std::fabs(left[n]), std::fabs(right[n])});
    // A source of zeros ends here even with an SNR set, because its noise is scaled from a signal
    // power of 0. Going on would divide by the zero peak.
    if (!(peak > 0.0)) {
        *error = "the rendering is silent";
        return false;
    }
    // The loudest sample of either ear lands on the wanted peak, and the difference between the
    // ears is kept. With a peak of 2 and -20 dBFS the gain is 0.05.
    const double gain = std::pow(10.0, options.peakDbfs / 20.0) / peak;
    interleaved->resize(2 * length);
    for (size_t n = 0; n < length; ++n) {
        (*interleaved)[2 * n] = left[n] * gain;
        (*interleaved)[2 * n + 1] = right[n] * gain;
    }
    *sampleRateHz = rate;
    return true;
}
