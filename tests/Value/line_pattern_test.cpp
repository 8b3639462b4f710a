// Line pattern tables, the line classifier and the cell class pair table.
#include "Value/line_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/settings.h"

namespace {

// Code returned by the classifier for a table byte.
constexpr int32_t CodeFor(int byte) {
    return ((byte >> 4) << 16) | (byte & 0xF);
}

int TableByte(int ruleSet, int left, int right, int mask) {
    return LinePatternTable[ruleSet * kRuleSetSize + StretchIndex(left, right, mask)];
}

// A stretch written as text: X own stone, . empty, [X] the judged stone, # a closed end.
// A side without # must list five cells.
struct ParsedStretch {
    std::string leftCells, rightCells;  // without the #
    bool closedLeft = false, closedRight = false;
    int left = 0, right = 0, mask = 0;
};

ParsedStretch Parse(std::string_view text) {
    ParsedStretch s;
    const size_t open = text.find("[X]");
    if (open == std::string_view::npos) {
        ADD_FAILURE() << "no [X] in " << text;
        return s;
    }
    std::string_view l = text.substr(0, open), r = text.substr(open + 3);
    if (!l.empty() && l.front() == '#') s.closedLeft = true, l.remove_prefix(1);
    if (!r.empty() && r.back() == '#') s.closedRight = true, r.remove_suffix(1);
    s.leftCells = l, s.rightCells = r;
    s.left = static_cast<int>(l.size()), s.right = static_cast<int>(r.size());
    if (!s.closedLeft) {
        EXPECT_EQ(s.left, 5) << "open side needs five cells: " << text;
    }
    if (!s.closedRight) {
        EXPECT_EQ(s.right, 5) << "open side needs five cells: " << text;
    }
    for (char c : std::string(l) + std::string(r)) s.mask = s.mask << 1 | (c == 'X');
    return s;
}

// What a closed end is made of, and what lies past the fifth cell of an open side.
enum class End { Wall, Foreign };
enum class Beyond { Wall, Foreign, Own, Empty };

struct Line {
    std::vector<int32_t> cells;  // positions 0 .. n-1 of the line
    int p = 0;                   // position of the judged stone
};

// Lays the stretch out on a line. A # made of a foreign stone has own stones behind it, and
// an open side is followed by three cells of `beyond`, so a classifier that reads past the
// foreign cell or past the fifth cell would see a different stretch.
Line LayOut(const ParsedStretch& s, int32_t own, End leftEnd, End rightEnd, Beyond beyond) {
    auto filler = [&](Beyond b) -> std::vector<int32_t> {
        switch (b) {
            case Beyond::Wall:
                return {};
            case Beyond::Foreign:
                return {-own, -own, -own};
            case Beyond::Own:
                return {own, own, own};
            default:
                return {Empty, Empty, Empty};
        }
    };
    auto cell = [&](char c) { return c == 'X' ? own : Empty; };
    Line line;
    if (s.closedLeft) {
        if (leftEnd == End::Foreign) line.cells = {own, own, -own};
    } else {
        line.cells = filler(beyond);
    }
    for (char c : s.leftCells) line.cells.push_back(cell(c));
    line.p = static_cast<int>(line.cells.size());
    line.cells.push_back(own);
    for (char c : s.rightCells) line.cells.push_back(cell(c));
    if (s.closedRight) {
        if (rightEnd == End::Foreign)
            for (int32_t v : {-own, own, own}) line.cells.push_back(v);
    } else {
        for (int32_t v : filler(beyond)) line.cells.push_back(v);
    }
    return line;
}

int32_t Classify(const Line& line) {
    FramedLine fl;
    ExtractFramedLine(line.cells.data(), static_cast<int>(line.cells.size()), fl);
    return ClassifyLine(fl, line.p);
}

// Classifies the stretch in every layout that must give the same answer: both colours,
// walls or foreign stones as closed ends, and anything past an open side.
void ExpectEveryLayoutGives(std::string_view text, int32_t want) {
    const ParsedStretch s = Parse(text);
    for (int32_t own : {Black, White})
        for (End le : {End::Wall, End::Foreign})
            for (End re : {End::Wall, End::Foreign})
                for (Beyond b : {Beyond::Wall, Beyond::Foreign, Beyond::Own, Beyond::Empty}) {
                    const Line line = LayOut(s, own, le, re, b);
                    if (line.cells.size() < 5) continue;  // no board has such a line
                    EXPECT_EQ(Classify(line), want)
                        << text << " own=" << own << " leftEnd=" << int(le)
                        << " rightEnd=" << int(re) << " beyond=" << int(b);
                }
}

class LinePatternTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = settings; }
    void TearDown() override { settings = saved_; }
    static void UseRules(int exactFive, int renju) {
        settings.exactFiveRule = exactFive;
        settings.renjuRule = renju;
    }

  private:
    EngineSettings saved_;
};

