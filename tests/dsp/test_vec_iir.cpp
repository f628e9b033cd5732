// Vector primitives and biquad-cascade filter states: status order, results,
// the fast paths of VecMulConst, the recursion and the state's life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/filterbank_design.h"
#include "dsp/vec_iir.h"
#include "tests/test_signals.h"

namespace {

using test_signals::UniformNoise;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Fills every output before a call. It is exact in binary and no tested input yields it, so an
// equal value afterwards means nothing was written.
constexpr double kSentinel = -12345.5;

// Every vector primitive behind one signature: (source, destination/in-out, length, result).
struct VectorOp {
    std::string name;
    // The three flags say which pointers the primitive really takes, so that the null tests pass a
    // null only where it must be noticed.
    bool usesSource;
    bool usesDestination;
    bool usesResult;
    // The wrappers ignore the arguments their primitive has no use for. The factor 3 for MulConst
    // is neither 0 nor 1, so a stray write would change the sentinel.
    std::function<VecStatus(const double*, double*, int32_t, double*)> call;
};

std::vector<VectorOp> AllVectorOps() {
    return {
        {"MulConst", false, true, false, [](const double*, double* d, int32_t n, double*) { return VecMulConst(3.0, d, n); }},
        {"Sum", true, false, true, [](const double* s, double*, int32_t n, double* r) { return VecSum(s, n, r); }},
        {"Abs", true, true, false, [](const double* s, double* d, int32_t n, double*) { return VecAbs(s, d, n); }},
        {"Square", true, true, false, [](const double* s, double* d, int32_t n, double*) { return VecSquare(s, d, n); }},
        {"Mean", true, false, true, [](const double* s, double*, int32_t n, double* r) { return VecMean(s, n, r); }},
        {"Max", true, false, true, [](const double* s, double*, int32_t n, double* r) { return VecMax(s, n, r); }},
        {"AddInPlace", true, true, false, [](const double* s, double* d, int32_t n, double*) { return VecAddInPlace(s, d, n); }},
        {"FlipInPlace", false, true, false, [](const double*, double* d, int32_t n, double*) { return VecFlipInPlace(d, n); }},
    };
}

TEST(VectorPrimitives, BadLengthsAndNullPointersTouchNothing) {
    const double source[3] = {-1.0, 2.0, -3.0};
    for (const VectorOp& op : AllVectorOps()) {
        SCOPED_TRACE(op.name);
        // The smallest int32_t is included because it has no positive counterpart, so code that
        // negates or counts down from a length would go wrong there.
        for (int32_t length : {0, -1, std::numeric_limits<int32_t>::min()}) {
            double destination[3] = {kSentinel, kSentinel, kSentinel};
            double result = kSentinel;
            EXPECT_EQ(op.call(source, destination, length, &result), VecSizeError) << length;
            for (double d : destination) EXPECT_EQ(d, kSentinel);
            EXPECT_EQ(result, kSentinel);
        }
        // A null pointer is reported before a bad length.
        double destination[3] = {kSentinel, kSentinel, kSentinel};
        double result = kSentinel;
        // Null source and length 0 together: two errors at once, and the pointer must win. The two
        // calls below use a good length.
        if (op.usesSource) { EXPECT_EQ(op.call(nullptr, destination, 0, &result), VecNullPointer); }
        if (op.usesDestination) { EXPECT_EQ(op.call(source, nullptr, 3, &result), VecNullPointer); }
        if (op.usesResult) { EXPECT_EQ(op.call(source, destination, 3, nullptr), VecNullPointer); }
        for (double d : destination) EXPECT_EQ(d, kSentinel);
        EXPECT_EQ(result, kSentinel);
    }
}

TEST(VectorPrimitives, MulConstFastPaths) {
    struct Case {
        double value;
        std::vector<double> expected;  // NaN expected means NaN
    };
    // Values on which a plain multiplication and the shortcuts differ: infinity times 0 is NaN,
    // and -2.5 times 0 is -0.0.
    const std::vector<double> input = {kNaN, kInf, -kInf, -2.5, -0.0, 4.0};
    const std::vector<Case> cases = {
        {1.0, {kNaN, kInf, -kInf, -2.5, -0.0, 4.0}},  // untouched
        {0.0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},         // +0.0 even for NaN and infinities
        {-0.0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {-2.0, {kNaN, -kInf, kInf, 5.0, 0.0, -8.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh copy for each factor, since the product overwrites its input.
        std::vector<double> v = input;
        ASSERT_EQ(VecMulConst(c.value, v.data(), static_cast<int32_t>(v.size())), VecOk);
        for (size_t i = 0; i < v.size(); ++i) {
            // NaN is unequal to itself, so EXPECT_EQ could never pass for it.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(v[i])) << i;
            } else {
                EXPECT_EQ(v[i], c.expected[i]) << i;
                // Since -0.0 == 0.0, this also covers the factor -0.0. EXPECT_EQ cannot tell the
                // two zeros apart either, hence the sign bit: it shows that a zero factor fills
                // with +0.0 and that a factor of 1 leaves -0.0 as it was.
                if (c.value == 0.0 || c.value == 1.0) {
                    EXPECT_EQ(std::signbit(v[i]), std::signbit(c.expected[i])) << i;
                }
            }
        }
    }
}

TEST(VectorPrimitives, Reductions) {
    struct Case {
        std::vector<double> values;
        double sum, mean, max;
        // Needed because a maximum of -0.0 compares equal to 0.0. It is only looked at when the
        // maximum is zero.
        bool maxIsNegativeZero = false;
    };
    const std::vector<Case> cases = {
        {{3.0, 5.0, 5.0, -1.0}, 12.0, 3.0, 5.0},
        {{1.0, 2.0, 3.0, 4.0, 5.0}, 15.0, 3.0, 5.0},
        {{-7.0}, -7.0, -7.0, -7.0},
        {{-4.0, -2.0, -3.0}, -9.0, -3.0, -2.0},
        // Only a strictly greater element replaces the first one.
        {{-0.0, 0.0}, 0.0, 0.0, -0.0, true},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.values.size());
        double sum = kSentinel, mean = kSentinel, max = kSentinel;
        ASSERT_EQ(VecSum(c.values.data(), n, &sum), VecOk);
        ASSERT_EQ(VecMean(c.values.data(), n, &mean), VecOk);
        ASSERT_EQ(VecMax(c.values.data(), n, &max), VecOk);
        // Exact comparison is right here, as the sums and means are small whole numbers: 12 / 4 =
        // 3 and -9 / 3 = -3.
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(mean, c.mean);
        EXPECT_EQ(max, c.max);
        if (max == 0.0) {
            EXPECT_EQ(std::signbit(max), c.maxIsNegativeZero);
        }
    }
    // A NaN never replaces, and a NaN first element stays.
    const double withNaN[] = {1.0, kNaN, 0.5};
    const double nanFirst[] = {kNaN, 9.0};
    double max = 0.0;
    ASSERT_EQ(VecMax(withNaN, 3, &max), VecOk);
    EXPECT_EQ(max, 1.0);
    ASSERT_EQ(VecMax(nanFirst, 2, &max), VecOk);
    EXPECT_TRUE(std::isnan(max));
}

TEST(VectorPrimitives, ElementWise) {
    const double source[] = {-1.5, 0.0, 2.0, -0.0};
    double destination[] = {10.0, 20.0, 30.0, 40.0};
    // Runs first because it alone reads the destination: 10 - 1.5 = 8.5 and 30 + 2 = 32. The two
    // calls after it overwrite whatever they find.
    ASSERT_EQ(VecAddInPlace(source, destination, 4), VecOk);
    EXPECT_EQ(std::vector<double>(destination, destination + 4), (std::vector<double>{8.5, 20.0, 32.0, 40.0}));
    ASSERT_EQ(VecAbs(source, destination, 4), VecOk);
    EXPECT_EQ(std::vector<double>(destination, destination + 4), (std::vector<double>{1.5, 0.0, 2.0, 0.0}));
    // The vector comparison takes -0.0 for 0.0, so the sign of the last element is checked on its
    // own.
    EXPECT_FALSE(std::signbit(destination[3]));
    ASSERT_EQ(VecSquare(source, destination, 4), VecOk);
    EXPECT_EQ(std::vector<double>(destination, destination + 4), (std::vector<double>{2.25, 0.0, 4.0, 0.0}));
}

TEST(VectorPrimitives, FlipInPlace) {
    // Odd lengths keep their middle element in place, even lengths swap every one, and a single
    // element stays as it is.
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases = {
        {{1, 2, 3}, {3, 2, 1}},
        {{1, 2}, {2, 1}},
        {{7}, {7}},
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
    };
    // Binds to a copy of each pair. By reference the vector would be const, and it could not be
    // flipped in place.
    for (auto [v, expected] : cases) {
        ASSERT_EQ(VecFlipInPlace(v.data(), static_cast<int32_t>(v.size())), VecOk);
        EXPECT_EQ(v, expected);
    }
}

// --- Filter states ---

struct StateDeleter {
    // unique_ptr does not call its deleter for a null pointer, so a state that was never created
    // does not reach IirFree.
    void operator()(IirState* s) const { IirFree(s); }
};
using StatePtr = std::unique_ptr<IirState, StateDeleter>;

// Six taps make a section, in the order b0, b1, b2, a0, a1, a2, and the section count follows from
// the length. A null delay line starts the filter from zero.
StatePtr MakeState(const std::vector<double>& taps, const double* delayLine = nullptr) {
    // Starts as null because a failed create leaves the output alone; the caller then gets an
    // empty pointer and not a wild one.
    IirState* s = nullptr;
    EXPECT_EQ(IirCreateBiquad(&s, taps.data(), static_cast<int32_t>(taps.size() / 6), delayLine), VecOk);
    return StatePtr(s);
}

// Moves the state on, so a second call continues the signal of the first. The signal must not be
// empty, since a length of 0 is an error for IirFilter.
std::vector<double> Filter(IirState* state, std::vector<double> signal) {
    std::vector<double> out(signal.size(), kSentinel);
    EXPECT_EQ(IirFilter(signal.data(), out.data(), static_cast<int32_t>(signal.size()), state), VecOk);
    return out;
}

TEST(IirFilter, OneSectionRecursions) {
    struct Case {
        const char* name;
        std::vector<double> taps;
        double feedback;  // y[n] = x[n] + feedback * y[n-1]
    };
    // With b1, b2 and a2 at zero a section gives y[n] = (b0 * x[n] - a1 * y[n-1]) / a0. The leaky
    // sum {2, 0, 0, 2, -1, 0} thus keeps half of the last output, and its first values are 1, 2.5,
    // 0.25 and 0.625.
    const std::vector<Case> cases = {
        {"pass-through", {1, 0, 0, 1, 0, 0}, 0.0},
        {"running sum", {2, 0, 0, 2, -2, 0}, 1.0},
        {"leaky sum", {2, 0, 0, 2, -1, 0}, 0.5},
    };
    const std::vector<double> x = {1.0, 2.0, -1.0, 0.5, 0.0, 0.0, 3.0, -4.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> expected(x.size());
        double previous = 0.0;  // a null delay line starts at zero
        // The factors 0, 0.5 and 1 are exact in binary, as are all the values they produce here,
        // so the results can be compared without a tolerance.
        for (size_t n = 0; n < x.size(); ++n) previous = expected[n] = x[n] + c.feedback * previous;

        StatePtr state = MakeState(c.taps);
        EXPECT_EQ(Filter(state.get(), x), expected);

        // A second state, because the first now holds the end of the signal in its delay line.
        StatePtr inPlaceState = MakeState(c.taps);
        std::vector<double> v = x;
        ASSERT_EQ(IirFilterInPlace(v.data(), static_cast<int32_t>(v.size()), inPlaceState.get()), VecOk);
        EXPECT_EQ(v, expected);
    }
}

TEST(IirFilter, PiecesGiveTheWholeSignal) {
    double taps[kBandFilterTaps];
    // A real band filter with several sections, so the delay line of every section has to survive
    // the cut, not just that of one.
    DesignGammatoneTaps(440.0, 44100, taps);
    const std::vector<double> tapVector(taps, taps + kBandFilterTaps);
    const std::vector<double> signal = UniformNoise(3001, 7);

    StatePtr whole = MakeState(tapVector);
    const std::vector<double> expected = Filter(whole.get(), signal);

    // The extremes make a piece of one sample, first at the start (1 and 3000) and then at the end
    // (3000 and 1).
    for (size_t split : {size_t{1}, size_t{1000}, size_t{3000}}) {
        SCOPED_TRACE(split);
        StatePtr pieces = MakeState(tapVector);
        // Iterators move by signed distances, hence the casts.
        std::vector<double> first(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(split));
        std::vector<double> second(signal.begin() + static_cast<std::ptrdiff_t>(split), signal.end());
        std::vector<double> out = Filter(pieces.get(), first);
        // The second piece in place, to check both forms share the delay line.
        ASSERT_EQ(IirFilterInPlace(second.data(), static_cast<int32_t>(second.size()), pieces.get()), VecOk);
        out.insert(out.end(), second.begin(), second.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(IirFilter, DelayLineLoadAndReset) {
    const std::vector<double> passThrough = {1, 0, 0, 1, 0, 0};
    // Each output adds s0 and then s1 moves up into s0. A pass-through section therefore gives 1 +
    // 5 = 6, then 2 + 7 = 9, and after that the plain input.
    const double delay[2] = {5.0, 7.0};  // s0, s1
    const std::vector<double> x = {1.0, 2.0, 3.0, 4.0};

    StatePtr created = MakeState(passThrough, delay);
    EXPECT_EQ(Filter(created.get(), x), (std::vector<double>{6.0, 9.0, 3.0, 4.0}));

    StatePtr loaded = MakeState(passThrough);
    // Loading after creation must act just like passing the delay line to the create call.
    ASSERT_EQ(IirSetDelayLine(loaded.get(), delay), VecOk);
    EXPECT_EQ(Filter(loaded.get(), x), (std::vector<double>{6.0, 9.0, 3.0, 4.0}));

    // Ringing of a running sum stops once the delay line is zeroed.
    StatePtr sum = MakeState({1, 0, 0, 1, -1, 0});
    Filter(sum.get(), {1.0});
    // A null delay line is a valid argument here and means zeros. Without this call the sum would
    // go on giving 1, 1.
    ASSERT_EQ(IirSetDelayLine(sum.get(), nullptr), VecOk);
    EXPECT_EQ(Filter(sum.get(), {0.0, 0.0}), (std::vector<double>{0.0, 0.0}));
}

TEST(IirFilter, SetTapsKeepsTheDelayLine) {
    StatePtr sum = MakeState({1, 0, 0, 1, -1, 0});
    Filter(sum.get(), {1.0});  // s0 now holds 1
    const std::vector<double> leaky = {2, 0, 0, 2, -1, 0};
    // Replaces the coefficients only. Had it cleared the delay line as well, the silent input
    // below would give zeros.
    ASSERT_EQ(IirSetTaps(leaky.data(), sum.get()), VecOk);
    // The kept s0 comes out first, then decays by the new factor.
    EXPECT_EQ(Filter(sum.get(), {0.0, 0.0, 0.0}), (std::vector<double>{1.0, 0.5, 0.25}));
}

TEST(IirFilter, SetTapsStopsAtTheFirstBadSection) {
    // Three sections, each a gain of 1; new gains 2, (bad), 5.
    const std::vector<double> unity = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    struct Case {
        const char* name;
        // The taps of the middle section, placed between two good ones.
        std::vector<double> second;
    };
    const std::vector<Case> cases = {
        {"a0 zero", {3, 0, 0, 0, 0, 0}},
        {"b0 zero", {0, 1, 0, 1, 0, 0}},
        {"both zero", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatePtr state = MakeState(unity);
        // The gains multiply through the cascade: all new taps rejected would give 1, only the
        // first taken gives 2, and the first and third taken would give 10.
        std::vector<double> taps = {4, 0, 0, 2, 0, 0};  // 2 after normalisation
        taps.insert(taps.end(), c.second.begin(), c.second.end());
        taps.insert(taps.end(), {5, 0, 0, 1, 0, 0});
        // A zero b0 is refused with the same status as a zero a0. Nothing is rolled back, so after
        // this error the cascade is a mix of new and old sections.
        EXPECT_EQ(IirSetTaps(taps.data(), state.get()), VecDivByZero);
        // First section replaced, second and third still unity.
        EXPECT_EQ(Filter(state.get(), {1.0, 0.0}), (std::vector<double>{2.0, 0.0}));
    }
}

TEST(IirFilter, CreateFailures) {
    const std::vector<double> good = {1, 0, 0, 1, 0, 0};
    // Never dereferenced, only compared: if the pointer still has this value, the failed create
    // did not write to it.
    IirState* sentinel = reinterpret_cast<IirState*>(static_cast<uintptr_t>(0x1234));
    struct Case {
        const char* name;
        bool nullOut;
        // A vector holds no null pointer that could be told from an empty one, so the call below
        // turns an empty one into null.
        std::vector<double> taps;  // empty: null taps
        int32_t sections;
        VecStatus expected;
    };
    // The order of the checks is pinned too: null taps with a count of 0 report the pointer. A bad
    // second section fails the whole create, unlike IirSetTaps, which keeps the sections before
    // it.
    const std::vector<Case> cases = {
        {"null taps", false, {}, 1, VecNullPointer},
        {"null output", true, good, 1, VecNullPointer},
        {"null taps before bad count", false, {}, 0, VecNullPointer},
        {"zero sections", false, good, 0, VecOrderError},
        {"negative sections", false, good, -3, VecOrderError},
        {"a0 zero", false, {1, 0, 0, 0, 0, 0}, 1, VecDivByZero},
        {"b0 zero in second section", false, {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 2, VecDivByZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IirState* out = sentinel;
        EXPECT_EQ(IirCreateBiquad(c.nullOut ? nullptr : &out, c.taps.empty() ? nullptr : c.taps.data(), c.sections,
                                  nullptr),
                  c.expected);
        EXPECT_EQ(out, sentinel);  // nothing handed out
    }
}

TEST(IirFilter, StatusOrderAndForeignObjects) {
    StatePtr state = MakeState({2, 0, 0, 2, -1, 0});
    // The output is 1 and half of it stays behind, so the delay line holds 0.5. The last check of
    // this test looks for that value.
    Filter(state.get(), {1.0});  // delay line now non-zero
    double buffer[2] = {kSentinel, kSentinel};
    const double taps[6] = {1, 0, 0, 1, 0, 0};

    EXPECT_EQ(IirFilter(nullptr, buffer, 2, state.get()), VecNullPointer);
    EXPECT_EQ(IirFilter(buffer, nullptr, 2, state.get()), VecNullPointer);
    EXPECT_EQ(IirFilter(buffer, buffer, 2, nullptr), VecNullPointer);
    EXPECT_EQ(IirFilterInPlace(nullptr, 2, state.get()), VecNullPointer);
    // Null state and length 0 together: the null pointer is reported first.
    EXPECT_EQ(IirFilterInPlace(buffer, 0, nullptr), VecNullPointer);
    EXPECT_EQ(IirSetTaps(nullptr, state.get()), VecNullPointer);
    EXPECT_EQ(IirSetTaps(taps, nullptr), VecNullPointer);
    // Only the state counts here, since a null second argument is allowed and asks for zeros.
    EXPECT_EQ(IirSetDelayLine(nullptr, nullptr), VecNullPointer);
    EXPECT_EQ(IirFree(nullptr), VecNullPointer);
    for (int32_t length : {0, -5}) {
        const double source[1] = {1.0};
        // The source is readable and the state is valid, so the length is the only possible cause
        // of the error.
        EXPECT_EQ(IirFilter(source, buffer, length, state.get()), VecSizeError);
        EXPECT_EQ(IirFilterInPlace(buffer, length, state.get()), VecSizeError);
    }
    EXPECT_EQ(buffer[0], kSentinel);
    EXPECT_EQ(buffer[1], kSentinel);

    // Something that is not a filter state: a length check still comes first.
    struct Foreign {
        // The object must be large enough to be read as the start of a state, and its first word
        // must not pass for that of a real one.
        uint32_t word = 0x600DF00D;
        int32_t count = 1;
        // All zero at first, so the check at the end shows whether a refused call wrote into the
        // object.
        double values[16] = {};
    } foreign;
    IirState* fake = reinterpret_cast<IirState*>(&foreign);
    // Pins the middle of the order: null pointers first, then the length, then whether the object
    // is a filter state.
    EXPECT_EQ(IirFilter(buffer, buffer, 0, fake), VecSizeError);
    EXPECT_EQ(IirFilter(buffer, buffer, 2, fake), VecContextMismatch);
    EXPECT_EQ(IirFilterInPlace(buffer, 2, fake), VecContextMismatch);
    EXPECT_EQ(IirSetTaps(taps, fake), VecContextMismatch);
    EXPECT_EQ(IirSetDelayLine(fake, nullptr), VecContextMismatch);
    // The object lives on the stack, so IirFree has to recognise it as foreign before it releases
    // anything.
    EXPECT_EQ(IirFree(fake), VecContextMismatch);
    EXPECT_EQ(buffer[0], kSentinel);
    for (double v : foreign.values) EXPECT_EQ(v, 0.0);

    // None of the failed calls touched the real state's delay line (0.5 left).
    EXPECT_EQ(Filter(state.get(), {0.0}), (std::vector<double>{0.5}));
}

}  // namespace
