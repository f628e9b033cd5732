/*
 * Builds a feature database from head-related impulse responses: noise is rendered through the
 * response pair of each azimuth from -90 to 90 degrees, run through the localiser's analysis, and
 * the ITD and ILD of each band are gathered into means and spreads. BuildFeatureTables checks its
 * input, makes one noise for all positions and shares the positions out among threads.
 * MeasurePairCues does one rendering and receives the cues through a listener callback; the rooms
 * profile adds noisy and reverberant renderings measured against the clean means. After the join
 * the results are put together in position order, weighted and checked, so the outcome does not
 * depend on thread timing.
 */
#include "apps/mkdb/feature_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>
#include <cstdlib>

#include "apps/common/tool_support.h"
#include "apps/mkdb/database_writer.h"
#include "apps/common/signal_tools.h"
#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "dsp/filterbank_design.h"
#include "dsp/settings_limits.h"

namespace {

// The default analysis the database grid continues.
constexpr AnalysisSettings kDefaultAnalysis{};
// Host block with which the renderings are fed, as a host would.
constexpr int32_t kFeedBlockLength = 512;
// An RMS level of 0 dBFS corresponds to this sample value; the renderings are scaled to it before
// the analysis.
constexpr double kSixteenBitFullScale = 32768.0;

// Running mean and variance (Welford).
struct RunningMoments {
    int64_t count = 0;
    double mean = 0.0;
    double squaredDeviations = 0.0;
};

// One factor of the product uses the mean before the update and the other the mean after it, so
// the order of the lines matters. For 2 and then 4 the mean goes from 2 to 3 and squaredDeviations
// grows by 2 * 1 = 2, a variance of 1.
void AddSample(RunningMoments* moments, double value) {
    ++moments->count;
    const double delta = value - moments->mean;
    moments->mean += delta / static_cast<double>(moments->count);
    moments->squaredDeviations += delta * (value - moments->mean);
}

// Divides by the count, not by the count minus one. Fewer than two samples give 0, which
// MeasurePairCues does not pass off as a result: it fails for such a band.
double Variance(const RunningMoments& moments) {
    return moments.count > 1 ? moments.squaredDeviations / static_cast<double>(moments.count) : 0.0;
}

struct CueCollector {
    // Not owned; read for its frame count while the callback runs.
    const Analysis* analysis = nullptr;
    // One entry per band. Their size is also the bound against which the callback checks its band
    // number.
    std::vector<RunningMoments> itd, ild;
    int64_t nonFiniteCues = 0;
    // Squared deviations from the reference means, when there are some.
    const BandCueStatistics* reference = nullptr;
    // Sums over the counted frames, sized only when there is a reference; MeasurePairCues divides
    // them by the frame count.
    std::vector<double> itdDeviation, ildDeviation;
};

// Called by the analysis through its listener, with owner pointing to the CueCollector.
void CollectBandFeatures(void* owner, int32_t band, double itdSeconds, double ildDb, double /*power*/) {
    auto* collector = static_cast<CueCollector*>(owner);
    // The first frames still hold the onset of the filters and would pull the means away from the
    // steady state.
    if (collector->analysis->framesAnalysed < kSettlingFrames) return;
    if (band < 0 || band >= static_cast<int32_t>(collector->itd.size())) return;
    // Both cues are taken or neither, so the two counts of a band stay equal; MeasurePairCues
    // relies on this when it divides the ILD sums by the ITD count.
    if (!std::isfinite(itdSeconds) || !std::isfinite(ildDb)) {
        ++collector->nonFiniteCues;
        return;
    }
    const auto b = static_cast<size_t>(band);
    AddSample(&collector->itd[b], itdSeconds);
    AddSample(&collector->ild[b], ildDb);
    // Measuring from the clean mean catches a shift as well as scatter. With a clean mean of 0,
    // values of 3 and 5 give a mean square of 17: their variance of 1 plus the squared shift of
    // 16.
    if (collector->reference != nullptr) {
        const double itd = itdSeconds - collector->reference->itdMean[b];
        const double ild = ildDb - collector->reference->ildMean[b];
        collector->itdDeviation[b] += itd * itd;
        collector->ildDeviation[b] += ild * ild;
    }
}

// A two-position database that lets ProcessBlock run (it needs one) while
// scoring nothing: every spread is 0, so neither cue is used.
bool LoadPlaceholderDatabase(Analysis* analysis) {
    FeatureTables placeholder;
    placeholder.bandCount = 1;
    placeholder.positionCount = 2;
    placeholder.bandFreqs = {1000.0};
    placeholder.positionValues = {-90.0, 90.0};
    placeholder.itdMean = placeholder.itdSpread = placeholder.ildMean = placeholder.ildSpread = {0.0, 0.0};
    // Spreads of 0 switch both cues off, so nothing is scored.
    placeholder.itdWeight = placeholder.ildWeight = {1.0};
    // The tables go through the ordinary file format and reader, so the placeholder passes the
    // same check as a real database. The stream reads this buffer in place, so bytes must stay
    // alive until the read is done.
    std::vector<uint8_t> bytes = SerialiseFeatureTables(placeholder);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return false;
    FeatureDatabase read;
    const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);  // closes the stream
    AdoptFeatureDatabase(analysis, &read);
    return check == FeatureDatabaseCheck::Accepted;
}

