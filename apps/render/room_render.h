// Shoebox rooms by image sources, and noise fields made of several sources,
// for binaural test material. Every image (and every noise source) goes
// through the measured HRIR pair nearest to its direction of arrival.
//
// Room frame: metres from a corner, x along the length, y along the width, z
// up; the listener faces +x, so +y is the listener's left (the HRIR set's
// own frame: x front, y left, z up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/common/hrir_set.h"
#include "apps/common/signal_tools.h"

struct RoomOptions {
    double size[3] = {6.0, 4.5, 3.0};   // length, width, height
    double t60Seconds = 0.3;
    bool listenerGiven = false;          // else 0.4 of the length, half the width, 1.5 m up
    double listener[3] = {0.0, 0.0, 0.0};
    double distanceMetres = 1.5;         // source distance from the listener, at ear height
    // Images arriving later than this after the direct sound are left to the
    // diffuse tail.
    double imageSeconds = 0.08;
};

constexpr double kSpeedOfSoundMetresPerSecond = 343.0;

// Wall absorption that gives t60Seconds in the room (Eyring), 0 ... 1.
double EyringAbsorption(const double size[3], double t60Seconds);

// The listener's position: options.listener when given, else the default
// place.
void ListenerPosition(const RoomOptions& options, double position[3]);

// The source's position at a listener azimuth (−90 left ... +90 right) at
// options.distanceMetres. False when it lies outside the room (0.1 m margin).
bool SourcePosition(const RoomOptions& options, double azimuthDeg, double position[3]);

// The binaural room impulse response from source to listener: images up to
// imageSeconds after the direct sound (wall reflection factor sqrt(1 - alpha)
// per bounce, 1/r, fractional delay by a windowed sinc), then a diffuse tail
// from the same time on: independent decaying noise from 12 directions
// around the head, each through its HRIR pair, decaying 60 dB in T60 and
// matched in level to the images' last 10 ms. Both responses start at the
// direct sound's arrival minus a margin and are at 44100-like rate `rateHz`.
// False with *error set.
bool RoomImpulseResponse(const HrirSet& set, const RoomOptions& options, const double source[3], double rateHz,
                         uint64_t seed, std::vector<double>* left, std::vector<double>* right, std::string* error);

// The measurement nearest on the sphere to a direction (x front, y left, z
// up; any length). −1 for an empty set.
int32_t NearestMeasurementToDirection(const HrirSet& set, const double direction[3]);

// count independent signals of `length` samples, each through the pair of
// one of count directions spread evenly round the horizontal plane (from
// startDeg on), summed per ear. signals: count sources already made.
void RenderAroundHead(const HrirSet& set, const std::vector<std::vector<double>>& signals, double startDeg,
                      double rateHz, std::vector<double>* left, std::vector<double>* right);
