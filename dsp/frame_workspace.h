// Working memory of the frame analysis beside the frame buffers: the band
// signals of one filter group, the joined crossing lists of a band, and a
// second frame buffer that holds a completed frame while its analysis is
// spread over the following host blocks. Part of the frame assembly, made
// and released with its frame buffers [host thread]; used by ProcessBlock
// [audio thread].
#pragma once

#include <cstdint>

#include "dsp/band_filter_bank.h"

struct FrameWorkspace {
    int32_t frameLength = 0;           // 0 when released
    BandFilterPath path = BandFilterPath::Plain;
    int32_t lanes = 1;                 // bands filtered together by path
    // Per band of a filter group: left band, right band, envelope (the last
    // band of a frame goes to the frame assembly's band buffers instead).
    double* groupSignals = nullptr;    // 3 x kMaxBandGroup x frameLength
    double* interleaved = nullptr;     // 2 x kMaxBandGroup x frameLength, kernel scratch
    int32_t* groupEvents = nullptr;    // kMaxBandGroup lists of frameLength events
    int32_t* groupCrossings = nullptr; // 2 x kMaxBandGroup lists of frameLength/2 + 1 crossings
    uint64_t* crossingMasks = nullptr; // 2 x (frameLength / kFewestSamplesPerMaskWord + 1) kernel mask words
    // Crossings of one band's signal with its tail in front, per ear:
    // frameLength + 2 indices and interpolation fractions each.
    int32_t* joinedIndices = nullptr;
    double* joinedFractions = nullptr;
    double* eventEnergies = nullptr;   // 2 x frameLength, the segment energies of a band's events
    double* groupIlds = nullptr;       // kMaxBandGroup x frameLength, a filter group's event ILDs
    double* heldLeft = nullptr;        // frameLength, the frame being analysed
    double* heldRight = nullptr;

    // The held frame: begun (scaled, broadband column opened) on the first
    // call that works on it; bands below nextBand are done.
    int32_t held = 0;
    int32_t begun = 0;
    int32_t silent = 0;
    int32_t nextBand = 0;
    int32_t bandCount = 0;
    int32_t bandsPerCall = 0;
};

// The workspace for frameLength, all or nothing (released first), with the
// preferred filter path.
bool MakeFrameWorkspace(FrameWorkspace* workspace, int32_t frameLength);
// Releases it; a frame still held is dropped.
void ReleaseFrameWorkspace(FrameWorkspace* workspace);
// The path, or the plain one when this processor cannot run it. Returns the
// path now in use.
BandFilterPath ChooseWorkspacePath(FrameWorkspace* workspace, BandFilterPath path);