// Stores the filterbank settings through the analysis' change rule, the
// two frequencies in the order that lets each reach its value.
void ApplyFilterbankSettings(Analysis* analysis, const FeatureBuildOptions& options) {
    ChangeAnalysisSetting(analysis, AnalysisSetting::BandCount, options.bandCount);
    const AnalysisSetting low = AnalysisSetting::LowFrequency;
    const AnalysisSetting high = AnalysisSetting::HighFrequency;
    // Decided from the settings as they stand before either frequency is changed.
    const bool lowFirst = LowFrequencyGoesFirst(analysis->settings, options.lowFrequencyHz);
    ChangeAnalysisSetting(analysis, lowFirst ? low : high, lowFirst ? options.lowFrequencyHz : options.highFrequencyHz);
    ChangeAnalysisSetting(analysis, lowFirst ? high : low, lowFirst ? options.highFrequencyHz : options.lowFrequencyHz);
}

}  // namespace

// Frequencies shifted by kEarQMinBandwidthHz grow by a constant factor per band. The default
// analysis fixes that factor, and it is then applied kDefaultDatabaseBands times from the
// database's low end. With equal band counts the exponent is 1 and the default high frequency
// comes back; half as many bands would give the square root of the ratio.
double DefaultDatabaseHighHz() {
    const double ratio =
        (kDefaultAnalysis.highFrequencyHz + kEarQMinBandwidthHz) / (kDefaultDatabaseLowHz + kEarQMinBandwidthHz);
    return -kEarQMinBandwidthHz +
           (kDefaultDatabaseLowHz + kEarQMinBandwidthHz) *
               std::pow(ratio, static_cast<double>(kDefaultDatabaseBands) / kDefaultAnalysis.bandCount);
}

double ShortestNoiseSeconds(const FeatureBuildOptions& options) {
    // The settling frames are skipped by the collector, and two more are needed because a band
    // with fewer than two counted frames is refused.
    const double frames = (kSettlingFrames + 2) * static_cast<double>(kDefaultAnalysis.frameLength) / options.sampleRateHz;
    if (options.profile != DatabaseProfile::Rooms) return frames;
    // The reverberant rendering runs one tail-long response ahead in the
    // same noise, and its frames come after that.
    const double tailSeconds = kDiffuseTailDelaySeconds + 1.5 * kRoomsTailT60Seconds;
    return frames + 2.0 * tailSeconds;
}

// The intervals plus one, as both ends are positions: a step of 5 degrees gives 36 intervals and
// 37 positions. Rounding takes up the small error of steps such as 0.1, so the step must already
// be known to divide 180.
int32_t PositionCountForStep(double stepDeg) {
    return static_cast<int32_t>(std::lround(180.0 / stepDeg)) + 1;
}

