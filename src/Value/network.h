// The plus mode's learned evaluation: a small network over the pattern cache's cell classes,
// whose first layer is kept as two accumulators that stone changes update incrementally. Its value
// is a correction added to the fitted evaluation's wherever that is not decided.
//
// Input, per empty cell of the window and per point of view p (a colour): the feature
//   f = class of p's stone there * 92 + class of the other colour's stone there   (0..8463)
// Accumulator of p: b0 + the sum of w0[f] over the empty cells (kNetHidden values).
// Forward pass, for the side to move s (all integers, exactly as the trainer's quantised pass):
//   x   = clamp(acc[s], 0, 1024) ++ clamp(acc[-s], 0, 1024)           (2 * kNetHidden, 1/1024)
//   y_j = clamp((b1_j + sum_i w1[j][i] * x_i) >> 10, 0, 64)            (kNetLayer1, 1/64)
//   v   = (b2 + sum_j w2[j] * y_j) >> 12                               (score units, floor)
// then clamped to +-kNetValueLimit: the network never claims a decided result.
#pragma once

#include <cstdint>

constexpr int kNetClasses = 92;
constexpr int kNetFeatures = kNetClasses * kNetClasses;
constexpr int kNetHidden = 32;
constexpr int kNetLayer1 = 32;
// A position sums some sixty cells' rows into an accumulator, so that its rows want finer steps
// than the hidden layer's.
constexpr int32_t kNetAccOne = 1024;  // 1.0 in the accumulators' units
constexpr int32_t kNetOne = 64;       // 1.0 in the hidden layer's units
constexpr int kNetHiddenShift = 10, kNetOutputShift = 12;
static_assert(kNetAccOne * kNetOne == int32_t{1} << (kNetHiddenShift + 6),
              "the hidden layer's shift takes x * w1 (1/1024 * 1/64) to its 1/64 steps");
constexpr int32_t kNetValueLimit = 10000;

constexpr int NetFeature(int ownClass, int otherClass) {
    return ownClass * kNetClasses + otherClass;
}

// Aligned so that every row of w0 is one cache line.
struct alignas(64) NetworkWeights {
    int16_t w0[kNetFeatures][kNetHidden];   // 1/1024
    int16_t b0[kNetHidden];                 // 1/1024
    int8_t w1[kNetLayer1][2 * kNetHidden];  // 1/64; inputs: the side to move's half first
    int32_t b1[kNetLayer1];                 // 1/65536
    int16_t w2[kNetLayer1];                 // 1/64 of a score unit
    int32_t b2;                             // 1/4096 of a score unit
};

// The weights in use (a generated source; see tools/train_network.py).
extern const NetworkWeights kNetworkWeights;

// One point of view's first layer.
struct Accumulator {
    int32_t v[kNetHidden];
};

// The forward pass from the two accumulators: the side to move's, then the other's.
int32_t NetworkValue(const Accumulator& toMove, const Accumulator& other);
