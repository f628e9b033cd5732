// Double-precision vector primitives and the biquad-cascade filter state.
// Any thread; a filter state is used by one thread at a time. Nothing here
// allocates except IirCreateBiquad, and nothing takes a lock.
#include "dsp/vec_iir.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/biquad_cascade.h"

// The header sits at the start of the one block; the normalised taps
// (5 per section) and then the delay line (2 per section) follow it.
struct IirState {
    uint32_t kindTag;
    int32_t sectionCount;
};

namespace {

constexpr uint32_t kBiquadCascadeTag = 0x42514341u;  // "ACQB"
constexpr int32_t kStoredTapsPerSection = BiquadCascade::kStoredTaps;  // b0, b1, b2, a1, a2 over a0

// Header rounded up so that the doubles after it are aligned on every target.
constexpr size_t kHeaderBytes = (sizeof(IirState) + 15u) & ~static_cast<size_t>(15u);

double* StoredTaps(IirState* state) {
    return reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(state) + kHeaderBytes);
}

double* DelayLine(IirState* state) {
    return StoredTaps(state) + static_cast<size_t>(state->sectionCount) * kStoredTapsPerSection;
}

// Reads the first word bytewise, so that any object handed in (not only one
// of ours) can be told apart without pretending it is a state.
bool IsBiquadCascade(const IirState* state) {
    uint32_t tag = 0;
    std::memcpy(&tag, state, sizeof(tag));
    return tag == kBiquadCascadeTag;
}

// Normalises the sections in order; stops at the first section whose a0 or
// b0 is zero, leaving it and the later sections as they were.
VecStatus NormaliseTaps(const double* taps, IirState* state) {
    return NormaliseBiquadSections(taps, state->sectionCount, StoredTaps(state)) ? VecOk : VecDivByZero;
}

void LoadDelayLine(IirState* state, const double* delayLine) {
    const size_t count = static_cast<size_t>(state->sectionCount) * kIirDelaysPerSection;
    double* delays = DelayLine(state);
    if (delayLine == nullptr) {
        for (size_t i = 0; i < count; ++i) delays[i] = 0.0;
    } else {
        std::memcpy(delays, delayLine, count * sizeof(double));
    }
}

void RunCascade(const double* source, double* destination, int32_t length, IirState* state) {
    RunBiquadSections(StoredTaps(state), DelayLine(state), state->sectionCount, source, destination, length);
}

}  // namespace

VecStatus VecMulConst(double value, double* vector, int32_t length) {
    if (vector == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    if (value == 1.0) return VecOk;  // untouched, NaN and infinities included
    if (value == 0.0) {              // either sign: +0.0 everywhere
        for (int32_t i = 0; i < length; ++i) vector[i] = 0.0;
        return VecOk;
    }
    for (int32_t i = 0; i < length; ++i) vector[i] = value * vector[i];
    return VecOk;
}

VecStatus VecSum(const double* source, int32_t length, double* result) {
    if (source == nullptr || result == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    double sum = 0.0;
    for (int32_t i = 0; i < length; ++i) sum += source[i];
    *result = sum;
    return VecOk;
}

VecStatus VecAbs(const double* source, double* destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    for (int32_t i = 0; i < length; ++i) destination[i] = std::fabs(source[i]);
    return VecOk;
}

VecStatus VecSquare(const double* source, double* destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    for (int32_t i = 0; i < length; ++i) destination[i] = source[i] * source[i];
    return VecOk;
}

VecStatus VecMean(const double* source, int32_t length, double* result) {
    if (source == nullptr || result == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    double sum = 0.0;
    for (int32_t i = 0; i < length; ++i) sum += source[i];
    *result = sum / static_cast<double>(length);
    return VecOk;
}

VecStatus VecMax(const double* source, int32_t length, double* result) {
    if (source == nullptr || result == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    double largest = source[0];
    for (int32_t i = 1; i < length; ++i) {
        if (source[i] > largest) largest = source[i];
    }
    *result = largest;
    return VecOk;
}

VecStatus VecAddInPlace(const double* source, double* destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    for (int32_t i = 0; i < length; ++i) destination[i] = source[i] + destination[i];
    return VecOk;
}

VecStatus VecFlipInPlace(double* vector, int32_t length) {
    if (vector == nullptr) return VecNullPointer;
    if (length <= 0) return VecSizeError;
    for (int32_t i = 0; i < length / 2; ++i) {
        const double kept = vector[i];
        vector[i] = vector[length - 1 - i];
        vector[length - 1 - i] = kept;
    }
    return VecOk;
}

VecStatus IirCreateBiquad(IirState** state, const double* taps, int32_t sectionCount, const double* delayLine) {
    if (taps == nullptr || state == nullptr) return VecNullPointer;
    if (sectionCount <= 0) return VecOrderError;

    constexpr size_t kBytesPerSection = (kStoredTapsPerSection + kIirDelaysPerSection) * sizeof(double);
    if (static_cast<size_t>(sectionCount) > (SIZE_MAX - kHeaderBytes) / kBytesPerSection) return VecNoMemory;
    const size_t bytes = kHeaderBytes + static_cast<size_t>(sectionCount) * kBytesPerSection;
    void* block = std::malloc(bytes);
    if (block == nullptr) return VecNoMemory;

    IirState* made = new (block) IirState{kBiquadCascadeTag, sectionCount};
    double* stored = StoredTaps(made);
    for (size_t i = 0; i < static_cast<size_t>(sectionCount) * kStoredTapsPerSection; ++i) stored[i] = 0.0;
    LoadDelayLine(made, delayLine);

    if (NormaliseTaps(taps, made) != VecOk) {
        made->kindTag = 0;
        std::free(block);
        return VecDivByZero;
    }
    *state = made;
    return VecOk;
}

VecStatus IirSetTaps(const double* taps, IirState* state) {
    if (taps == nullptr || state == nullptr) return VecNullPointer;
    if (!IsBiquadCascade(state)) return VecContextMismatch;
    return NormaliseTaps(taps, state);
}

VecStatus IirSetDelayLine(IirState* state, const double* delayLine) {
    if (state == nullptr) return VecNullPointer;
    if (!IsBiquadCascade(state)) return VecContextMismatch;
    LoadDelayLine(state, delayLine);
    return VecOk;
}

VecStatus IirFilter(const double* source, double* destination, int32_t length, IirState* state) {
    if (state == nullptr || source == nullptr || destination == nullptr) return VecNullPointer;
    if (length < 1) return VecSizeError;
    if (!IsBiquadCascade(state)) return VecContextMismatch;
    RunCascade(source, destination, length, state);
    return VecOk;
}

VecStatus IirFilterInPlace(double* vector, int32_t length, IirState* state) {
    if (state == nullptr || vector == nullptr) return VecNullPointer;
    if (length < 1) return VecSizeError;
    if (!IsBiquadCascade(state)) return VecContextMismatch;
    RunCascade(vector, vector, length, state);
    return VecOk;
}

VecStatus IirFree(IirState* state) {
    if (state == nullptr) return VecNullPointer;
    if (!IsBiquadCascade(state)) return VecContextMismatch;
    state->kindTag = 0;  // a stale pointer no longer passes the tag check
    std::free(state);
    return VecOk;
}