// The order matters: the step is known to be positive before it divides, and the rate is checked
// before the frequencies that are limited by it. The first problem found is the one reported.
bool CheckFeatureBuildOptions(const FeatureBuildOptions& o, std::string* error) {
    // Written as a negated comparison so that NaN is refused too; the noise length and the level
    // below use the same form.
    if (!(o.stepDeg > 0.0) || o.stepDeg > 180.0) {
        *error = "--step must be above 0 and at most 180 degrees";
        return false;
    }
    const double intervals = 180.0 / o.stepDeg;
    // The tolerance is relative, to let through rounding but no real remainder: 7.5 degrees gives
    // 24 intervals and passes, 7 degrees gives 25.71 and does not.
    if (std::fabs(intervals - std::round(intervals)) > 1e-9 * intervals ||
        PositionCountForStep(o.stepDeg) > kMaxDatabasePositions) {
        *error = "--step must divide 180 degrees into whole steps (at most " +
                 std::to_string(kMaxDatabasePositions - 1) + ")";
        return false;
    }
    if (!CheckToolSampleRate(o.sampleRateHz, "--rate", error)) return false;
    // A value is in range exactly when clamping leaves it as it is. This keeps the limits in one
    // place and ensures that the analysis later takes the requested band count unchanged.
    if (ClampBandCount(o.bandCount) != o.bandCount) {
        *error = "--bands must be " + std::to_string(kMinBandCount) + " ... " + std::to_string(kMaxBandCount);
        return false;
    }
    // The high frequency is tested against the lowest low frequency there can be, and the low one
    // then against this accepted high one.
    if (ClampHighFrequencyHz(o.highFrequencyHz, kMinLowFrequencyHz, o.sampleRateHz) != o.highFrequencyHz) {
        *error = "--high must be above 11 Hz and at most half the rate";
        return false;
    }
    if (ClampLowFrequencyHz(o.lowFrequencyHz, o.highFrequencyHz) != o.lowFrequencyHz) {
        *error = "--low must be at least 10 Hz and at most --high minus 1 Hz";
        return false;
    }
    const double shortest = ShortestNoiseSeconds(o);
    if (!(o.noiseSeconds >= shortest) || o.noiseSeconds > kLongestNoiseSeconds) {
        char text[200];
        std::snprintf(text, sizeof text, "--seconds %g is outside %.3g ... %g s (at %d Hz%s)", o.noiseSeconds,
                      shortest, kLongestNoiseSeconds, static_cast<int>(o.sampleRateHz),
                      o.profile == DatabaseProfile::Rooms ? ", with the rooms profile's reverberant rendering" : "");
        *error = text;
        return false;
    }
    if (!(o.levelDbfs < 0.0) || o.levelDbfs < -90.0) {
        *error = "the level must be below 0 and at least -90 dBFS";
        return false;
    }
    return true;
}

// leadSamples come on top of the requested duration, so the part lost to the responses' lead-in
// does not shorten the measurement. The same options and lead give the same noise, since the
// generator starts from the seed.
std::vector<double> MakeFeatureNoise(const FeatureBuildOptions& options, size_t leadSamples) {
    const size_t count = static_cast<size_t>(std::llround(options.noiseSeconds * options.sampleRateHz));
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, options.seed);
    return SpectrallyVariedNoise(&generator, count + leadSamples, 1.0, kNoiseSpectralVariationDb,
                                 options.sampleRateHz);
}