struct WorkedCase {
    const char* stretch;
    int left, right, mask;
    int freeByte, exactByte;
};
constexpr WorkedCase kWorkedCases[] = {
    {".....[X].....", 5, 5, 0, 0x21, 0x21},   {"#[X]....#", 0, 4, 0, 0x11, 0x11},
    {"....X[X].....", 5, 5, 32, 0x61, 0x61},  {"...X.[X].....", 5, 5, 64, 0x51, 0x51},
    {"..X..[X].....", 5, 5, 128, 0x41, 0x41}, {".X...[X].....", 5, 5, 256, 0x31, 0x31},
    {"...XX[X].....", 5, 5, 96, 0x91, 0x91},  {"..X.X[X].....", 5, 5, 160, 0x81, 0x81},
    {"#XX[X].....", 2, 5, 96, 0x71, 0x71},    {"..XXX[X].....", 5, 5, 224, 0xB1, 0xB1},
    {"#XXX[X].....", 3, 5, 224, 0xA1, 0xA1},  {"#X.X[X]X.X#", 3, 3, 45, 0xA2, 0xA2},
    {"#XXXX[X]#", 4, 0, 15, 0xC1, 0xC1},      {"XXXXX[X].....", 5, 5, 992, 0xC1, 0xD1},
    {"#..[X]...XX", 2, 5, 3, 0x31, 0x21},     {"#XXX[X]#", 3, 0, 7, 0x00, 0x00},
};

// The eleven exact-rule stretches that hold an open one although the bare rule says blocked.
constexpr const char* kExactExceptions[] = {
    "#..[X]...XX",   "#...[X]..XXX",  "#....[X].XXXX", "XX...[X]..#",
    "XXX..[X]...#",  "XXXX.[X]....#", ".....[X].XXXX", "X....[X]..XXX",
    "XX...[X]...XX", "XXX..[X]....X", "XXXX.[X].....",
};

}  // namespace

TEST_F(LinePatternTest, WorkedStretchesInTable) {
    for (const auto& c : kWorkedCases) {
        SCOPED_TRACE(c.stretch);
        const ParsedStretch s = Parse(c.stretch);
        ASSERT_EQ(s.left, c.left);
        ASSERT_EQ(s.right, c.right);
        ASSERT_EQ(s.mask, c.mask);
        EXPECT_EQ(TableByte(kFreeRules, c.left, c.right, c.mask), c.freeByte);
        EXPECT_EQ(TableByte(kExactRules, c.left, c.right, c.mask), c.exactByte);
    }
}

TEST_F(LinePatternTest, WorkedStretchesThroughClassifierOnFramedLines) {
    for (const auto& c : kWorkedCases) {
        UseRules(0, 0);
        ExpectEveryLayoutGives(c.stretch, CodeFor(c.freeByte));
        UseRules(1, 0);
        ExpectEveryLayoutGives(c.stretch, CodeFor(c.exactByte));
    }
}

TEST_F(LinePatternTest, ExactExceptionsClassifyAsOpenOne) {
    UseRules(1, 0);
    for (const char* text : kExactExceptions) ExpectEveryLayoutGives(text, CodeFor(0x21));
}

TEST_F(LinePatternTest, OnlyListedBytesOccurAndEachOccurs) {
    const std::set<int> common = {0x00, 0x11, 0x21, 0x31, 0x41, 0x51, 0x61,
                                  0x71, 0x81, 0x91, 0xA1, 0xA2, 0xB1, 0xC1};
    for (int ruleSet : {kFreeRules, kExactRules}) {
        std::set<int> seen;
        for (int i = 0; i < kRuleSetSize; ++i) {
            const int b = LinePatternTable[ruleSet * kRuleSetSize + i];
            const bool allowed = common.count(b) || (ruleSet == kExactRules && b == 0xD1);
            EXPECT_TRUE(allowed) << "rule set " << ruleSet << " entry " << i << " byte " << b;
            seen.insert(b);
        }
        std::set<int> want = common;
        if (ruleSet == kExactRules) want.insert(0xD1);
        EXPECT_EQ(seen, want) << "rule set " << ruleSet;
    }
}

