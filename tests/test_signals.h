// Deterministic signals for the tests: uniform noise from the standard
// engine, white noise from a xorshift sequence, and the steps of the two
// small generators that some tests shape into signals of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_signals {

// xorshift32 (13, 17, 5).
inline uint32_t NextXorShift(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The linear congruential step of Numerical Recipes.
inline uint32_t NextLcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// `length` values uniform in [-1, 1) from std::mt19937(seed).
inline std::vector<double> UniformNoise(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(length);
    for (double& x : v) x = uniform(generator);
    return v;
}

// White noise of peak `amplitude` from the xorshift sequence of `seed`.
inline std::vector<double> XorShiftNoise(size_t length, double amplitude, uint32_t seed) {
    std::vector<double> samples(length);
    uint32_t state = seed;
    for (double& s : samples) s = amplitude * (static_cast<double>(NextXorShift(state)) / 4294967296.0 * 2.0 - 1.0);
    return samples;
}

}  // namespace test_signals