// Renders the noise for both ears, trims it to the steady state, adds noise if asked, sets the
// level and gathers the cues of each band. With a reference it also yields the mean square
// deviations from the reference's means, which MeasureDegradedDeviations uses.
bool MeasurePairCues(const std::vector<double>& noise, const std::vector<double>& leftResponse,
                     const std::vector<double>& rightResponse, const FeatureBuildOptions& options,
                     BandCueStatistics* statistics, std::string* error, const BandCueStatistics* reference) {
    // Also protects the lead below: a length of 0 minus 1 would wrap round to a huge number.
    if (leftResponse.empty() || leftResponse.size() != rightResponse.size()) {
        *error = "the impulse responses are empty or of different lengths";
        return false;
    }
    // Steady-state rendering: the noise runs one response length ahead.
    const size_t lead = leftResponse.size() - 1;
    if (noise.size() <= lead) {
        *error = "the noise is shorter than the impulse responses";
        return false;
    }
    // With 1000 noise samples and a response of 101, lead is 100 and count 900. The first 100
    // output samples lack part of the response and are dropped, and the resize cuts what rings on
    // after the noise has ended.
    const size_t count = noise.size() - lead;
    std::vector<double> left = Convolve(noise, leftResponse);
    std::vector<double> right = Convolve(noise, rightResponse);
    left.erase(left.begin(), left.begin() + static_cast<ptrdiff_t>(lead));
    right.erase(right.begin(), right.begin() + static_cast<ptrdiff_t>(lead));
    left.resize(count);
    right.resize(count);

    const double rmsLeft = RootMeanSquare(left.data(), count);
    const double rmsRight = RootMeanSquare(right.data(), count);
    // One RMS for both ears gives one common gain. Levelling each ear by itself would remove the
    // level difference that is to be measured.
    const double rms = std::sqrt(0.5 * (rmsLeft * rmsLeft + rmsRight * rmsRight));
    if (!(rms > 0.0) || !std::isfinite(rms)) {
        *error = "an impulse response pair renders silence";
        return false;
    }
    // A non-finite ratio means no added noise. At 20 dB the noise has a tenth of the common RMS,
    // and each ear gets its own random values, so the added noise is unrelated between the ears.
    if (std::isfinite(options.addedNoiseSnrDb)) {
        NoiseGenerator generator;
        // Starts from another seed than the options' own, so the added noise does not replay the
        // sequence that a source made from the same seed was drawn from.
        SeedNoiseGenerator(&generator, options.seed + 0x9e3779b9ULL);
        const double noiseRms = rms / std::pow(10.0, options.addedNoiseSnrDb / 20.0);
        for (size_t n = 0; n < count; ++n) {
            left[n] += noiseRms * NextGaussian(&generator);
            right[n] += noiseRms * NextGaussian(&generator);
        }
    }
    // The RMS was taken before noise was added, so the level applies to the rendering and the
    // noise comes on top. At -20 dBFS the target RMS is 3276.8.
    const double gain = kSixteenBitFullScale * std::pow(10.0, options.levelDbfs / 20.0) / rms;
    for (size_t n = 0; n < count; ++n) {
        left[n] *= gain;
        right[n] *= gain;
    }

    // Settings and database go in before SetUpAnalysis, and the listener after it. Each return
    // from here on has to run TearDownAnalysis first.
    Analysis analysis;
    InitAnalysis(&analysis, options.sampleRateHz, kFeedBlockLength, 0);
    // The cues as the databases have always been built from (the same bytes
    // as before the localiser's ITD mend).
    ChangeAnalysisSetting(&analysis, AnalysisSetting::UnmatchedItdAsZero, 1);
    ApplyFilterbankSettings(&analysis, options);
    if (!LoadPlaceholderDatabase(&analysis)) {
        TearDownAnalysis(&analysis);
        *error = "cannot set up the analysis";
        return false;
    }
    // Read back from the analysis and not from the options, because the vectors below must match
    // the bands that are really reported.
    const int32_t bands = analysis.settings.bandCount;
    if (!SetUpAnalysis(&analysis)) {
        TearDownAnalysis(&analysis);
        *error = "cannot set up the analysis (out of memory)";
        return false;
    }

    CueCollector collector;
    collector.analysis = &analysis;
    collector.itd.resize(static_cast<size_t>(bands));
    collector.ild.resize(static_cast<size_t>(bands));
    // A reference with another band count is left out, since its means could not be matched to
    // these bands.
    if (reference != nullptr && reference->itdMean.size() == static_cast<size_t>(bands)) {
        collector.reference = reference;
        collector.itdDeviation.assign(static_cast<size_t>(bands), 0.0);
        collector.ildDeviation.assign(static_cast<size_t>(bands), 0.0);
    }
    analysis.listener.owner = &collector;
    analysis.listener.bandFeaturesReady = CollectBandFeatures;

    // The last block may be shorter, which the analysis is told before it gets the samples: 1200
    // samples go in as 512, 512 and 176.
    for (size_t start = 0; start < count; start += kFeedBlockLength) {
        const size_t length = std::min<size_t>(kFeedBlockLength, count - start);
        SetHostBlockLength(&analysis, static_cast<int32_t>(length));
        ProcessBlock(&analysis, left.data() + start, right.data() + start, nullptr, nullptr);
    }

    // Copied while the analysis still exists; the pointer must not be used after the teardown.
    const double* centreFreqs = CentreFrequencies(&analysis);
    statistics->centreFreqs.assign(centreFreqs, centreFreqs + bands);
    statistics->itdMean.resize(static_cast<size_t>(bands));
    statistics->itdVariance.resize(static_cast<size_t>(bands));
    statistics->ildMean.resize(static_cast<size_t>(bands));
    statistics->ildVariance.resize(static_cast<size_t>(bands));
    statistics->frameCount.resize(static_cast<size_t>(bands));
    bool complete = true;
    for (size_t b = 0; b < static_cast<size_t>(bands); ++b) {
        statistics->itdMean[b] = collector.itd[b].mean;
        statistics->itdVariance[b] = Variance(collector.itd[b]);
        statistics->ildMean[b] = collector.ild[b].mean;
        statistics->ildVariance[b] = Variance(collector.ild[b]);
        statistics->frameCount[b] = static_cast<int32_t>(collector.itd[b].count);
        // These are appended, so statistics must arrive with empty deviation vectors. A band
        // without frames adds nothing, but it also makes the call fail below, so after success
        // there is one entry per band.
        if (collector.reference != nullptr && collector.itd[b].count > 0) {
            statistics->itdDeviation.push_back(collector.itdDeviation[b] / static_cast<double>(collector.itd[b].count));
            statistics->ildDeviation.push_back(collector.ildDeviation[b] / static_cast<double>(collector.itd[b].count));
        }
        // One frame shows no scatter, so its variance of 0 would look like a perfectly steady cue.
        if (collector.itd[b].count < 2) complete = false;
    }
    // The collector lives on this stack frame, so the listener is detached before it goes out of
    // scope.
    analysis.listener = AnalysisListener();
    TearDownAnalysis(&analysis);
    if (!complete) {
        *error = "too few analysed frames in some band (level too low or noise too short)";
        return false;
    }
    return true;
}

