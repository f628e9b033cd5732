// The vector band filter paths against the plain cascade (RunBiquadCascade,
// VecAbs, VecSquare/VecSum, DetectEvents) on random taps, delay
// lines and signals: taps of any shape, and taps of the filterbank design's
// shape (which the fused path runs factored).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "dsp/band_filter_bank.h"
#include "dsp/biquad_cascade.h"
#include "dsp/joined_crossings.h"
#include "dsp/vec_iir.h"

namespace {

// Every tap vector and every random delay vector in these tests is sized from this count.
// SetBiquadCascadeTaps and FilterBandGroup get bare pointers with no lengths, so it has to match
// the number of sections a cascade holds.
constexpr int32_t kSections = 4;

// Exact paths reproduce the plain cascade bit for bit where the plain code
// itself rounds every operation to double (not under x87 excess precision).
bool BitExact(BandFilterPath path) { return BandFilterPathIsExact(path) && FLT_EVAL_METHOD == 0; }

// Largest error relative to the signal's peak that rounding alone explains
// on the paths that round differently (the factored cascades included); a
// wrong tap, sample or state is off by orders of magnitude more.
constexpr double kRoundingTolerance = 1e-10;

// Any draws separate RandomTaps for all three cascades of a band. Design gives both ears one
// shared gammatone and the envelope its own low-pass taps.
enum class TapShape { Any, Design };

// Stable random sections with a0 != 1 (so normalisation matters) and
// non-zero b2 (unlike the gammatone sections).
std::vector<double> RandomTaps(std::mt19937& rng) {
    // The pole radius stays below 1, which keeps the sections stable, and the angle stays away
    // from 0 and pi, so the poles are a true complex pair. The order of the draws fixes the whole
    // random sequence, so an added or moved draw changes every later filter and signal.
    std::uniform_real_distribution<double> unit(-1.0, 1.0), radius(0.5, 0.995), angle(0.01, 3.1), scale(0.5, 2.0);
    std::vector<double> taps(kSections * kIirTapsPerSection);
    for (int32_t k = 0; k < kSections; ++k) {
        const double r = radius(rng), theta = angle(rng), a0 = scale(rng);
        double* t = taps.data() + k * kIirTapsPerSection;
        // The leading numerator tap lies between 0.1 and 1.1 times a0, so no section has a
        // vanishing first tap, while the next two may take either sign.
        t[0] = a0 * (0.1 + std::fabs(unit(rng)));
        t[1] = a0 * unit(rng);
        t[2] = a0 * unit(rng);
        t[3] = a0;
        // The poles are r e^(+-i theta), scaled by a0. With r = 0.9, cos(theta) = 0.5 and a0 = 2
        // the two taps are -1.8 and 1.62; divided by a0 they are -0.9 and 0.81, and sqrt(0.81)
        // gives back the radius 0.9.
        t[4] = a0 * -2.0 * r * std::cos(theta);
        t[5] = a0 * r * r;
    }
    return taps;
}

// Random cascades of the design's shapes, a0 != 1: a gammatone (b2 = 0,
// every section with the same poles near the unit circle, small b0) and an
// envelope low-pass (numerator b0 (1, 2, 1), poles of its own per section).
std::vector<double> RandomGammatoneTaps(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0), radius(0.9, 0.999), angle(0.005, 3.0), scale(0.5, 2.0),
        gain(1e-6, 1e-3);
    // Drawn outside the loop so that all sections share one pole pair. Each section still has its
    // own a0, so dividing the taps by a0 gives back the common denominator only to rounding.
    const double r = radius(rng), theta = angle(rng);
    std::vector<double> taps(kSections * kIirTapsPerSection);
    for (int32_t k = 0; k < kSections; ++k) {
        const double a0 = scale(rng), b0 = gain(rng);
        double* t = taps.data() + k * kIirTapsPerSection;
        t[0] = a0 * b0;
        t[1] = a0 * b0 * unit(rng);
        // An exact zero, not a small number: together with the shared poles it is what makes this
        // a gammatone shape.
        t[2] = 0.0;
        t[3] = a0;
        t[4] = a0 * -2.0 * r * std::cos(theta);
        t[5] = a0 * r * r;
    }
    return taps;
}

std::vector<double> RandomEnvelopeTaps(std::mt19937& rng) {
    std::uniform_real_distribution<double> radius(0.3, 0.995), angle(0.01, 1.5), scale(0.5, 2.0), gain(1e-4, 0.5);
    std::vector<double> taps(kSections * kIirTapsPerSection);
    for (int32_t k = 0; k < kSections; ++k) {
        // Here b0 already contains a0, unlike in RandomGammatoneTaps, where a0 is multiplied in
        // when the taps are stored.
        const double r = radius(rng), theta = angle(rng), a0 = scale(rng), b0 = a0 * gain(rng);
        double* t = taps.data() + k * kIirTapsPerSection;
        t[0] = b0;
        // Doubling is exact in binary floating point, so the numerator taps stand in the ratio 1 :
        // 2 : 1 without any rounding error.
        t[1] = 2.0 * b0;
        t[2] = b0;
        t[3] = a0;
        t[4] = a0 * -2.0 * r * std::cos(theta);
        t[5] = a0 * r * r;
    }
    return taps;
}

// Values are uniform in [-amplitude, amplitude) and take one pass through rng, so the same
// generator state and count give the same signal again.
std::vector<double> RandomValues(std::mt19937& rng, size_t count, double amplitude) {
    std::uniform_real_distribution<double> unit(-amplitude, amplitude);
    std::vector<double> values(count);
    for (double& v : values) v = unit(rng);
    return values;
}