TEST_F(LinePatternTest, SubTablesTileEachRuleSet) {
    EXPECT_EQ(StretchIndex(0, 0, 0), 0);
    EXPECT_EQ(StretchIndex(5, 5, (1 << 10) - 1), 3968);
    EXPECT_EQ(kRuleSetSize, 3969);
    // L major, R minor, each sub-table right after the previous one.
    int next = 0;
    for (int left = 0; left <= 5; ++left)
        for (int right = 0; right <= 5; ++right) {
            EXPECT_EQ(StretchIndex(left, right, 0), next) << left << "," << right;
            next += 1 << (left + right);
        }
    EXPECT_EQ(next, kRuleSetSize);
}

// With five or more winning, the cell five away from the stone never matters: the entry for a
// side of 5 equals the entry for a side of 4 (closed there) with the same four nearer cells.
// With exactly five it does: it decides between five and overline.
TEST_F(LinePatternTest, FreeRulesIgnoreTheFifthCellExactRulesDoNot) {
    int exactDiffers = 0;
    for (int other = 0; other <= 5; ++other)
        for (int mask = 0; mask < (1 << (5 + other)); ++mask) {
            // Left side of 5: the fifth cell is the most significant bit.
            const int nearLeft = mask & ((1 << (4 + other)) - 1);
            EXPECT_EQ(TableByte(kFreeRules, 5, other, mask),
                      TableByte(kFreeRules, 4, other, nearLeft))
                << "L=5 R=" << other << " M=" << mask;
            // Right side of 5: the fifth cell is the least significant bit.
            EXPECT_EQ(TableByte(kFreeRules, other, 5, mask),
                      TableByte(kFreeRules, other, 4, mask >> 1))
                << "L=" << other << " R=5 M=" << mask;
            exactDiffers += TableByte(kExactRules, 5, other, mask) !=
                            TableByte(kExactRules, 4, other, nearLeft);
        }
    EXPECT_GT(exactDiffers, 0);
    // XXXXX[X] closed on the right is an overline, #XXXX[X]# a five.
    EXPECT_EQ(TableByte(kExactRules, 5, 0, 31), 0xD1);
    EXPECT_EQ(TableByte(kExactRules, 4, 0, 15), 0xC1);
}

TEST_F(LinePatternTest, ExactSetDiffersFromBareRuleOnlyInElevenExceptions) {
    const LinePatternBytes bare = BuildLinePatternTable(false);
    std::set<int> want;
    for (const char* text : kExactExceptions) {
        const ParsedStretch s = Parse(text);
        want.insert(StretchIndex(s.left, s.right, s.mask));
    }
    ASSERT_EQ(want.size(), 11u);

    std::set<int> differing;
    for (int i = 0; i < kRuleSetSize; ++i) {
        EXPECT_EQ(bare[i], LinePatternTable[i]) << "free rule set has no exceptions, entry " << i;
        const int j = kRuleSetSize + i;
        if (bare[j] != LinePatternTable[j]) {
            differing.insert(i);
            EXPECT_EQ(bare[j], 0x11) << "entry " << i;
            EXPECT_EQ(LinePatternTable[j], 0x21) << "entry " << i;
        }
    }
    EXPECT_EQ(differing, want);
}

// Reading a stretch from the other end gives the same byte in both rule sets.
TEST_F(LinePatternTest, TablesAreMirrorSymmetric) {
    for (int ruleSet : {kFreeRules, kExactRules})
        for (int left = 0; left <= 5; ++left)
            for (int right = 0; right <= 5; ++right)
                for (int mask = 0; mask < (1 << (left + right)); ++mask) {
                    int mirrored = 0;
                    for (int i = 0; i < left + right; ++i)
                        mirrored |= (mask >> i & 1) << (left + right - 1 - i);
                    ASSERT_EQ(TableByte(ruleSet, left, right, mask),
                              TableByte(ruleSet, right, left, mirrored))
                        << "rule set " << ruleSet << " L=" << left << " R=" << right
                        << " M=" << mask;
                }
}