// Rates how well each cue of each band tells neighbouring positions apart: the mean squared step
// between their means over the mean spread. Means of 0, 2 and 4 with spreads of 1 give a step of 4
// and a ratio of 4; if the largest ratio is 8, the weight is 0.5. Needs complete mean and spread
// tables, in rows of one position each.
void ComputeCueWeights(FeatureTables* t) {
    const size_t n = static_cast<size_t>(t->bandCount);
    const size_t m = static_cast<size_t>(t->positionCount);
    // The zeros also serve as the result of the early returns below.
    t->itdWeight.assign(n, 0.0);
    t->ildWeight.assign(n, 0.0);
    if (m < 2) return;
    auto separation = [&](const std::vector<double>& mean, const std::vector<double>& spread, size_t band) {
        double steps = 0.0;
        for (size_t p = 0; p + 1 < m; ++p) {
            const double d = mean[(p + 1) * n + band] - mean[p * n + band];
            steps += d * d;
        }
        double spreads = 0.0;
        for (size_t p = 0; p < m; ++p) spreads += spread[p * n + band];
        steps /= static_cast<double>(m - 1);
        spreads /= static_cast<double>(m);
        // Without any spread there is nothing to divide by, and the cue counts as useless instead
        // of infinitely good.
        return spreads > 0.0 ? steps / spreads : 0.0;
    };
    std::vector<double> itd(n), ild(n);
    double largest = 0.0;
    for (size_t k = 0; k < n; ++k) {
        itd[k] = separation(t->itdMean, t->itdSpread, k);
        ild[k] = separation(t->ildMean, t->ildSpread, k);
        // ITD and ILD share one maximum, so the weights can be compared between the cues as well
        // as between bands, and the best of them becomes 1.
        largest = std::max({largest, itd[k], ild[k]});
    }
    // No cue separates the positions, or the ratio has overflowed; the weights stay 0 instead of
    // becoming NaN.
    if (!(largest > 0.0) || !std::isfinite(largest)) return;
    for (size_t k = 0; k < n; ++k) {
        t->itdWeight[k] = itd[k] / largest;
        t->ildWeight[k] = ild[k] / largest;
    }
}

