// A small binaural renderer for tests and benchmarks: a mono source through
// the measured HRIR pair nearest to an azimuth, optionally with a synthetic
// diffuse reverberation tail and independent noise in each ear.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "apps/common/hrir_set.h"
#include "apps/render/room_render.h"

struct RenderOptions {
    double azimuthDeg = 0.0;     // −90 left ... +90 right (any value: the nearest measurement)
    // A moving source: the azimuth goes linearly from each point to the next,
    // the points spread evenly over the whole signal (at least two; empty:
    // the source stands at azimuthDeg).
    std::vector<double> pathAzimuthsDeg;
    double snrDb = std::numeric_limits<double>::infinity();   // infinite: no noise
    // White: independent per ear. Diffuse: 12 independent noise sources
    // round the head. Babble: babbleTalkers copies of babbleSource (each
    // starting elsewhere in it) round the head, through the room when there
    // is one.
    enum class Noise { White, Diffuse, Babble } noise = Noise::White;
    std::vector<double> babbleSource;
    double babbleRateHz = 0.0;
    int32_t babbleTalkers = 6;
    double babbleDistanceMetres = 2.0;
    // A shoebox room by image sources (t60Seconds is then the room's T60 and
    // no synthetic tail is added).
    bool inRoom = false;
    RoomOptions room;
    double t60Seconds = 0.0;     // 0: no reverberation
    double drrDb = 0.0;          // direct-to-reverberant energy ratio of the tail
    uint64_t seed = 1;
    double peakDbfs = -3.0;      // the louder ear's peak after rendering
    int32_t sampleRateHz = 0;    // 0: the HRIR set's rate
};

// Hop of a moving source's rendering: every hop a Hann-windowed piece of the
// source (twice the hop long) goes through the pair nearest to the azimuth
// at its centre; the pieces overlap-add to the source.
constexpr double kMovingHopSeconds = 0.01;

// The azimuth of a path at a fraction 0 ... 1 of the signal.
double PathAzimuthDeg(const std::vector<double>& pathAzimuthsDeg, double fraction);

// Renders source (at sourceRateHz) into interleaved stereo (left, right) at
// *sampleRateHz. Noise: white Gaussian, independent per ear, its power the
// mean power of the two rendered ears over the whole signal less snrDb.
// Reverberation: per ear an independent Gaussian tail decaying by 60 dB in
// t60Seconds, scaled to drrDb below the energy of the direct HRIRs; in a
// room (inRoom) the source's room response instead, see room_render.h.
bool RenderBinaural(const HrirSet& set, const std::vector<double>& source, double sourceRateHz,
                    const RenderOptions& options, std::vector<double>* interleaved, int32_t* sampleRateHz,
                    std::string* error);