TEST_F(LinePatternTest, RuleSetFollowsColourAndRuleFlags) {
    // The sixth stone makes an overline only in the exact set.
    const ParsedStretch s = Parse("XXXXX[X].....");
    struct Case {
        int exactFive, renju, blackSet, whiteSet;
    } cases[] = {
        {0, 0, kFreeRules, kFreeRules},
        {1, 0, kExactRules, kExactRules},
        {0, 1, kExactRules, kFreeRules},  // under renju White may win with six
        {1, 1, kExactRules, kExactRules},
    };
    for (const auto& c : cases) {
        UseRules(c.exactFive, c.renju);
        SCOPED_TRACE(testing::Message() << "exactFive=" << c.exactFive << " renju=" << c.renju);
        EXPECT_EQ(RuleSetFor(Black), c.blackSet);
        EXPECT_EQ(RuleSetFor(White), c.whiteSet);
        const int32_t wantBlack = CodeFor(c.blackSet == kExactRules ? 0xD1 : 0xC1);
        const int32_t wantWhite = CodeFor(c.whiteSet == kExactRules ? 0xD1 : 0xC1);
        EXPECT_EQ(Classify(LayOut(s, Black, End::Wall, End::Wall, Beyond::Empty)), wantBlack);
        EXPECT_EQ(Classify(LayOut(s, White, End::Wall, End::Wall, Beyond::Empty)), wantWhite);
    }
}

TEST_F(LinePatternTest, NoStoneAndBlockedStoneGiveZero) {
    UseRules(0, 0);
    // Empty cell and a wall position give code 0.
    const int32_t cells[] = {Black, Black, Empty, Black, Black, Empty, White};
    FramedLine fl;
    ExtractFramedLine(cells, 7, fl);
    EXPECT_EQ(ClassifyLine(fl, 2), 0);
    EXPECT_EQ(ClassifyLine(fl, 5), 0);
    EXPECT_EQ(ClassifyLine(fl, -1), 0);
    EXPECT_EQ(ClassifyLine(fl, 7), 0);

    // A stone with a foreign cell right on each side: L = R = 0.
    for (int exactFive : {0, 1}) {
        UseRules(exactFive, 0);
        const int32_t between[] = {Empty, White, Black, White, Empty, Empty};
        ExtractFramedLine(between, 6, fl);
        EXPECT_EQ(ClassifyLine(fl, 2), 0);
        const int32_t edge[] = {White, Black, Black, Black, Black, Black};
        ExtractFramedLine(edge, 6, fl);
        EXPECT_EQ(ClassifyLine(fl, 0), 0);  // wall, then Black
        EXPECT_EQ(TableByte(exactFive, 0, 0, 0), 0x00);
    }
}

// On random lines: reading the line backwards gives the same code, and nothing six or more
// cells from the stone changes it.
TEST_F(LinePatternTest, RandomLinesAreMirrorInvariantAndBlindBeyondFiveCells) {
    std::mt19937 rng(31337);
    const int32_t values[] = {Empty, Empty, Black, Black, White};
    for (int exactFive : {0, 1}) {
        UseRules(exactFive, 0);
        for (int round = 0; round < 3000; ++round) {
            const int n = 5 + static_cast<int>(rng() % 16);
            std::vector<int32_t> line(n), reversed(n), far(n);
            for (auto& v : line) v = values[rng() % 5];
            const int p = static_cast<int>(rng() % n);
            if (line[p] == Empty) line[p] = rng() % 2 ? Black : White;
            std::reverse_copy(line.begin(), line.end(), reversed.begin());
            for (int i = 0; i < n; ++i) far[i] = std::abs(i - p) >= 6 ? values[rng() % 5] : line[i];

            FramedLine a, b, c;
            ExtractFramedLine(line.data(), n, a);
            ExtractFramedLine(reversed.data(), n, b);
            ExtractFramedLine(far.data(), n, c);
            const int32_t code = ClassifyLine(a, p);
            ASSERT_EQ(ClassifyLine(b, n - 1 - p), code) << "round " << round;
            ASSERT_EQ(ClassifyLine(c, p), code) << "round " << round;
            ASSERT_EQ(code & ~0x000F000F, 0) << "only the class and count fields are used";
        }
    }
}

TEST(PairIndexTableTest, PairsMapOneToOneOntoCellClasses) {
    EXPECT_EQ(PairIndexTable[0][0], 1);
    EXPECT_EQ(PairIndexTable[12][12], 91);
    std::set<int> seen;
    for (int a = 0; a < 13; ++a)
        for (int b = 0; b < 13; ++b) {
            if (b > a) {
                EXPECT_EQ(PairIndexTable[a][b], 0) << a << "," << b;
                continue;
            }
            EXPECT_EQ(PairIndexTable[a][b], a * (a + 1) / 2 + b + 1) << a << "," << b;
            seen.insert(PairIndexTable[a][b]);
        }
    EXPECT_EQ(seen.size(), 91u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 91);
}