namespace {

// The positions' measurements must differ, or every cue is the same at
// every position and every weight 0.
bool PositionsCanBeToldApart(const HrirSet& set, const FeatureBuildOptions& options, std::string* error) {
    const int32_t m = PositionCountForStep(options.stepDeg);
    const size_t length = static_cast<size_t>(set.responseLength);
    // Comparing with the first position is enough: if no other one differs from it, they are all
    // the same.
    const int32_t first = NearestMeasurement(set, -90.0);
    bool otherMeasurement = false;
    bool otherResponses = false;
    for (int32_t p = 1; p < m; ++p) {
        const int32_t measurement = NearestMeasurement(set, -90.0 + options.stepDeg * p);
        if (measurement == first) continue;
        otherMeasurement = true;
        // Responses lie one after another, length samples each, so index + 1 gives the end of a
        // response. For length 200 measurement 3 starts at sample 600.
        const auto at = [&](const std::vector<double>& responses, int32_t index) {
            return responses.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(index) * length);
        };
        // A difference in one ear suffices, as it already changes the cues between the ears.
        if (!std::equal(at(set.leftResponses, first), at(set.leftResponses, first + 1), at(set.leftResponses, measurement)) ||
            !std::equal(at(set.rightResponses, first), at(set.rightResponses, first + 1),
                        at(set.rightResponses, measurement)))
            otherResponses = true;
    }
    // Kept apart from the next case because the cause differs: here the set has no second usable
    // direction, there it has several with the same data.
    if (!otherMeasurement) {
        *error = "every position takes the same measurement of the " + std::to_string(set.measurementCount) +
                 " in the set (no other azimuth near the horizontal plane)";
        return false;
    }
    if (!otherResponses) {
        *error = "the impulse responses of every position are identical";
        return false;
    }
    return true;
}

// The response with a diffuse tail of the same energy added (DRR 0 dB).
std::vector<double> WithDiffuseTail(const std::vector<double>& response, double t60Seconds, double rateHz,
                                    NoiseGenerator* generator) {
    // The generator moves on with each call, so left and right get different tails from the same
    // generator.
    const std::vector<double> tail = DiffuseTail(generator, t60Seconds, rateHz, SignalEnergy(response));
    const size_t start = static_cast<size_t>(std::llround(kDiffuseTailDelaySeconds * rateHz));
    std::vector<double> out(std::max(response.size(), tail.size()), 0.0);
    for (size_t n = 0; n < response.size(); ++n) out[n] = response[n];
    // The tail is added from the delay onwards at its own sample index; it is not shifted by the
    // delay, and its samples before that are left out.
    for (size_t n = start; n < tail.size(); ++n) out[n] += tail[n];
    return out;
}

}  // namespace