// Two identical sets of band filters, one per path under test.
struct StatePair {
    // Both sets start equal, and each is then advanced only by the path it is given to, because
    // FilterBandGroup leaves its final delay lines in the sets. Comparing the sets after a call
    // therefore compares the saved states.
    std::vector<BandFilterSet> plain, vector;
    StatePair(int32_t bands, std::mt19937& rng, TapShape shape = TapShape::Any) : plain(static_cast<size_t>(bands)) {
        for (BandFilterSet& set : plain) {
            // The order matters: indices 0 and 1 are the two ears and 2 is the envelope, which is
            // what the f < 2 test below relies on.
            BiquadCascade* cascades[3] = {&set.gammatoneLeft, &set.gammatoneRight, &set.envelopeLowPass};
            // Drawn once per band, before the loop over the cascades, so that under Design the
            // left and right ear get identical taps. The draw happens for both shapes and moves
            // rng on either way.
            const std::vector<double> gammatone = RandomGammatoneTaps(rng);
            for (int f = 0; f < 3; ++f) {
                const std::vector<double> taps = shape == TapShape::Any ? RandomTaps(rng)
                                                 : f < 2                ? gammatone
                                                                        : RandomEnvelopeTaps(rng);
                // Delay lines start non-zero, so a path that ignores or misplaces the incoming
                // state differs from the first samples on.
                const std::vector<double> delays = RandomValues(rng, kSections * BiquadCascade::kDelays, 0.1);
                EXPECT_TRUE(SetBiquadCascadeTaps(cascades[f], taps.data()));
                // Fills the delays of all sections as one flat run from the first element, the
                // same layout that DelayLine hands to the comparisons.
                std::copy(delays.begin(), delays.end(), &cascades[f]->delays[0][0]);
            }
        }
        // The copy has to come last, after taps and delays are in place, or the two sets would not
        // start equal.
        vector = plain;
    }
};

// Buffers of one FilterBandGroup call for up to kMaxBandGroup bands.
struct GroupBuffers {
    int32_t length;
    // One block holds left, right and envelope of every band, n samples each. It is filled with
    // -7.0 so that a test can tell whether a band was written at all.
    std::vector<double> signals, squares, track, interleaved;
    std::vector<uint64_t> masks;
    std::vector<int32_t> events, crossings;
    // These entries and the pointers in work refer to the vectors of this same object, so it has
    // to be used in place: a copy would still point into the original, and resizing a vector would
    // leave the pointers dangling.
    BandSignals bands[kMaxBandGroup];
    BandGroupWork work;
    explicit GroupBuffers(int32_t n)
        : length(n), signals(static_cast<size_t>(3 * kMaxBandGroup * n), -7.0), squares(static_cast<size_t>(n)),
          track(static_cast<size_t>(n)), interleaved(static_cast<size_t>(2 * kMaxBandGroup * n)),
          masks(static_cast<size_t>(2 * (n / kFewestSamplesPerMaskWord + 1))), events(static_cast<size_t>(kMaxBandGroup * n), -1),
          crossings(static_cast<size_t>(2 * kMaxBandGroup * (n / 2 + 1)), -1) {
        for (int32_t i = 0; i < kMaxBandGroup; ++i) {
            // Three arrays per band lie back to back. For n = 5 and band 2, left starts at 30,
            // right at 35 and envelope at 40.
            bands[i].left = signals.data() + static_cast<size_t>(3 * i * n);
            bands[i].right = bands[i].left + n;
            bands[i].envelope = bands[i].right + n;
            bands[i].events = events.data() + static_cast<size_t>(i * n);
            // An upward crossing takes a negative sample and the positive one right after it, so
            // pairs cannot overlap and n samples hold at most n / 2 crossings. For n = 5 that is
            // 2, and each list has room for 3.
            bands[i].crossingsLeft = crossings.data() + static_cast<size_t>(2 * i * (n / 2 + 1));
            bands[i].crossingsRight = bands[i].crossingsLeft + (n / 2 + 1);
        }
        // Scratch space for the call. The crossing window fields are left at the defaults of
        // BandGroupWork; tests that want a window set them after construction.
        work.squares = squares.data();
        work.track = track.data();
        work.interleavedA = interleaved.data();
        // The second half of the interleaved block, so A and B each have room for kMaxBandGroup *
        // n doubles and do not overlap.
        work.interleavedB = interleaved.data() + kMaxBandGroup * n;
        work.crossingMasks = masks.data();
        work.trackDecay = 179.0 / 180.0;
        work.trackAttack = 1.0 / 180.0;
        work.restartFactor = 1.07;
        // A limit on the count of events per band. It stays within the n entries that each band
        // has in the events block for every n of at least 1.
        work.eventCapacity = n / 2 + 1;
    }
};

// The delays are read as one flat array over all sections; callers compare eight doubles from
// here.
const double* DelayLine(const BiquadCascade& cascade) { return &cascade.delays[0][0]; }

// Largest |a - b| relative to the largest |a|.
double RelativeError(const double* a, const double* b, size_t count) {
    // The peak comes from a alone, so the order of arguments matters: the reference goes first.
    // For a = {4, -2} and b = {4, -1} the error is 1, the peak 4 and the result 0.25. An all-zero
    // reference has no scale, so the absolute error is returned.
    double peak = 0.0, error = 0.0;
    for (size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(a[i]));
        error = std::max(error, std::fabs(a[i] - b[i]));
    }
    return peak > 0.0 ? error / peak : error;
}

void ExpectSame(BandFilterPath path, const double* plain, const double* vector, size_t count, const char* what) {
    // ASSERT_EQ compares with ==, so +0.0 and -0.0 count as equal here. On failure it leaves only
    // this function, and the calling test goes on with its next comparison.
    if (BitExact(path)) {
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(plain[i], vector[i]) << what << " at " << i;
    } else {
        // The error is measured against the peak of the whole array, not sample by sample, because
        // a sample near a zero crossing can be tiny and its own relative error large from rounding
        // alone.
        EXPECT_LT(RelativeError(plain, vector, count), kRoundingTolerance) << what;
    }
}

