// A feature database held by the test: tables in vectors, attached to an
// analysis by pointer and detached again before the analysis releases it.
#pragma once

#include <cstdint>
#include <vector>

#include "database/feature_database.h"

// Attach hands out pointers into these vectors, so the object must outlive the attachment and no
// vector may grow or be reassigned while it is attached.
struct SyntheticDatabase {
    int32_t bands = 0;
    int32_t positions = 0;
    std::vector<double> freqs, values, itdMean, itdSpread, ildMean, ildSpread, itdWeight, ildWeight;

    // The initialisers run in member order: bands reads the size of bandFreqsHz before freqs takes
    // its contents. With freqs declared first, the count would come from a moved-from vector.
    SyntheticDatabase(std::vector<double> bandFreqsHz, int32_t positionCount)
        : bands(static_cast<int32_t>(bandFreqsHz.size())), positions(positionCount), freqs(std::move(bandFreqsHz)) {
        const size_t cells = static_cast<size_t>(bands) * static_cast<size_t>(positions);
        values.assign(static_cast<size_t>(positions), 0.0);
        itdMean.assign(cells, 0.0);
        itdSpread.assign(cells, 0.0);
        ildMean.assign(cells, 0.0);
        ildSpread.assign(cells, 0.0);
        itdWeight.assign(static_cast<size_t>(bands), 0.0);
        ildWeight.assign(static_cast<size_t>(bands), 0.0);
    }
    // One row per position, its bands side by side: with 16 bands, position 2 and band 3 give 2 *
    // 16 + 3 = 35. Neither index is range-checked.
    size_t At(int32_t position, int32_t band) const {
        return static_cast<size_t>(position) * static_cast<size_t>(bands) + static_cast<size_t>(band);
    }
    // Earlier pointers in db are overwritten without being released.
    void Attach(FeatureDatabase& db) {
        db.dbBandCount = bands;
        db.positionCount = positions;
        db.dbBandFreqs = freqs.data();
        db.positionValues = values.data();
        db.itdMean = itdMean.data();
        db.itdSpread = itdSpread.data();
        db.ildMean = ildMean.data();
        db.ildSpread = ildSpread.data();
        db.itdWeight = itdWeight.data();
        db.ildWeight = ildWeight.data();
    }
    // Clears the pointers only; both counts keep their values.
    static void Detach(FeatureDatabase& db) {
        db.dbBandFreqs = db.positionValues = db.itdMean = db.itdSpread = nullptr;
        db.ildMean = db.ildSpread = db.itdWeight = db.ildWeight = nullptr;
    }
};