// Averages the mean square deviation from the clean means over several poorer renderings: one for
// each signal-to-noise ratio and one with a diffuse tail. clean gives the reference means and
// receives the averages, so MeasurePairCues must have filled it from the same pair and options.
bool MeasureDegradedDeviations(const std::vector<double>& source, const std::vector<double>& left,
                               const std::vector<double>& right, const FeatureBuildOptions& options,
                               int32_t position, BandCueStatistics* clean, std::string* error) {
    const size_t bands = clean->itdMean.size();
    std::vector<double> itd(bands, 0.0), ild(bands, 0.0);
    int32_t conditions = 0;
    auto add = [&](const BandCueStatistics& degraded) {
        for (size_t b = 0; b < bands; ++b) {
            // A band for which a rendering gave no deviation adds 0 to the sum.
            itd[b] += b < degraded.itdDeviation.size() ? degraded.itdDeviation[b] : 0.0;
            ild[b] += b < degraded.ildDeviation.size() ? degraded.ildDeviation[b] : 0.0;
        }
        ++conditions;
    };
    for (double snrDb : kRoomsSnrDb) {
        FeatureBuildOptions noisy = options;
        noisy.addedNoiseSnrDb = snrDb;
        // The seed depends on position and ratio, not on the thread, so a build can be repeated
        // exactly. Position 2 at 10 dB gets the options' seed plus 3010.
        noisy.seed = options.seed + 1000 * static_cast<uint64_t>(position + 1) + static_cast<uint64_t>(snrDb);
        BandCueStatistics degraded;
        if (!MeasurePairCues(source, left, right, noisy, &degraded, error, clean)) return false;
        add(degraded);
    }
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, options.seed + 77 * static_cast<uint64_t>(position + 1));
    // Left first, then right: exchanging the two lines would change the tails and with them the
    // database.
    const std::vector<double> tailLeft = WithDiffuseTail(left, kRoomsTailT60Seconds, options.sampleRateHz, &generator);
    const std::vector<double> tailRight = WithDiffuseTail(right, kRoomsTailT60Seconds, options.sampleRateHz, &generator);
    // The noise must run one (longer) response ahead: the tail's rendering
    // starts later in the same noise.
    const size_t extra = tailLeft.size() - left.size();
    // With a response of 200 samples and a tail of 1000, extra is 800 and the source has to be
    // longer than 1800.
    if (source.size() <= extra + tailLeft.size()) {
        *error = "the noise is too short for the reverberant rendering";
        return false;
    }
    BandCueStatistics degraded;
    if (!MeasurePairCues(source, tailLeft, tailRight, options, &degraded, error, clean)) return false;
    add(degraded);
    // Written last, so a failed rendering leaves clean as it was.
    clean->itdDeviation.assign(bands, 0.0);
    clean->ildDeviation.assign(bands, 0.0);
    for (size_t b = 0; b < bands; ++b) {
        // The reverberant rendering always counts, so conditions is at least 1 here.
        clean->itdDeviation[b] = itd[b] / conditions;
        clean->ildDeviation[b] = ild[b] / conditions;
    }
    return true;
}