// Crossing lists of a path that rounds differently: a crossing may be found
// by one path only where a sample next to it is zero to rounding.
void ExpectCrossingsAgree(const double* signal, int32_t length, const int32_t* plain, int32_t plainCount,
                          const int32_t* vector, int32_t vectorCount, const char* what) {
    double peak = 0.0;
    for (int32_t n = 0; n < length; ++n) peak = std::max(peak, std::fabs(signal[n]));
    // The sets give the ascending order that set_symmetric_difference requires. What remains in
    // differing are the indices found by exactly one of the two paths.
    const std::set<int32_t> a(plain, plain + plainCount), b(vector, vector + vectorCount);
    std::vector<int32_t> differing;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(differing));
    for (const int32_t n : differing) {
        // This check has to come before the next statement, which reads signal[n - 1] and
        // signal[n].
        ASSERT_TRUE(n >= 1 && n < length) << what << " at " << n;
        // One near-zero neighbour is enough to excuse a difference, since its sign can flip by
        // rounding. With a peak of 2 the smaller of the two magnitudes must be below 2e-10.
        EXPECT_LT(std::min(std::fabs(signal[n - 1]), std::fabs(signal[n])), kRoundingTolerance * peak)
            << what << ": crossing at " << n << " found by one path only";
    }
}

// The parameter is the path under test, and the plain cascade serves as the reference in each
// test. The instantiation below lists the paths.
class VectorPath : public ::testing::TestWithParam<BandFilterPath> {};

TEST_P(VectorPath, MatchesThePlainCascadeOnRandomFilters) {
    const BandFilterPath path = GetParam();
    // GTEST_SKIP leaves the test body, so nothing below runs vector instructions that the
    // processor lacks.
    if (!BandFilterPathAvailable(path)) GTEST_SKIP() << BandFilterPathName(path) << " not available here";
    const int32_t lanes = BandFilterPathLanes(path);
    std::mt19937 rng(1234);
    // Lengths below, at and past the four-sample pipeline, the factored
    // passes' shortest call and the 16-sample mask words; band counts from
    // one to a full group.
    for (const TapShape shape : {TapShape::Any, TapShape::Design})
    for (const int32_t length : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 17, 19, 20, 300, 1001}) {
        for (int32_t count = 1; count <= lanes; ++count) {
            SCOPED_TRACE(testing::Message() << (shape == TapShape::Any ? "any taps" : "design taps") << ", length "
                                            << length << ", bands " << count);
            // Fresh filters and buffers for every combination, made outside the loop over calls so
            // that the delay lines carry over from the first call to the second.
            StatePair states(count, rng, shape);
            GroupBuffers plainOut(length), vectorOut(length);
            // Two calls: the second starts from the delay lines the first left.
            for (int call = 0; call < 2; ++call) {
                const std::vector<double> left = RandomValues(rng, static_cast<size_t>(length), 1.0);
                const std::vector<double> right = RandomValues(rng, static_cast<size_t>(length), 1.0);
                // Both paths get the same input but separate states and buffers, so neither can
                // read what the other wrote.
                FilterBandGroup(BandFilterPath::Plain, states.plain.data(), count, left.data(), right.data(), length,
                                plainOut.work, plainOut.bands);
                FilterBandGroup(path, states.vector.data(), count, left.data(), right.data(), length, vectorOut.work,
                                vectorOut.bands);
                for (int32_t i = 0; i < count; ++i) {
                    const BandSignals& p = plainOut.bands[i];
                    const BandSignals& v = vectorOut.bands[i];
                    const size_t n = static_cast<size_t>(length);
                    ExpectSame(path, p.left, v.left, n, "left band");
                    ExpectSame(path, p.right, v.right, n, "right band");
                    ExpectSame(path, p.envelope, v.envelope, n, "envelope");
                    ExpectSame(path, &p.squareSumLeft, &v.squareSumLeft, 1, "left sum of squares");
                    ExpectSame(path, &p.squareSumRight, &v.squareSumRight, 1, "right sum of squares");
                    const BandFilterSet& sp = states.plain[static_cast<size_t>(i)];
                    const BandFilterSet& sv = states.vector[static_cast<size_t>(i)];
                    // Outputs can agree while the saved state is wrong, which would show only in a
                    // later call. Comparing the delay lines catches it at once, after the last
                    // call too.
                    ExpectSame(path, DelayLine(sp.gammatoneLeft), DelayLine(sv.gammatoneLeft), 8, "left delay line");
                    ExpectSame(path, DelayLine(sp.gammatoneRight), DelayLine(sv.gammatoneRight), 8,
                               "right delay line");
                    ExpectSame(path, DelayLine(sp.envelopeLowPass), DelayLine(sv.envelopeLowPass), 8,
                               "envelope delay line");
                    const std::vector<int32_t> eventsPlain(p.events, p.events + p.eventCount);
                    const std::vector<int32_t> eventsVector(v.events, v.events + v.eventCount);
                    if (!BitExact(path)) {
                        // Decisions at near-ties may fall the other way: an
                        // event more or less at most, on random signals none.
                        ExpectCrossingsAgree(p.left, length, p.crossingsLeft, p.crossingCountLeft, v.crossingsLeft,
                                             v.crossingCountLeft, "left crossings");
                        ExpectCrossingsAgree(p.right, length, p.crossingsRight, p.crossingCountRight,
                                             v.crossingsRight, v.crossingCountRight, "right crossings");
                        // An event found at another index counts twice here, once for each list.
                        // {10, 50} against {10} leaves one difference and passes; {10, 50} against
                        // {10, 51} leaves two and fails. Both lists have to be ascending for the
                        // set operation.
                        std::vector<int32_t> differing;
                        std::set_symmetric_difference(eventsPlain.begin(), eventsPlain.end(), eventsVector.begin(),
                                                      eventsVector.end(), std::back_inserter(differing));
                        EXPECT_LE(differing.size(), 1u) << "events";
                        // Skips the exact comparisons below, which hold only for paths that match
                        // bit for bit.
                        continue;
                    }
                    ASSERT_EQ(eventsPlain, eventsVector);
                    ASSERT_EQ(std::vector<int32_t>(p.crossingsLeft, p.crossingsLeft + p.crossingCountLeft),
                              std::vector<int32_t>(v.crossingsLeft, v.crossingsLeft + v.crossingCountLeft));
                    ASSERT_EQ(std::vector<int32_t>(p.crossingsRight, p.crossingsRight + p.crossingCountRight),
                              std::vector<int32_t>(v.crossingsRight, v.crossingsRight + v.crossingCountRight));
                }
            }
        }
    }
}

