// Working memory of the frame analysis beside the frame buffers: the band
// signals of one filter group, and a second frame buffer that holds a
// completed frame while its analysis is spread over the following host
// blocks. Made and released with the frame buffers [host thread]; used by
// ProcessBlock [audio thread].
#pragma once

#include <cstdint>

#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"

struct FrameWorkspace {
    int32_t frameLength = 0;
    BandFilterPath path = BandFilterPath::Plain;
    int32_t lanes = 1;                 // bands filtered together by path
    // Per band of a filter group: left band, right band, envelope (the last
    // band of a frame goes to the analysis's band buffers instead).
    double* groupSignals = nullptr;    // 3 x kMaxBandGroup x frameLength
    double* interleaved = nullptr;     // 2 x kMaxBandGroup x frameLength, kernel scratch
    int32_t* groupEvents = nullptr;    // kMaxBandGroup lists of frameLength events
    int32_t* groupCrossings = nullptr; // 2 x kMaxBandGroup lists of frameLength/2 + 1 crossings
    uint64_t* crossingMasks = nullptr; // 2 x (frameLength / 16 + 1) kernel mask words
    // Crossings of one band's signal with its tail in front, per ear:
    // frameLength + 2 indices and interpolation fractions each.
    int32_t* joinedIndices = nullptr;
    double* joinedFractions = nullptr;
    double* eventEnergies = nullptr;   // 2 x frameLength, the segment energies of a band's events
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

// Makes the workspace for frameBufferLength (released first); on failure
// there is none and the analysis runs every frame at once on the plain path.
void CreateFrameWorkspace(Analysis* analysis);
// Releases it; a frame still held is dropped, as a partly collected one is.
void DestroyFrameWorkspace(Analysis* analysis);

// Chooses the filter path (the preferred one at creation); a path this
// processor cannot run selects the plain one. Returns the path now in use.
BandFilterPath SelectBandFilterPath(Analysis* analysis, BandFilterPath path);

// A frame held for spread analysis: analyse its remaining bands and hand it
// over now. The owner calls this inside its state-change bracket before it
// changes anything the analysis uses (filters, bands, histories), so that
// the frame is analysed as it would have been at once. Nothing when no frame
// is held. [audio thread, or the owner's thread while Process cannot run]
void FinishHeldFrame(Analysis* analysis);
// Forgets a held frame without analysing it.
void DropHeldFrame(Analysis* analysis);
