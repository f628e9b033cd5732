// Building a feature database from an HRIR set: for every azimuth of the
// horizontal plane, seeded noise rendered through the nearest measured HRIR
// pair runs through the analysis (the same Analysis and ProcessBlock as the
// plug-in); the cues it measures per band are averaged into the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "apps/common/hrir_set.h"
#include "dsp/analysis_settings.h"

// Database bands: the default 16-band filterbank from 80 to 3000 Hz, continued
// upward on its own ERB step until a centre frequency lies above 16 kHz. That
// takes 29 bands (80 Hz ... 18.5 kHz), and every band of a default analysis
// then reads the database at its own centre frequency.
constexpr int32_t kDefaultDatabaseBands = 29;
constexpr double kDefaultDatabaseLowHz = AnalysisSettings{}.lowFrequencyHz;
// The filterbank high limit that gives this grid: the centre frequency the
// grid would have at index kDefaultDatabaseBands (about 21510 Hz).
double DefaultDatabaseHighHz();

// ITD and ILD spreads never go below these (2 x a variance of (2 µs)² and
// (0.02 dB)²): a spread of 0 would switch the cue off.
constexpr double kMinItdSpread = 2.0 * 2.0e-6 * 2.0e-6;
constexpr double kMinIldSpread = 2.0 * 0.02 * 0.02;

// The noise's spectral envelope changes every 2048 samples by a random gain
// per ERB, Gaussian in dB with this deviation, so the frames see sources of
// many spectra (as speech and other real sources are) rather than one flat
// one, and the spreads hold how much each cue moves with the spectrum.
constexpr double kNoiseSpectralVariationDb = 20.0;

// Frames at the start of each rendering that are left out while the
// filterbank settles.
constexpr int32_t kSettlingFrames = 2;

// Clean: means and spreads from the noise through each HRIR pair alone.
// Rooms: the same means, and spreads from how far the cues stray from them
// in degraded renderings of the same noise (independent white noise per ear
// at 20 and at 10 dB SNR, and a synthetic diffuse tail of T60 0.4 s at a
// direct-to-reverberant ratio of 0 dB): per band the mean squared deviation
// from the clean mean over the frames of all three, times 2, floored as the
// clean spreads are, times kRoomsSpreadWidening.
enum class DatabaseProfile { Clean, Rooms };
constexpr double kRoomsSpreadWidening = 4.0;
constexpr double kRoomsSnrDb[2] = {20.0, 10.0};
constexpr double kRoomsTailT60Seconds = 0.4;

struct FeatureBuildOptions {
    DatabaseProfile profile = DatabaseProfile::Clean;
    // Independent white noise per ear, this many dB below the rendering's
    // mean power (infinite: none); set by the rooms profile.
    double addedNoiseSnrDb = std::numeric_limits<double>::infinity();
    double stepDeg = 5.0;                        // azimuth step; 180 / step must be whole
    int32_t sampleRateHz = 44100;                // analysis rate
    int32_t bandCount = kDefaultDatabaseBands;   // filterbank settings whose centre
    double lowFrequencyHz = kDefaultDatabaseLowHz;  // frequencies become the
    double highFrequencyHz = DefaultDatabaseHighHz();  // database frequencies
    double noiseSeconds = 20.0;                  // noise per position
    uint64_t seed = 1;
    double levelDbfs = -20.0;                    // RMS over both ears, 16-bit full scale 32768
    int32_t threadCount = 0;                     // 0: one per core
};

// The tables of one database file, [position * bandCount + band].
struct FeatureTables {
    int32_t bandCount = 0;
    int32_t positionCount = 0;
    std::vector<double> bandFreqs;
    std::vector<double> positionValues;   // azimuth in degrees
    std::vector<double> itdMean, itdSpread, ildMean, ildSpread;
    std::vector<double> itdWeight, ildWeight;
};

// Cue statistics of one HRIR pair, per band.
struct BandCueStatistics {
    std::vector<double> centreFreqs;
    std::vector<double> itdMean, itdVariance;   // s, s²
    std::vector<double> ildMean, ildVariance;   // dB, dB²
    std::vector<int32_t> frameCount;            // frames that entered the means
    // Mean squared deviation of the cues from reference means (the clean
    // ones), when MeasurePairCues is given them.
    std::vector<double> itdDeviation, ildDeviation;   // s², dB²
};

// The longest noise per position.
constexpr double kLongestNoiseSeconds = 120.0;
// The shortest noise per position: a few analysis frames after the
// filterbank settles, and with the rooms profile the reverberant rendering's
// lead as well (about 1.4 s).
double ShortestNoiseSeconds(const FeatureBuildOptions& options);

// Checks ranges: step, rate, noise length, level, and that the filterbank
// limits are stored unchanged by the analysis' setting limits.
bool CheckFeatureBuildOptions(const FeatureBuildOptions& options, std::string* error);

// Positions: round(180 / step) + 1 azimuths from −90 (left) to +90 (right).
int32_t PositionCountForStep(double stepDeg);

// The seeded source noise: noiseSeconds at the analysis rate plus
// leadSamples ahead of it (unit RMS).
std::vector<double> MakeFeatureNoise(const FeatureBuildOptions& options, size_t leadSamples);

// noise through one pair of impulse responses (already at the analysis
// rate), scaled to levelDbfs and analysed band by band; the first
// (response length - 1) samples only fill the convolution.
bool MeasurePairCues(const std::vector<double>& noise, const std::vector<double>& leftResponse,
                     const std::vector<double>& rightResponse, const FeatureBuildOptions& options,
                     BandCueStatistics* statistics, std::string* error,
                     const BandCueStatistics* reference = nullptr);

// The rooms profile's deviations of one position: MeasurePairCues of the
// degraded renderings with the clean statistics as reference, averaged into
// clean->itdDeviation and ildDeviation.
bool MeasureDegradedDeviations(const std::vector<double>& source, const std::vector<double>& left,
                               const std::vector<double>& right, const FeatureBuildOptions& options,
                               int32_t position, BandCueStatistics* clean, std::string* error);

// Cue weights per band from how well each cue tells neighbouring positions
// apart: separation = mean over neighbours of (mean[p+1] − mean[p])², divided
// by the mean spread over the positions; every separation is divided by the
// largest of all bands and both cues, so weights lie in 0 ... 1 and the best
// cue of the best band weighs 1. A band whose cues separate poorly then
// scores low and, below a score of 1, leaves its probabilities as they were.
void ComputeCueWeights(FeatureTables* tables);

// The whole database: positions, nearest measurements, cues, spreads
// (2 x variance, floored) and weights.
bool BuildFeatureTables(const HrirSet& set, const FeatureBuildOptions& options, FeatureTables* tables,
                        std::string* error);