TEST_P(VectorPath, FollowsRetunedTapsAndResetDelayLines) {
    const BandFilterPath path = GetParam();
    if (!BandFilterPathAvailable(path)) GTEST_SKIP() << BandFilterPathName(path) << " not available here";
    // A full group for this path, and a length that leaves one sample over both after groups of
    // four (64 * 4 + 1) and after words of sixteen (16 * 16 + 1).
    const int32_t count = BandFilterPathLanes(path), length = 257;
    std::mt19937 rng(99);
    StatePair states(count, rng);
    GroupBuffers plainOut(length), vectorOut(length);
    const std::vector<double> left = RandomValues(rng, length, 1.0), right = RandomValues(rng, length, 1.0);
    // The lambda works on states by reference, so the second run continues from the delay lines of
    // the first, apart from those that are changed in between.
    auto run = [&] {
        FilterBandGroup(BandFilterPath::Plain, states.plain.data(), count, left.data(), right.data(), length,
                        plainOut.work, plainOut.bands);
        FilterBandGroup(path, states.vector.data(), count, left.data(), right.data(), length, vectorOut.work,
                        vectorOut.bands);
    };
    run();
    // New taps for the last band, the first band's delay lines zeroed: both
    // paths read the states afresh.
    const std::vector<double> retuned = RandomTaps(rng);
    // The loop goes over pointers so that the changes reach the real sets, and both sets get
    // exactly the same ones. Different bands and cascades are touched, so a path that reused one
    // lane's old values would disagree with the plain one.
    for (auto* sets : {&states.plain, &states.vector}) {
        ASSERT_TRUE(SetBiquadCascadeTaps(&(*sets)[static_cast<size_t>(count - 1)].gammatoneLeft, retuned.data()));
        ClearBiquadCascadeDelays(&(*sets)[0].gammatoneRight);
        ClearBiquadCascadeDelays(&(*sets)[0].envelopeLowPass);
    }
    // The input is the same in both runs, so only taps and delay lines can change the output. The
    // copy is taken before the second run overwrites the buffer.
    const std::vector<double> before = vectorOut.signals;
    run();
    EXPECT_NE(vectorOut.signals, before);
    for (int32_t i = 0; i < count; ++i) {
        ExpectSame(path, plainOut.bands[i].left, vectorOut.bands[i].left, length, "left band");
        ExpectSame(path, plainOut.bands[i].right, vectorOut.bands[i].right, length, "right band");
        ExpectSame(path, plainOut.bands[i].envelope, vectorOut.bands[i].envelope, length, "envelope");
    }
    // Lanes past count are never written.
    for (int32_t i = count; i < kMaxBandGroup; ++i) EXPECT_EQ(vectorOut.bands[i].left[0], -7.0);
}

TEST_P(VectorPath, CrossingListsKeepTheWindowTheSegmentsUse) {
    const BandFilterPath path = GetParam();
    if (!BandFilterPathAvailable(path)) GTEST_SKIP() << BandFilterPathName(path) << " not available here";
    const int32_t count = BandFilterPathLanes(path), length = 1500, tail = 300, segment = 200;
    // The window is checked on the plain path as well, since each path is compared with its own
    // full list and not with that of another path.
    for (const BandFilterPath run : {BandFilterPath::Plain, path}) {
        SCOPED_TRACE(BandFilterPathName(run));
        std::mt19937 rng(31);
        StatePair states(count, rng, TapShape::Design);
        // A second generator with the same seed builds an identical StatePair, so the full and the
        // windowed call start from equal filters and delay lines. Only the plain sets of both
        // pairs are used, whatever path runs.
        std::mt19937 again(31);
        StatePair same(count, again, TapShape::Design);
        GroupBuffers whole(length), windowed(length);
        windowed.work.crossingTailLength = tail;
        windowed.work.crossingSegmentLength = segment;
        const std::vector<double> left = RandomValues(rng, length, 1.0), right = RandomValues(rng, length, 1.0);
        FilterBandGroup(run, states.plain.data(), count, left.data(), right.data(), length, whole.work, whole.bands);
        FilterBandGroup(run, same.plain.data(), count, left.data(), right.data(), length, windowed.work,
                        windowed.bands);
        for (int32_t i = 0; i < count; ++i) {
            const BandSignals& w = whole.bands[i];
            const BandSignals& c = windowed.bands[i];
            // Has to hold before events[0] and the last event are read; without an event there is
            // no window to work out.
            ASSERT_GE(w.eventCount, 1);
            // Both limits are exclusive. With a first event at 500 and a last one at 900, lo is
            // 200 and hi is 800, so crossings 201 to 799 stay: those whose own sample and the one
            // before it both lie within samples 200 to 799.
            const int32_t lo = w.events[0] - tail, hi = w.events[w.eventCount - 1] + segment - tail;
            for (const auto& [all, allCount, kept, keptCount] :
                 {std::tuple{w.crossingsLeft, w.crossingCountLeft, c.crossingsLeft, c.crossingCountLeft},
                  std::tuple{w.crossingsRight, w.crossingCountRight, c.crossingsRight, c.crossingCountRight}}) {
                std::vector<int32_t> expected;
                for (int32_t k = 0; k < allCount; ++k)
                    if (all[k] > lo && all[k] < hi) expected.push_back(all[k]);
                EXPECT_EQ(std::vector<int32_t>(kept, kept + keptCount), expected) << "band " << i;
                // Makes sure that the window really removed something, or the equality above would
                // prove little. An event index is at most 1499, so hi is at most 1399 and the
                // crossings of the last hundred samples always fall outside.
                EXPECT_LT(expected.size(), static_cast<size_t>(allCount)) << "band " << i;
            }
        }
    }
}

