// Five points of a four and defence points of an open three, on one framed line.
#pragma once

#include <cstdint>

// Point code (32 bits), line positions one byte each:
//   0                                   nothing found
//   0x100     | q                       one point q
//   0x10000   | q2 << 8 | q1            two points
//   0x1000000 | q3 << 16 | q2 << 8 | q1 three points
// Tell the forms apart by magnitude; a consumer that needs one point takes the low byte.
constexpr int32_t kOnePoint = 0x100, kTwoPoints = 0x10000, kThreePoints = 0x1000000;
constexpr int kPointBits = 8;
constexpr int32_t kPointMask = 0xFF;
constexpr int32_t OnePoint(int q) {
    return kOnePoint | q;
}
constexpr int32_t TwoPoints(int q1, int q2) {
    return kTwoPoints | q2 << kPointBits | q1;
}
constexpr int32_t ThreePoints(int q1, int q2, int q3) {
    return kThreePoints | q3 << (2 * kPointBits) | q2 << kPointBits | q1;
}
constexpr int PointCount(int32_t code) {
    return code <= 0 ? 0 : code < kTwoPoints ? 1 : code < kThreePoints ? 2 : 3;
}
constexpr int PointAt(int32_t code, int i) {
    return code >> (i * kPointBits) & kPointMask;
}
static_assert(ThreePoints(19, 19, 19) < (1 << 25));

// Empty cells where the stone at position p (of a line of windowSize cells) completes a five
// that contains it: one or two points, or 0. 0 when the cell at p is empty.
int32_t LineFivePoints(const int32_t* framedLine, int p);
// Defence points of an open three containing the stone at p: two or three points, or 0.
int32_t LineThreeDefences(const int32_t* framedLine, int p);
