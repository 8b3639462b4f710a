// Line patterns: what a stone makes on one line, as a pattern class and a four count.
// The table is generated at compile time from the recursive rule below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Value/board.h"

enum PatternClass : int32_t {
    kDead = 0,          // no five can ever be made through the stone on this line
    kBlockedOne = 1,    // room for exactly one five
    kOpenOne = 2,       // room for two or more fives
    kBlockedTwo = 3,    // XX closed on one side; X...X
    kWideTwo = 4,       // X..X
    kSplitTwo = 5,      // X.X
    kOpenTwo = 6,       // XX
    kBlockedThree = 7,  // XXX closed on one side; X.X.X
    kSplitThree = 8,    // X.XX
    kOpenThree = 9,     // XXX that makes a straight four at either end
    kFour = 10,         // one five point, or two not five cells apart
    kOpenFour = 11,     // two five points exactly five cells apart
    kFive = 12,
    kOverline = 13,  // exact rule set only
};

// Line pattern code (32 bits):
//   bits  0..3   four count: 0 for a dead line, 2 for two separate five points, else 1
//   bits 16..19  pattern class
//   all other bits zero
constexpr int kCodeClassShift = 16;
constexpr int32_t kCodeFieldMask = 0xF;
constexpr int32_t PatternClassOf(int32_t code) {
    return (code >> kCodeClassShift) & kCodeFieldMask;
}
constexpr int32_t FourCountOf(int32_t code) {
    return code & kCodeFieldMask;
}

// Table byte (8 bits): bits 4..7 pattern class, bits 0..3 four count.
constexpr int kByteClassShift = 4;
constexpr int32_t kByteCountMask = 0x0F;
constexpr int32_t CodeOfByte(uint8_t b) {
    return ((int32_t{b} >> kByteClassShift) << kCodeClassShift) | (int32_t{b} & kByteCountMask);
}
constexpr uint8_t MakeByte(int cls, int count) {
    return static_cast<uint8_t>((cls << kByteClassShift) | count);
}

// A stretch is the run of own-or-empty cells around the stone: left cells -L..-1, right
// cells 1..R (L, R = 0..5; a side with fewer than 5 is closed by a foreign cell). Its mask
// holds one bit per cell other than the stone, leftmost cell most significant, 1 = own stone.
// Each rule set has 36 sub-tables, (L, R) with L major; sub-table (L, R) has 2^(L+R) entries
// and starts at 2^L * (2^R + 62) - 63.
constexpr int kRuleSetSize = 3969;
constexpr int kFreeRules = 0;   // five or more wins
constexpr int kExactRules = 1;  // exactly five wins, six or more is an overline
constexpr int StretchIndex(int left, int right, int mask) {
    return (1 << left) * ((1 << right) + 62) - 63 + mask;
}
using LinePatternBytes = std::array<uint8_t, 2 * kRuleSetSize>;