// Plain is not listed because it is the reference. A path the machine lacks still appears as a
// test and reports itself as skipped.
INSTANTIATE_TEST_SUITE_P(Paths, VectorPath,
                         ::testing::Values(BandFilterPath::Sse2, BandFilterPath::Avx2, BandFilterPath::Avx2Fma,
                                           BandFilterPath::Avx512),
                         [](const ::testing::TestParamInfo<BandFilterPath>& info) {
                             std::string name = BandFilterPathName(info.param);
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so the hyphens of the path names are replaced.
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The eight-lane path runs each band with the four-lane fused path's
// operations: every band of a group of eight gets the results it gets in a
// group of four, bit for bit (signals, sums, delay lines, events, crossing
// lists), whatever the taps, the length or the lane it sits in.
TEST(BandFilterPaths, EightLanesGiveTheFourLaneFusedResultsBitForBit) {
    if (!BandFilterPathAvailable(BandFilterPath::Avx512)) GTEST_SKIP() << "avx512 not available here";
    // Compares bytes, which is stricter than ==: +0.0 and -0.0 differ, and a NaN matches only the
    // same NaN bits.
    auto same = [](const double* a, const double* b, size_t count) {
        return std::memcmp(a, b, count * sizeof(double)) == 0;
    };
    auto list = [](const int32_t* values, int32_t count) { return std::vector<int32_t>(values, values + count); };
    std::mt19937 rng(2024);
    for (const TapShape shape : {TapShape::Any, TapShape::Design})
    for (const int32_t length : {5, 8, 10, 11, 12, 19, 27, 300, 2200}) {
        // 1 and 3 fit in a single four-lane call, 5 needs a second call for one band, and 8 fills
        // both calls.
        for (const int32_t count : {1, 3, 5, 8}) {
            SCOPED_TRACE(testing::Message() << (shape == TapShape::Any ? "any taps" : "design taps") << ", length "
                                            << length << ", bands " << count);
            StatePair states(count, rng, shape);
            GroupBuffers first(length), second(length), eight(length);
            // All three buffers need the same window, or their crossing lists could not be equal.
            // For length 300 the tail is 75 and the segment 100.
            for (GroupBuffers* buffers : {&first, &second, &eight}) {
                buffers->work.crossingTailLength = length / 4;
                buffers->work.crossingSegmentLength = length / 3;
            }
            for (int call = 0; call < 2; ++call) {
                const std::vector<double> left = RandomValues(rng, static_cast<size_t>(length), 1.0);
                const std::vector<double> right = RandomValues(rng, static_cast<size_t>(length), 1.0);
                // Despite its name, the plain set is driven by the four-lane fused path here, and
                // that path is the reference in this test.
                FilterBandGroup(BandFilterPath::Avx2Fma, states.plain.data(), std::min(count, 4), left.data(),
                                right.data(), length, first.work, first.bands);
                // The second call takes up the filters from band 4 on. With four bands or fewer it
                // does not run, and its buffers are not read below.
                if (count > 4)
                    FilterBandGroup(BandFilterPath::Avx2Fma, states.plain.data() + 4, count - 4, left.data(),
                                    right.data(), length, second.work, second.bands);
                FilterBandGroup(BandFilterPath::Avx512, states.vector.data(), count, left.data(), right.data(),
                                length, eight.work, eight.bands);
                const size_t n = static_cast<size_t>(length);
                for (int32_t i = 0; i < count; ++i) {
                    SCOPED_TRACE(testing::Message() << "call " << call << ", band " << i);
                    // Results are indexed within their group and states across all bands: band 6
                    // is second.bands[2] but states.plain[6].
                    const BandSignals& f = i < 4 ? first.bands[i] : second.bands[i - 4];
                    const BandSignals& e = eight.bands[i];
                    EXPECT_TRUE(same(f.left, e.left, n));
                    EXPECT_TRUE(same(f.right, e.right, n));
                    EXPECT_TRUE(same(f.envelope, e.envelope, n));
                    EXPECT_TRUE(same(&f.squareSumLeft, &e.squareSumLeft, 1) && same(&f.squareSumRight, &e.squareSumRight, 1));
                    const BandFilterSet& sf = states.plain[static_cast<size_t>(i)];
                    const BandFilterSet& se = states.vector[static_cast<size_t>(i)];
                    EXPECT_TRUE(same(DelayLine(sf.gammatoneLeft), DelayLine(se.gammatoneLeft), 8) &&
                                same(DelayLine(sf.gammatoneRight), DelayLine(se.gammatoneRight), 8) &&
                                same(DelayLine(sf.envelopeLowPass), DelayLine(se.envelopeLowPass), 8));
                    EXPECT_EQ(list(f.events, f.eventCount), list(e.events, e.eventCount));
                    EXPECT_EQ(list(f.crossingsLeft, f.crossingCountLeft), list(e.crossingsLeft, e.crossingCountLeft));
                    EXPECT_EQ(list(f.crossingsRight, f.crossingCountRight),
                              list(e.crossingsRight, e.crossingCountRight));
                }
            }
        }
    }
}

TEST(BandFilterPaths, PreferredPathIsTheFastestAvailable) {
    const BandFilterPath path = PreferredBandFilterPath();
    EXPECT_TRUE(BandFilterPathAvailable(path));
    EXPECT_TRUE(BandFilterPathAvailable(BandFilterPath::Plain));
    for (const BandFilterPath faster :
         {BandFilterPath::Avx512, BandFilterPath::Avx2Fma, BandFilterPath::Avx2, BandFilterPath::Sse2}) {
        // The list runs from fastest to slowest, so every path visited before the preferred one
        // has to be unavailable. If Avx2 is preferred, Avx512 and Avx2Fma are checked; if Plain is
        // preferred, all four are.
        if (faster == path) break;
        EXPECT_FALSE(BandFilterPathAvailable(faster)) << BandFilterPathName(faster) << " is available";
    }
}

TEST(BandFilterPaths, FusedSegmentEnergiesAreTheSumsOfSquaresToRounding) {
    std::mt19937 rng(77);
    // 600 samples cover the furthest read: start 149 at most, plus the offset 3, plus 440 for the
    // last sample of the longest segment, which makes 592.
    const std::vector<double> left = RandomValues(rng, 600, 1.0), right = RandomValues(rng, 600, 3.0);
    for (const BandFilterPath path : {BandFilterPath::Plain, BandFilterPath::Sse2, BandFilterPath::Avx2}) {
        double unused = 0.0;
        // A path without fused arithmetic has to refuse before it touches its arguments, as the
        // null starts pointer shows. This comes before the skip, so it is tested on every machine.
        EXPECT_FALSE(FusedSegmentEnergies(path, left.data(), right.data(), nullptr, 1, 0, 1, &unused, &unused));
    }
    if (!BandFilterPathAvailable(BandFilterPath::Avx2Fma)) GTEST_SKIP() << "no fused path here";
    // Segment counts around the groups of four, lengths around the vector width.
    for (int32_t count = 1; count <= 9; ++count) {
        for (const int32_t length : {1, 3, 4, 5, 441}) {
            std::vector<int32_t> starts(static_cast<size_t>(count));
            // The starts are scattered and not ascending: 5, 42, 79, 116, then 153 % 150 = 3.
            // Segments overlap and jump back, so each one has to be read from its own place.
            for (int32_t i = 0; i < count; ++i) starts[static_cast<size_t>(i)] = (37 * i + 5) % 150;
            // A sum of squares cannot be negative, so an entry that was never written stays at
            // -1.0 and fails the comparison.
            std::vector<double> energyLeft(starts.size(), -1.0), energyRight(starts.size(), -1.0);
            ASSERT_TRUE(FusedSegmentEnergies(BandFilterPath::Avx2Fma, left.data(), right.data(), starts.data(), count,
                                             3, length, energyLeft.data(), energyRight.data()));
            for (int32_t i = 0; i < count; ++i) {
                double expectLeft = 0.0, expectRight = 0.0;
                for (int32_t k = 0; k < length; ++k) {
                    // The reference adds the same fixed offset of 3 to each start that is passed
                    // to the fused call.
                    expectLeft += left[static_cast<size_t>(starts[static_cast<size_t>(i)] + 3 + k)] *
                                  left[static_cast<size_t>(starts[static_cast<size_t>(i)] + 3 + k)];
                    expectRight += right[static_cast<size_t>(starts[static_cast<size_t>(i)] + 3 + k)] *
                                   right[static_cast<size_t>(starts[static_cast<size_t>(i)] + 3 + k)];
                }
                EXPECT_NEAR(energyLeft[static_cast<size_t>(i)], expectLeft, 1e-13 * expectLeft)
                    << "count " << count << ", length " << length << ", segment " << i;
                EXPECT_NEAR(energyRight[static_cast<size_t>(i)], expectRight, 1e-13 * expectRight)
                    << "count " << count << ", length " << length << ", segment " << i;
            }
        }
    }
}

// A group's event ILDs together (segments of several bands four at a time)
// are each band's EventIlds bit for bit: events in the tails, across the
// join and in the band signals, bands with none, one and many events.
TEST(BandFilterPaths, GroupEventIldsAreEachBandsEventIldsBitForBit) {
    constexpr int32_t kTail = 60, kBand = 300, kSegment = 41, kBands = 5;
    std::mt19937 rng(91);
    std::vector<std::vector<double>> tails, bands;
    // Entry 2 * b is the left signal of band b and entry 2 * b + 1 its right one, so index 1
    // belongs to the right side of band 0. The amplitude grows with the index, so mixing up
    // signals changes the level differences.
    for (int32_t b = 0; b < 2 * kBands; ++b) {
        tails.push_back(RandomValues(rng, kTail, 1.0 + b));
        bands.push_back(RandomValues(rng, kBand, 2.0 + b));
    }
    bands[1].assign(kBand, 0.0);  // a silent left ear: ILD 0
    // Indices count from the start of the tail. A segment of 41 samples from 19 ends at 59, the
    // last tail sample; one from 25 crosses the join; one from 61 lies wholly in the band signal.
    // The counts 10, 0, 1, 6 and 7 are not multiples of four, so full groups of four have to mix
    // bands.
    const std::vector<std::vector<int32_t>> events = {
        {3, 19, 25, 40, 59, 61, 100, 150, 200, 230}, {}, {70}, {1, 2, 5, 30, 33, 58}, {80, 81, 82, 83, 84, 85, 90}};
    JoinedSignal lefts[kBands], rights[kBands];
    const int32_t* lists[kBands];
    int32_t counts[kBands];
    std::vector<std::vector<double>> grouped(kBands, std::vector<double>(16, -1.0));
    double* out[kBands];
    for (int32_t b = 0; b < kBands; ++b) {
        lefts[b] = JoinedSignal{tails[static_cast<size_t>(2 * b)].data(), bands[static_cast<size_t>(2 * b)].data(), kTail};
        rights[b] = JoinedSignal{tails[static_cast<size_t>(2 * b + 1)].data(),
                                 bands[static_cast<size_t>(2 * b + 1)].data(), kTail};
        // For the band without events data() may be null, so its count of 0 is what keeps the list
        // from being read.
        lists[b] = events[static_cast<size_t>(b)].data();
        counts[b] = static_cast<int32_t>(events[static_cast<size_t>(b)].size());
        out[b] = grouped[static_cast<size_t>(b)].data();
    }
    double unused = 0.0;
    double* nowhere[kBands] = {&unused, &unused, &unused, &unused, &unused};
    for (const BandFilterPath path : {BandFilterPath::Plain, BandFilterPath::Sse2, BandFilterPath::Avx2})
        EXPECT_FALSE(GroupEventIlds(path, lefts, rights, lists, counts, kBands, kSegment, nowhere));
    // Tells a pass from a run in which neither fused path was available and only the refusals
    // above were checked.
    bool ran = false;
    for (const BandFilterPath path : {BandFilterPath::Avx2Fma, BandFilterPath::Avx512}) {
        if (!BandFilterPathAvailable(path)) continue;
        ran = true;
        ASSERT_TRUE(GroupEventIlds(path, lefts, rights, lists, counts, kBands, kSegment, out));
        for (int32_t b = 0; b < kBands; ++b) {
            // Filled with -2.0 where the grouped results start at -1.0, so an event that neither
            // function writes is still reported as a difference.
            std::vector<double> energies(2 * 16), alone(16, -2.0);
            // The reference is the single-band function on the same path, not the plain one,
            // because only equal arithmetic can give equal bits.
            EventIlds(path, energies.data(), lefts[b], rights[b], lists[b], counts[b], kSegment, alone.data());
            for (int32_t i = 0; i < counts[b]; ++i)
                EXPECT_EQ(std::memcmp(&grouped[static_cast<size_t>(b)][static_cast<size_t>(i)],
                                      &alone[static_cast<size_t>(i)], sizeof(double)),
                          0)
                    << BandFilterPathName(path) << ", band " << b << ", event " << i << ": "
                    << grouped[static_cast<size_t>(b)][static_cast<size_t>(i)] << " against "
                    << alone[static_cast<size_t>(i)];
        }
    }
    if (!ran) GTEST_SKIP() << "no fused path here";
}

TEST(BandFilterPaths, FusedExponentialsAreExpToRounding) {
    double unused = 0.0;
    for (const BandFilterPath path : {BandFilterPath::Plain, BandFilterPath::Sse2, BandFilterPath::Avx2})
        EXPECT_FALSE(FusedExponentials(path, &unused, &unused, 1));
    if (!BandFilterPathAvailable(BandFilterPath::Avx2Fma)) GTEST_SKIP() << "no fused path here";
    // The values sit at the edges of exp: 709.7 is still finite while 709.8 overflows, -708 still
    // gives a normal number, -740 to -745.1 give subnormal ones and -745.2 underflows to zero.
    // Half of log(2) is a usual limit of the range reduction.
    std::vector<double> x = {0.0, -0.0, 1.0, -1.0, 0.5 * std::log(2.0), -0.5 * std::log(2.0), 709.7, 709.8, 710.0,
                             1e300, -708.0, -740.0, -744.0, -745.1, -745.2, -746.0, -1e300, INFINITY, -INFINITY,
                             NAN, -13.2, 1e-20, -1e-300};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> wide(-745.0, 709.0), narrow(-14.0, 0.0);
    // Even turns draw from almost the whole finite range and odd turns from -14 to 0, so small
    // negative arguments are tested densely as well.
    for (int i = 0; i < 2000; ++i) x.push_back(i % 2 == 0 ? wide(rng) : narrow(rng));
    // Counts around the vector widths: the last partial group too. The
    // eight-wide path gives the four-wide one's values bit for bit.
    for (const size_t count : {x.size(), x.size() - 1, x.size() - 2, x.size() - 3, x.size() - 5, size_t{1}}) {
        std::vector<double> y(count, -1.0);
        ASSERT_TRUE(FusedExponentials(BandFilterPath::Avx2Fma, x.data(), y.data(), static_cast<int32_t>(count)));
        if (BandFilterPathAvailable(BandFilterPath::Avx512)) {
            std::vector<double> wide(count, -1.0);
            ASSERT_TRUE(FusedExponentials(BandFilterPath::Avx512, x.data(), wide.data(), static_cast<int32_t>(count)));
            EXPECT_EQ(std::memcmp(wide.data(), y.data(), count * sizeof(double)), 0) << "count " << count;
        }
        for (size_t i = 0; i < count; ++i) {
            // NaN is tested first because it fails every comparison. Infinity and zero have to
            // match exactly, since the difference of two infinities is NaN and would fail any
            // bound. Subnormal results get an absolute allowance of about four of the smallest
            // steps.
            const double expected = std::exp(x[i]);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(y[i])) << "exp(" << x[i] << ")";
            } else if (std::isinf(expected) || expected == 0.0) {
                EXPECT_EQ(y[i], expected) << "exp(" << x[i] << ")";
            } else {
                // Relative to the result, or to the smallest normal where it is subnormal.
                EXPECT_LE(std::fabs(y[i] - expected), 4e-16 * std::max(expected, DBL_MIN) + 1e-323)
                    << "exp(" << x[i] << ")";
            }
        }
    }
}