// Fails as a whole if one position fails, and *tables is replaced only once every position has
// been measured.
bool BuildFeatureTables(const HrirSet& set, const FeatureBuildOptions& options, FeatureTables* tables,
                        std::string* error) {
    if (!CheckFeatureBuildOptions(options, error)) return false;
    if (set.measurementCount < 1 || !(set.sampleRateHz > 0.0)) {
        *error = "the HRIR set holds no measurement";
        return false;
    }
    if (!CheckToolSampleRate(set.sampleRateHz, "the set's rate", error)) return false;
    // Comes before the renderings, which are the slow part and could not give usable weights for
    // such a set.
    if (!PositionsCanBeToldApart(set, options, error)) return false;
    const int32_t m = PositionCountForStep(options.stepDeg);
    const int32_t n = options.bandCount;
    // One slot per position, sized before the threads start. Each slot is written by a single
    // worker, so no lock is needed.
    std::vector<BandCueStatistics> perPosition(static_cast<size_t>(m));
    std::vector<std::string> problems(static_cast<size_t>(m));
    // Bytes and not vector<bool>, whose packed bits would have neighbouring positions write to the
    // same byte from different threads.
    std::vector<char> done(static_cast<size_t>(m), 0);

    // One noise for every position, long enough for the longest response.
    const size_t lead = static_cast<size_t>(
        std::ceil(static_cast<double>(set.responseLength) * options.sampleRateHz / set.sampleRateHz)) + 1;
    // Made once and then only read by the workers. The lead is the response length at the noise's
    // rate, rounded up, plus one: 200 samples at 44100 Hz become 217.7 at 48000 Hz, so the lead is
    // 219.
    const std::vector<double> noise = MakeFeatureNoise(options, lead);

    // Positions are independent: each worker takes every k-th one, so the
    // result does not depend on the thread count.
    // An exception must not leave a worker thread: it ends the position.
    auto measure = [&](int32_t first, int32_t stride) {
        // The try block is the body of the loop, so after an exception the worker goes on with its
        // next position.
        for (int32_t p = first; p < m; p += stride) try {
            const double azimuth = -90.0 + options.stepDeg * p;
            std::vector<double> left, right;
            MeasurementResponses(set, NearestMeasurement(set, azimuth), options.sampleRateHz, &left, &right);
            // Every pair hears the same stretch of noise after its own lead-in.
            const std::vector<double> source(noise.begin() + static_cast<ptrdiff_t>(lead - (left.size() - 1)),
                                             noise.end());
            BandCueStatistics& clean = perPosition[static_cast<size_t>(p)];
            std::string& problem = problems[static_cast<size_t>(p)];
            bool measured = MeasurePairCues(source, left, right, options, &clean, &problem);
            // Needs the clean means of this position, hence only after a successful clean
            // measurement.
            if (measured && options.profile == DatabaseProfile::Rooms)
                measured = MeasureDegradedDeviations(source, left, right, options, p, &clean, &problem);
            // Set last: a position that throws keeps its 0 and is reported as failed.
            done[static_cast<size_t>(p)] = measured ? 1 : 0;
        } catch (const std::bad_alloc&) {
            problems[static_cast<size_t>(p)] = "out of memory";
        } catch (const std::exception& failure) {
            problems[static_cast<size_t>(p)] = failure.what();
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1,
    // and it also prevents threads that would have no position.
    int32_t threads = options.threadCount > 0 ? options.threadCount
                                              : static_cast<int32_t>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, m);
    std::vector<std::thread> workers;
    // The calling thread takes the first share itself. With 37 positions and 4 threads it measures
    // 0, 4 ... 36 and the first worker 1, 5 ... 33.
    for (int32_t t = 1; t < threads; ++t) workers.emplace_back(measure, t, threads);
    measure(0, threads);
    // The slots may be read only after every worker has been joined.
    for (std::thread& worker : workers) worker.join();

    // Reports the failed position with the lowest azimuth, whichever thread failed first, so the
    // message is the same on each run.
    for (int32_t p = 0; p < m; ++p) {
        if (!done[static_cast<size_t>(p)]) {
            char azimuth[32];
            std::snprintf(azimuth, sizeof azimuth, "azimuth %g: ", -90.0 + options.stepDeg * p);
            *error = azimuth + problems[static_cast<size_t>(p)];
            return false;
        }
    }

    *tables = FeatureTables();
    tables->bandCount = n;
    tables->positionCount = m;
    // The positions share one rate and one set of filterbank settings, so the first one's centre
    // frequencies hold for all of them.
    tables->bandFreqs = perPosition[0].centreFreqs;
    const size_t cells = static_cast<size_t>(m) * static_cast<size_t>(n);
    tables->itdMean.resize(cells);
    tables->itdSpread.resize(cells);
    tables->ildMean.resize(cells);
    tables->ildSpread.resize(cells);
    for (int32_t p = 0; p < m; ++p) {
        tables->positionValues.push_back(-90.0 + options.stepDeg * p);
        const BandCueStatistics& s = perPosition[static_cast<size_t>(p)];
        for (int32_t k = 0; k < n; ++k) {
            // One row of n bands per position: with 4 bands, position 2 and band 1 land in cell 9.
            const size_t cell = static_cast<size_t>(p) * static_cast<size_t>(n) + static_cast<size_t>(k);
            tables->itdMean[cell] = s.itdMean[static_cast<size_t>(k)];
            const bool rooms = options.profile == DatabaseProfile::Rooms;
            // The plain profile takes the scatter about the position's own mean; rooms takes the
            // averaged deviation of the poorer renderings from the clean mean, which includes
            // their shift.
            const double itdVariance = rooms ? s.itdDeviation[static_cast<size_t>(k)] : s.itdVariance[static_cast<size_t>(k)];
            const double ildVariance = rooms ? s.ildDeviation[static_cast<size_t>(k)] : s.ildVariance[static_cast<size_t>(k)];
            const double widening = rooms ? kRoomsSpreadWidening : 1.0;
            // A spread is twice the variance, so a variance of 4 gives 8. The floor applies before
            // the widening and keeps a cue that hardly varied from getting a spread of 0, which
            // would switch it off.
            tables->itdSpread[cell] = widening * std::max(2.0 * itdVariance, kMinItdSpread);
            tables->ildMean[cell] = s.ildMean[static_cast<size_t>(k)];
            tables->ildSpread[cell] = widening * std::max(2.0 * ildVariance, kMinIldSpread);
        }
    }
    // Works on the finished spreads, floor and widening included, so it has to follow the loop.
    ComputeCueWeights(tables);
    // Holds the result to the same check as the file writer, so true means tables that can be
    // written.
    return CheckFeatureTables(*tables, error);
}