namespace line_rule {

// Bit of stretch cell i (0 = leftmost, the stone at i = left) in a mask of `left + right` bits.
constexpr int CellBit(int i, int left, int right) {
    return i < left ? left + right - 1 - i : left + right - i;
}

// The rule for one stretch; every child (an own stone added on an empty cell) has a larger
// mask in the same sub-table and is already in `t`.
constexpr uint8_t RuleByte(const LinePatternBytes& t, int ruleSet, int left, int right, int mask) {
    const int cells = left + right + 1;
    auto own = [&](int i) { return i == left || (mask >> CellBit(i, left, right) & 1); };
    int run = 1;
    for (int i = left - 1; i >= 0 && own(i); --i) ++run;
    for (int i = left + 1; i < cells && own(i); ++i) ++run;
    if (ruleSet == kExactRules && run >= 6) return MakeByte(kOverline, 1);
    if (run >= 5) return MakeByte(kFive, 1);

    const int base = ruleSet * kRuleSetSize + StretchIndex(left, right, 0);
    int fives[11]{}, openFours[11]{}, openThrees = 0;
    int nFives = 0, nOpenFours = 0;
    bool four = false, split = false, blockedThree = false, two = false, blockedTwo = false;
    for (int i = 0; i < cells; ++i) {
        if (own(i)) continue;
        int child = t[base + (mask | 1 << CellBit(i, left, right))] >> kByteClassShift;
        switch (child) {
            case kFive:
                fives[nFives++] = i;
                break;
            case kOpenFour:
                openFours[nOpenFours++] = i;
                break;
            case kFour:
                four = true;
                break;
            case kOpenThree:
                ++openThrees;
                break;
            case kSplitThree:
                split = true;
                break;
            case kBlockedThree:
                blockedThree = true;
                break;
            case kWideTwo:
            case kSplitTwo:
            case kOpenTwo:
                two = true;
                break;
            case kBlockedTwo:
                blockedTwo = true;
                break;
            default:
                break;  // dead, ones and overlines count for nothing
        }
    }
    auto apart = [](const int* pos, int n, int distance) {
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                if (pos[b] - pos[a] == distance) return true;
        return false;
    };
    if (nFives > 0)
        return apart(fives, nFives, 5) ? MakeByte(kOpenFour, 1) : MakeByte(kFour, nFives);
    if (nOpenFours > 0)
        return MakeByte(apart(openFours, nOpenFours, 4) ? kOpenThree : kSplitThree, 1);
    if (four) return MakeByte(kBlockedThree, 1);
    if (openThrees >= 2) return MakeByte(kOpenTwo, 1);
    if (openThrees == 1) return MakeByte(kSplitTwo, 1);
    if (split) return MakeByte(kWideTwo, 1);
    if (blockedThree) return MakeByte(kBlockedTwo, 1);
    if (two) return MakeByte(kOpenOne, 1);
    if (blockedTwo) return MakeByte(kBlockedOne, 1);
    return MakeByte(kDead, 0);
}

// The eleven exact-rule stretches that hold an open one where the rule gives a blocked one.
// X own stone, . empty, # the closed end; the judged stone stands between the two parts.
struct Stretch {
    std::string_view leftPart, rightPart;
};
inline constexpr Stretch kExactExceptions[11] = {
    {"#..", "...XX"},   {"#...", "..XXX"},  {"#....", ".XXXX"}, {"XX...", "..#"},
    {"XXX..", "...#"},  {"XXXX.", "....#"}, {".....", ".XXXX"}, {"X....", "..XXX"},
    {"XX...", "...XX"}, {"XXX..", "....X"}, {"XXXX.", "....."},
};

// Table index of a stretch written as text (see above) within its rule set.
constexpr int IndexOfStretch(Stretch s) {
    const int left = static_cast<int>(s.leftPart.size()) - (s.leftPart.front() == '#' ? 1 : 0);
    const int right = static_cast<int>(s.rightPart.size()) - (s.rightPart.back() == '#' ? 1 : 0);
    int mask = 0;
    for (char c : s.leftPart.substr(s.leftPart.size() - left)) mask = mask << 1 | (c == 'X');
    for (char c : s.rightPart.substr(0, right)) mask = mask << 1 | (c == 'X');
    return StretchIndex(left, right, mask);
}

}  // namespace line_rule

// Both rule sets from the rule; `withExceptions` false gives the bare rule (for the tests).
constexpr LinePatternBytes BuildLinePatternTable(bool withExceptions = true) {
    LinePatternBytes t{};
    for (int ruleSet : {kFreeRules, kExactRules})
        for (int left = 0; left <= 5; ++left)
            for (int right = 0; right <= 5; ++right)
                for (int mask = (1 << (left + right)) - 1; mask >= 0; --mask)
                    t[ruleSet * kRuleSetSize + StretchIndex(left, right, mask)] =
                        line_rule::RuleByte(t, ruleSet, left, right, mask);
    if (withExceptions)
        for (const auto& s : line_rule::kExactExceptions)
            t[kRuleSetSize + line_rule::IndexOfStretch(s)] = MakeByte(kOpenOne, 1);
    return t;
}
inline constexpr LinePatternBytes LinePatternTable = BuildLinePatternTable();

// Cell class of the two best classes a >= b of a cell: a(a+1)/2 + b + 1, 1..91. Entries with
// b > a are 0 and never read; cell class 0 marks a Black foul under renju.
using PairTable = std::array<std::array<int32_t, 13>, 13>;
constexpr PairTable BuildPairIndexTable() {
    PairTable t{};
    for (int a = 0; a < 13; ++a)
        for (int b = 0; b <= a; ++b) t[a][b] = a * (a + 1) / 2 + b + 1;
    return t;
}
inline constexpr PairTable PairIndexTable = BuildPairIndexTable();

// Rule set used for a stone: under renju Black plays exact five while White may win with six.
int RuleSetFor(int32_t stone);

// Classifies the stone at position p of a framed line (the cell at index p + 2); the rule set
// follows the stone's colour and the rule flags. Returns 0 when the cell holds no stone.
// Reads at most five cells on each side and stops at the first foreign cell or wall.
inline int32_t ClassifyLineWith(const int32_t* framedLine, int p, int ruleSet) {
    const int32_t* c = framedLine + p + 2;
    const int32_t v = c[0];
    if (v != Black && v != White) return 0;
    int right = 0, rightMask = 0;
    while (right < 5 && (c[right + 1] == Empty || c[right + 1] == v)) {
        ++right;
        rightMask = rightMask << 1 | (c[right] == v);
    }
    int left = 0, leftMask = 0;
    while (left < 5 && (c[-left - 1] == Empty || c[-left - 1] == v)) {
        ++left;
        leftMask |= (c[-left] == v) << (left - 1);
    }
    const int mask = leftMask << right | rightMask;
    return CodeOfByte(LinePatternTable[ruleSet * kRuleSetSize + StretchIndex(left, right, mask)]);
}
int32_t ClassifyLine(const int32_t* framedLine, int p);