// The fused frame scaling: the same products as a scalar loop, sums of
// squares to rounding, and any non-finite or oversized product in either ear at any
// place (the vector steps and the scalar rest) makes the frame unusable.
TEST(BandFilterPaths, FusedFrameScalingMatchesTheScalarLoop) {
    double unused = 0.0;
    bool usable = true;
    // The refusal is checked before the skip, so it is covered on machines without the fused path
    // too.
    EXPECT_FALSE(FusedScaleEnergyAndCheck(BandFilterPath::Avx2, 0.5, &unused, &unused, 1, 1e30, &unused, &unused,
                                       &usable));
    if (!BandFilterPathAvailable(BandFilterPath::Avx2Fma)) GTEST_SKIP() << "no fused path here";
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> sample(-32768.0, 32767.0);
    // A power of two, 2^-15, so scaling these samples changes only the exponent and the products
    // can be compared exactly.
    const double scale = 1.0 / 32768.0;
    for (const int32_t length : {0, 1, 7, 8, 9, 23, 2200}) {
        std::vector<double> left(static_cast<size_t>(length)), right(left.size());
        for (size_t i = 0; i < left.size(); ++i) left[i] = sample(rng), right[i] = sample(rng);
        // The function scales its arrays in place, so it works on copies and the originals remain
        // for the scalar loop.
        std::vector<double> fusedLeft = left, fusedRight = right;
        double sumLeft = 0.0, sumRight = 0.0, plainLeft = 0.0, plainRight = 0.0, magnitude = 0.0;
        ASSERT_TRUE(FusedScaleEnergyAndCheck(BandFilterPath::Avx2Fma, scale, fusedLeft.data(), fusedRight.data(), length,
                                          1e30, &sumLeft, &sumRight, &usable));
        EXPECT_TRUE(usable) << length;
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(fusedLeft[i], scale * left[i]) << length << " at " << i;
            ASSERT_EQ(fusedRight[i], scale * right[i]) << length << " at " << i;
            plainLeft += (scale * left[i]) * (scale * left[i]);
            plainRight += (scale * right[i]) * (scale * right[i]);
            magnitude += (scale * left[i]) * (scale * left[i]) + (scale * right[i]) * (scale * right[i]);
        }
        // The bound is relative to the energy of both ears together, and 1e-300 keeps it above
        // zero for length 0, where all sums are 0.
        EXPECT_NEAR(sumLeft, plainLeft, 1e-14 * magnitude + 1e-300) << length;
        EXPECT_NEAR(sumRight, plainRight, 1e-14 * magnitude + 1e-300) << length;

        // The last value is finite, but scaling brings it to 1e31, above the limit of 1e30 passed
        // to the call. It checks that the limit applies to the product and not only to non-finite
        // input.
        for (const double bad : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e31 / scale}) {
            for (const size_t at : {size_t{0}, size_t{5}, size_t{7}, left.size() / 2, left.size() - 1}) {
                // Short frames do not have every position. For length 0, size() - 1 wraps to the
                // largest size_t, which this test also skips.
                if (at >= left.size()) continue;
                for (const bool inLeft : {true, false}) {
                    // Fresh copies each time, because the previous call scaled its arrays and they
                    // held another bad value.
                    std::vector<double> l = left, r = right;
                    (inLeft ? l : r)[at] = bad;
                    ASSERT_TRUE(FusedScaleEnergyAndCheck(BandFilterPath::Avx2Fma, scale, l.data(), r.data(), length,
                                                      1e30, &sumLeft, &sumRight, &usable));
                    EXPECT_FALSE(usable) << length << " " << bad << " at " << at << (inLeft ? " left" : " right");
                }
            }
        }
    }
}

