// The effect's property ids and the limit of its graph count: what a face
// needs to hand settings to the effect through PropertyChanged.
#pragma once

#include <cstdint>

// Property ids.
enum PropertyId : int32_t {
    PropertyBlockSize = 0,
    PropertyBandCount = 1,
    PropertyLowFrequency = 2,
    PropertyHighFrequency = 3,
    PropertyCentreFrequencies = 4,
    PropertySharpness = 5,
    PropertyDatabase = 6,
    PropertyGraphBounds = 10,
    PropertyGraphCount = 11,
    PropertyBandToView = 12,
    PropertyDatabaseDir = 13,
    PropertyDatabaseInfo = 14,
    // Our own: cue selection Off (0, the standard analysis) or On (1).
    PropertyCueSelection = 15,
    // Our own: the tracked estimate's time constant in seconds (0: off).
    PropertyTrackSeconds = 16,
    // Our own: the graphs as waterfalls (0, the default) or as maps (1).
    PropertyGraphStyle = 17,
    // Our own, read-only: the latest broadband estimate as a text.
    PropertyAzimuth = 18,
    // Our own: what makes the broadband column, Database (0, the standard
    // analysis) or Trained (1, the trained model in Models/ beside the host).
    PropertyLocalisationModel = 19,
};

// "Num Graphs to view": 1 ... 16.
constexpr int32_t kGraphCountLimit = 16;
