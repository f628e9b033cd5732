// A measured HRIR set: per measurement a source direction and one impulse
// response per ear. Loaded from SOFA (AES69) files with libmysofa, or built in
// memory by tests.
//
// Directions: SOFA counts azimuth anticlockwise from the front (seen from
// above), so SOFA +90° is the listener's LEFT. The tools count a listener
// azimuth clockwise: −90° left, 0° front, +90° right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HrirSet {
    double sampleRateHz = 0.0;
    int32_t measurementCount = 0;
    int32_t responseLength = 0;       // samples per impulse response
    // Per measurement a unit vector in SOFA's frame: x front, y left, z up.
    std::vector<double> directions;   // measurementCount x 3
    // measurementCount x responseLength each.
    std::vector<double> leftResponses;
    std::vector<double> rightResponses;
};

// Unit direction of a SOFA spherical position (azimuth anticlockwise,
// elevation up, degrees).
void SofaSphericalDirection(double azimuthDeg, double elevationDeg, double direction[3]);

// Appends one measurement; both responses must have responseLength samples
// (the first one added sets it). False when the lengths differ.
bool AddHrirMeasurement(HrirSet* set, double sofaAzimuthDeg, double sofaElevationDeg,
                        const std::vector<double>& left, const std::vector<double>& right);

// Reads a SOFA file (mysofa_load, the raw Data.IR and SourcePosition arrays).
// Needs FIR data with two receivers; SourcePosition may be spherical or
// cartesian, the ears are told apart by ReceiverPosition (the left ear lies
// on +y) and Data.Delay is added as whole samples. False with *error set.
bool LoadSofaHrirSet(const std::string& path, HrirSet* set, std::string* error);

// The measurement nearest on the sphere (largest cosine of the great-circle
// angle) to the horizontal direction at the listener azimuth; the first one
// on ties. −1 for an empty set.
int32_t NearestMeasurement(const HrirSet& set, double listenerAzimuthDeg);

// The ear responses of one measurement, resampled to rateHz when the set's
// rate differs.
void MeasurementResponses(const HrirSet& set, int32_t measurement, double rateHz, std::vector<double>* left,
                          std::vector<double>* right);