TEST(BandFilterPaths, CrossingListsLeaveZerosOut) {
    // Only a negative sample directly followed by a positive one counts: -1, 1 at index 1, -2, 3
    // at 7 and -1, 2 at 15. The zero between -1 and 1 prevents a crossing at 5, -0.0 before 4 is
    // not negative, and the NaN breaks the pair before index 13.
    const std::vector<double> signal = {-1, 1, 0, -1, 0, 1, -2, 3, 3, -0.0, 4, -1, NAN, 1, -1, 2};
    std::vector<int32_t> indices(signal.size() / 2 + 1, -1);
    const int32_t count = ListUpwardCrossings(signal.data(), static_cast<int32_t>(signal.size()), indices.data());
    indices.resize(static_cast<size_t>(count));
    EXPECT_EQ(indices, (std::vector<int32_t>{1, 7, 15}));

    // Every path's list equals the plain one, on signals full of exact and
    // signed zeros, for lengths around the vector widths.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 4);
    for (const BandFilterPath path : kBandFilterPaths) {
        if (!BandFilterPathAvailable(path)) continue;
        // Length 1 has no previous sample, so its list has to be empty; the upper end goes past
        // several full vectors with every possible remainder.
        for (int32_t length = 1; length < 40; ++length) {
            std::vector<double> x(static_cast<size_t>(length));
            // Two of the five values are zeros, one of each sign, so many sign changes have a zero
            // in between, and a path that went by the sign bit alone would list the wrong ones.
            for (double& v : x) v = std::array<double, 5>{-1.5, 2.0, 0.0, -0.0, 0.25}[static_cast<size_t>(pick(rng))];
            std::vector<int32_t> plain(x.size() / 2 + 1), fast(x.size() / 2 + 1);
            // The list is written at full capacity first and then cut to the returned count, so
            // the comparison covers both the count and the indices. The overload without a path is
            // the reference.
            plain.resize(static_cast<size_t>(ListUpwardCrossings(x.data(), length, plain.data())));
            fast.resize(static_cast<size_t>(ListUpwardCrossings(path, x.data(), length, fast.data())));
            ASSERT_EQ(fast, plain) << BandFilterPathName(path) << " length " << length;
        }
    }
}

}  // namespace
