// The plus mode's learned evaluation: a small network over the pattern cache's cell classes,
// whose first layer is kept as two accumulators that stone changes update incrementally. Its value
// is a correction added to the fitted evaluation's wherever that is not decided.
//
// Input, per empty cell of the window and per point of view p (a colour): the class feature
//   f = class of p's stone there * 92 + class of the other colour's stone there   (0..8463)
// and, on each of the cell's four lines, the line feature
//   f = 8464 + line of p's stone there * 42 + line of the other colour's stone     (8464..10227)
// where a line is the pattern class * 3 + the four count of its table byte (0..41): the class
// keeps only a cell's two best lines, and says nothing of how the colours share a line. A line
// with no more than a one for either colour is the board's background (hundreds of them, while
// the other features count tens): its rows are zero, and the data leaves it out. So are the rows
// of a cell where neither colour makes more than a one on any line (classes 1 to 6 both): those
// cells are most of an empty board, and their count would tell a 20x20 board from the 15x15
// boards the network learns on.
// Accumulator of p: b0 + the sum of w0[f] over the empty cells' features (kNetHidden values).
// Forward pass, for the side to move s (all integers, exactly as the trainer's quantised pass):
//   x   = clamp(acc[s], 0, 1024) ++ clamp(acc[-s], 0, 1024)           (2 * kNetHidden, 1/1024)
//   y_j = clamp((b1_j + sum_i w1[j][i] * x_i) >> 10, 0, 64)            (kNetLayer1, 1/64)
//   v   = (b2 + sum_j w2[j] * y_j) >> 12                               (score units, floor)
// then clamped to +-kNetValueLimit: the network never claims a decided result.
#pragma once

#include <cstdint>

#include "Value/line_pattern.h"

constexpr int kNetClasses = 92;
constexpr int kNetClassFeatures = kNetClasses * kNetClasses;
constexpr int kNetLines =
    (kOverline + 1) * 3;  // pattern classes kDead..kOverline, four counts 0..2
constexpr int kNetLineFeatures = kNetLines * kNetLines;
constexpr int kNetFeatures = kNetClassFeatures + kNetLineFeatures;
static_assert(kNetFeatures <= 65536, "the data tool writes features as 16 bits");
constexpr int kNetHidden = 32;
constexpr int kNetLayer1 = 32;
// A position sums hundreds of rows into an accumulator, so that its rows want finer steps
// than the hidden layer's.
constexpr int32_t kNetAccOne = 1024;  // 1.0 in the accumulators' units
constexpr int32_t kNetOne = 64;       // 1.0 in the hidden layer's units
constexpr int kNetHiddenShift = 10, kNetOutputShift = 12;
static_assert(kNetAccOne * kNetOne == int32_t{1} << (kNetHiddenShift + 6),
              "the hidden layer's shift takes x * w1 (1/1024 * 1/64) to its 1/64 steps");
constexpr int32_t kNetValueLimit = 10000;
// Every weight of w0 lies within +-kNetRowLimit, so that two rows added and two taken away fit in
// 16 bits: the pattern cache forms a cell's change in 16 bits, then widens it into the
// accumulators.
constexpr int32_t kNetRowLimit = 8191;
static_assert(4 * kNetRowLimit <= INT16_MAX);

constexpr int NetFeature(int ownClass, int otherClass) {
    return ownClass * kNetClasses + otherClass;
}

// A line pattern table byte as 0..41.
constexpr int NetLine(uint8_t tableByte) {
    return (tableByte >> kByteClassShift) * 3 + (tableByte & kByteCountMask);
}
static_assert(
    [] {
        for (uint8_t b : LinePatternTable)
            if (NetLine(b) >= kNetLines || (b & kByteCountMask) > 2) return false;
        return true;
    }(),
    "every table byte has a line feature");

constexpr int NetLineFeature(uint8_t ownByte, uint8_t otherByte) {
    return kNetClassFeatures + NetLine(ownByte) * kNetLines + NetLine(otherByte);
}

// Whether a line feature has a row of its own: either colour makes more than a one there.
constexpr bool NetLineCounted(uint8_t ownByte, uint8_t otherByte) {
    return (ownByte >> kByteClassShift) > kOpenOne || (otherByte >> kByteClassShift) > kOpenOne;
}

// Whether a class feature has a row of its own: either colour makes more than a one on one of
// the cell's lines (a class beyond 6; 0 is a renju foul).
constexpr bool NetClassCounted(int ownClass, int otherClass) {
    const auto background = [](int c) { return c >= 1 && c <= 6; };
    return !background(ownClass) || !background(otherClass);
}

// The same cell's (line's) feature seen by the other colour: own and other swapped.
constexpr int NetOtherView(int feature) {
    const int line = feature - kNetClassFeatures;
    return line < 0 ? NetFeature(feature % kNetClasses, feature / kNetClasses)
                    : kNetClassFeatures + (line % kNetLines) * kNetLines + line / kNetLines;
}
static_assert(NetOtherView(NetFeature(3, 70)) == NetFeature(70, 3) &&
              NetOtherView(NetLineFeature(0x91, 0x20)) == NetLineFeature(0x20, 0x91));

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
