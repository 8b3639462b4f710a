#include "Value/pattern_cache.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "Value/evaluate.h"
#include "Value/line_pattern.h"
#include "protocol/settings.h"

thread_local constinit PatternState patterns;
int32_t patternUndoCapacity = kPatternUndoEntries;
thread_local constinit int32_t patternLogRunOuts = 0;

namespace {

// Ray steps (dx, dy) and the direction each belongs to: two opposite rays per direction.
constexpr int kRays[8][3] = {
    {0, 1, 0}, {0, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {-1, 1, 2}, {1, -1, 2}, {1, 1, 3}, {-1, -1, 3},
};
// Step from a cell to the next position of its line in direction d, and the same step on the
// padded key board.
constexpr int kLineStep[4][2] = {{0, 1}, {1, 0}, {-1, 1}, {-1, -1}};
constexpr int kKeyStep[4] = {1, kKeySide, 1 - kKeySide, -1 - kKeySide};

// ---- Line codes from neighbourhood keys ---------------------------------------------------

// A half key (five cells on one side) seen by one colour is a stretch side: its length L (cells
// before the first foreign cell or wall) and its mask of own stones. The 63 (L, mask) pairs are
// numbered 2^L - 1 + mask, so a rule set's 3969 stretches form a 63 x 63 grid.
constexpr int kSideStates = 63;
using HalfTable = std::array<std::array<uint16_t, 1 << kKeyHalfBits>, 2>;
using StretchGrid = std::array<uint8_t, 2 * kSideStates * kSideStates>;

// `before`: the half holds steps -1..-5 and the mask puts the farthest own stone highest, as the
// classifier reads a left side; otherwise steps +1..+5 with the nearest cell highest.
constexpr void WalkHalf(uint32_t half, int colour, bool before, int& length, int& mask) {
    const uint32_t own = colour == 0 ? StoneBits(Black) : StoneBits(White);
    length = 0, mask = 0;
    for (int j = 0; j < 5; ++j) {
        const uint32_t st = half >> (2 * j) & 3;
        if (st != 0 && st != own) break;
        ++length;
        if (before)
            mask |= (st == own) << j;
        else
            mask = mask << 1 | (st == own);
    }
}

constexpr HalfTable BuildHalfTable(bool before) {
    HalfTable t{};
    for (int colour = 0; colour < 2; ++colour)
        for (uint32_t h = 0; h < (1u << kKeyHalfBits); ++h) {
            int length = 0, mask = 0;
            WalkHalf(h, colour, before, length, mask);
            const int state = (1 << length) - 1 + mask;
            t[colour][h] = static_cast<uint16_t>(before ? state * kSideStates : state);
        }
    return t;
}

constexpr StretchGrid BuildStretchGrid() {
    StretchGrid g{};
    for (int ruleSet : {kFreeRules, kExactRules})
        for (int left = 0; left <= 5; ++left)
            for (int leftMask = 0; leftMask < (1 << left); ++leftMask)
                for (int right = 0; right <= 5; ++right)
                    for (int rightMask = 0; rightMask < (1 << right); ++rightMask) {
                        const int ls = (1 << left) - 1 + leftMask;
                        const int rs = (1 << right) - 1 + rightMask;
                        g[(ruleSet * kSideStates + ls) * kSideStates + rs] =
                            LinePatternTable[ruleSet * kRuleSetSize +
                                             StretchIndex(left, right,
                                                          leftMask << right | rightMask)];
                    }
    return g;
}

constexpr HalfTable kBeforeState = BuildHalfTable(true);
constexpr HalfTable kAfterState = BuildHalfTable(false);
constexpr StretchGrid kStretchGrid = BuildStretchGrid();

inline uint8_t LineByte(uint32_t key, int colour, int ruleSet) {
    return kStretchGrid[ruleSet * kSideStates * kSideStates +
                        kBeforeState[colour][key >> kKeyHalfBits] +
                        kAfterState[colour][key & kKeyHalfMask]];
}

// ---- Cell class and threat from four codes ------------------------------------------------

// What one line contributes to a cell, indexed by the code's table byte (class << 4 | count):
//   bits  0..3   rank: class mod 13 (an overline ranks as dead), a line with two fours as a
//                split three
//   bits  4..7   threat level of the line
//   bits  8..11  threes (split or open)      bits 16..19  fives
//   bits 12..15  fours (two on a two-four line)  bits 20..23  overlines
// The counter fields of four lines add without carrying into each other.
constexpr int kRankShift = 0, kLevelShift = 4, kCountersShift = 8;
constexpr int kThreesShift = 0, kFoursShift = 4, kFivesShift = 8, kOverlinesShift = 12;
constexpr uint32_t kFieldMask = 0xF;

constexpr std::array<uint32_t, 256> BuildContributions() {
    std::array<uint32_t, 256> t{};
    for (int cls = 0; cls <= kOverline; ++cls)
        for (int count = 0; count < 16; ++count) {
            uint32_t rank = cls % 13, level = kThreatNone, counters = 0;
            switch (cls) {
                case kSplitThree:
                case kOpenThree:
                    level = kThreatOpenThree;
                    counters = 1u << kThreesShift;
                    break;
                case kFour:
                    level = kThreatFour;
                    counters = static_cast<uint32_t>(count) << kFoursShift;
                    if (count >= 2) rank = kSplitThree;
                    break;
                case kOpenFour:
                    level = kThreatOpenFour;
                    counters = 1u << kFoursShift;
                    break;
                case kFive:
                    level = kThreatFive;
                    counters = 1u << kFivesShift;
                    break;
                case kOverline:
                    counters = 1u << kOverlinesShift;
                    break;
                default:
                    break;
            }
            t[MakeByte(cls, count)] =
                rank << kRankShift | level << kLevelShift | counters << kCountersShift;
        }
    return t;
}
constexpr std::array<uint32_t, 256> kContribution = BuildContributions();
static_assert(4 * 2 < 16, "four lines of two fours each fit a counter field");

// Class and level of one colour's cell from its four table bytes: the pair index of the two best
// ranks, 0 for a Black foul under renju.
[[gnu::always_inline]] inline void CombineColour(const uint8_t* bytes, bool renjuBlack,
                                                 int32_t& cls, int32_t& level) {
    const uint32_t c0 = kContribution[bytes[0]], c1 = kContribution[bytes[1]];
    const uint32_t c2 = kContribution[bytes[2]], c3 = kContribution[bytes[3]];
    auto rank = [](uint32_t c) { return static_cast<int>(c >> kRankShift & kFieldMask); };
    auto lvl = [](uint32_t c) { return static_cast<int>(c >> kLevelShift & kFieldMask); };
    const int r0 = rank(c0), r1 = rank(c1), r2 = rank(c2), r3 = rank(c3);
    const int hi01 = std::max(r0, r1), lo01 = std::min(r0, r1);
    const int hi23 = std::max(r2, r3), lo23 = std::min(r2, r3);
    const int a = std::max(hi01, hi23);
    const int b = std::max(std::min(hi01, hi23), std::max(lo01, lo23));
    cls = a * (a + 1) / 2 + b + 1;  // PairIndexTable[a][b]
    level = std::max(std::max(lvl(c0), lvl(c1)), std::max(lvl(c2), lvl(c3)));
    if (renjuBlack) {
        const uint32_t counters = (c0 >> kCountersShift) + (c1 >> kCountersShift) +
                                  (c2 >> kCountersShift) + (c3 >> kCountersShift);
        auto field = [counters](int shift) { return counters >> shift & kFieldMask; };
        if (field(kFivesShift) == 0 &&
            (field(kThreesShift) >= 2 || field(kFoursShift) >= 2 || field(kOverlinesShift) >= 1))
            cls = 0;
    }
}

// ---- Value sums ---------------------------------------------------------------------------

bool networkOn = false;

// The row of a feature that is not there: a cell joining or leaving the empty cells.
constexpr int16_t kNoFeature[kNetHidden] = {};

inline const int16_t* FeatureRow(int ownClass, int otherClass) {
    return kNetworkWeights.w0[NetFeature(ownClass, otherClass)];
}

// Both points of view's accumulators (colour index 0 Black, 1 White) gain a row and lose one, in
// one pass. The change fits 16 bits (kNetRowLimit), which spares half the widening.
inline void MoveFeatures(const int16_t* toBlack, const int16_t* fromBlack, const int16_t* toWhite,
                         const int16_t* fromWhite) {
    int32_t* black = patterns.network[0].v;
    int32_t* white = patterns.network[1].v;
    for (int i = 0; i < kNetHidden; ++i) {
        black[i] += static_cast<int16_t>(toBlack[i] - fromBlack[i]);
        white[i] += static_cast<int16_t>(toWhite[i] - fromWhite[i]);
    }
}

// The rows of a line's two points of view, Black's first; a background line's rows are zero, and
// most lines are background: they are not read at all.
inline bool LineRows(uint8_t black, uint8_t white, const int16_t*& toBlack,
                     const int16_t*& toWhite) {
    if (!NetLineCounted(black, white)) {
        toBlack = toWhite = kNoFeature;
        return false;
    }
    toBlack = kNetworkWeights.w0[NetLineFeature(black, white)];
    toWhite = kNetworkWeights.w0[NetLineFeature(white, black)];
    return true;
}

// Direction d of empty (x, y) had table bytes (oldBlackLine, oldWhiteLine) and classes
// (oldBlack, oldWhite), and has others now: the line's and, if it changed, the class's features
// move, in one pass when both do.
inline void MoveCellChange(int x, int y, int d, int oldBlack, int oldWhite, uint8_t oldBlackLine,
                           uint8_t oldWhiteLine) {
    const int black = patterns.cellClass[0][x][y], white = patterns.cellClass[1][x][y];
    const bool classMoved = black != oldBlack || white != oldWhite;
    const int16_t *toBlack, *toWhite, *fromBlack, *fromWhite;
    const bool lineNow = LineRows(patterns.linePattern[0][x][y][d],
                                  patterns.linePattern[1][x][y][d], toBlack, toWhite);
    const bool lineMoved = LineRows(oldBlackLine, oldWhiteLine, fromBlack, fromWhite) || lineNow;
    if (!classMoved) {
        if (lineMoved) MoveFeatures(toBlack, fromBlack, toWhite, fromWhite);
        return;
    }
    const int16_t* classToBlack = FeatureRow(black, white);
    const int16_t* classFromBlack = FeatureRow(oldBlack, oldWhite);
    const int16_t* classToWhite = FeatureRow(white, black);
    const int16_t* classFromWhite = FeatureRow(oldWhite, oldBlack);
    if (!lineMoved) {
        MoveFeatures(classToBlack, classFromBlack, classToWhite, classFromWhite);
        return;
    }
    int32_t* acc = patterns.network[0].v;
    int32_t* accWhite = patterns.network[1].v;
    for (int i = 0; i < kNetHidden; ++i) {
        acc[i] +=
            static_cast<int16_t>(classToBlack[i] - classFromBlack[i] + toBlack[i] - fromBlack[i]);
        accWhite[i] +=
            static_cast<int16_t>(classToWhite[i] - classFromWhite[i] + toWhite[i] - fromWhite[i]);
    }
}

// Adds sign times the evaluator's values of empty (x, y) to the sums.
inline void CountCell(int x, int y, int64_t sign) {
    for (int c = 0; c < 2; ++c) {
        const uint8_t cls = static_cast<uint8_t>(patterns.cellClass[c][x][y]);
        patterns.evalTerms[c][0] += sign * EvalOwnTerms[cls];
        patterns.evalTerms[c][1] += sign * EvalOppTerms[cls];
    }
    if (networkOn) {
        const auto count = [sign](const int16_t* toBlack, const int16_t* toWhite) {
            if (sign > 0)
                MoveFeatures(toBlack, kNoFeature, toWhite, kNoFeature);
            else
                MoveFeatures(kNoFeature, toBlack, kNoFeature, toWhite);
        };
        const int black = patterns.cellClass[0][x][y], white = patterns.cellClass[1][x][y];
        count(FeatureRow(black, white), FeatureRow(white, black));
        for (int d = 0; d < 4; ++d) {
            const int16_t *toBlack, *toWhite;
            if (LineRows(patterns.linePattern[0][x][y][d], patterns.linePattern[1][x][y][d],
                         toBlack, toWhite))
                count(toBlack, toWhite);
        }
    }
}

// CombineColour for one colour of empty (x, y), keeping the value sums (the callers move the
// network's features, once for both colours).
inline void CombineCounted(const uint8_t* codes, bool renjuBlack, int colour, int x, int y) {
    int32_t& cls = patterns.cellClass[colour][x][y];
    const uint8_t old = static_cast<uint8_t>(cls);
    CombineColour(codes, renjuBlack, cls, patterns.cellThreat[colour][x][y]);
    const uint8_t now = static_cast<uint8_t>(cls);
    patterns.evalTerms[colour][0] += EvalOwnTerms[now] - EvalOwnTerms[old];
    patterns.evalTerms[colour][1] += EvalOppTerms[now] - EvalOppTerms[old];
}

// The sums and the occupancy rows from scratch.
void RecountAll() {
    std::memset(patterns.evalTerms, 0, sizeof patterns.evalTerms);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kNetHidden; ++i)
            patterns.network[c].v[i] = networkOn ? kNetworkWeights.b0[i] : 0;
    for (int x = 0; x < kMaxSide; ++x) {
        patterns.occupied[x] = 0;
        if (x >= windowSize) continue;
        for (int y = 0; y < windowSize; ++y) {
            if (patterns.previousCells[x][y] == Empty)
                CountCell(x, y, 1);
            else
                patterns.occupied[x] |= 1u << y;
        }
    }
}

// ---- Undo logs ----------------------------------------------------------------------------

// Code log entry (8 bytes): what a recomputation of one direction of a cell overwrote.
//   cellDir  16  cell x * 20 + y in bits 2..15, direction of the codes in bits 0..1
//   a, b     16  old Black and White table bytes of that direction
//   cls      16  old Black and White class, a byte each
//   level    16  old Black and White threat level, a byte each
constexpr int kEntryCellShift = 2;
constexpr uint16_t kEntryDirMask = 3;
struct CodeEntry {
    uint16_t cellDir;
    uint8_t a, b;
    uint8_t cls[2];
    uint8_t level[2];
};
static_assert(sizeof(CodeEntry) == 8);
static_assert((kCells << kEntryCellShift) <= 0xFFFF);

// Stone log entry (8 bytes): cell x * 20 + y of previousCells changed from `from` to `to`
// (16 bits each, stone values).
struct StoneEntry {
    int16_t cell;
    int16_t from, to;
    int16_t pad;
};
static_assert(sizeof(StoneEntry) == 8);

// Stones are always logged: a search line adds one per mark, so a full board needs kCells.
constexpr int32_t kStoneLogEntries = 4 * kCells;

}  // namespace

struct PatternLogs {
    CodeEntry code[kPatternUndoEntries];
    StoneEntry stone[kStoneLogEntries];
    int32_t codeSize = 0, stoneSize = 0;
    int32_t openMarks = 0;
    // Depth of the mark that was open when the code log ran out, or 0. While set no codes are
    // logged, and restores recompute every code from the keys, which the stone log keeps exact.
    int32_t lostAtDepth = 0;
    // Set from then until every mark is closed: a stone's cell may have been emptied and refilled
    // unlogged, so its frozen codes are no longer the ones it had before the stone. Every cell a
    // restore empties then gets its codes recomputed.
    bool repairEmptied = false;
};

namespace {

// The logs of the threads that bring none of their own: the command loop's and the think
// thread's, which never use their caches at the same time.
PatternLogs sharedLogs;
thread_local constinit PatternLogs* logs = &sharedLogs;

// The rule context of one update, read once from the settings.
struct RuleContext {
    int ruleBlack, ruleWhite;
    bool renju;
    bool logging;
};

inline void LogCodes(const RuleContext& rc, int x, int y, int d) {
    if (!rc.logging) return;
    CodeEntry& e = logs->code[logs->codeSize++];
    e.cellDir = static_cast<uint16_t>(CellIndex(x, y) << kEntryCellShift | d);
    e.a = patterns.linePattern[0][x][y][d];
    e.b = patterns.linePattern[1][x][y][d];
    e.cls[0] = static_cast<uint8_t>(patterns.cellClass[0][x][y]);
    e.cls[1] = static_cast<uint8_t>(patterns.cellClass[1][x][y]);
    e.level[0] = static_cast<uint8_t>(patterns.cellThreat[0][x][y]);
    e.level[1] = static_cast<uint8_t>(patterns.cellThreat[1][x][y]);
}

inline void Recombine(const RuleContext& rc, int x, int y) {
    CombineColour(patterns.linePattern[0][x][y], rc.renju, patterns.cellClass[0][x][y],
                  patterns.cellThreat[0][x][y]);
    CombineColour(patterns.linePattern[1][x][y], false, patterns.cellClass[1][x][y],
                  patterns.cellThreat[1][x][y]);
}

// Recomputes the direction-d codes of empty (x, y); a colour whose code changed is recombined.
inline void RecomputeDirection(const RuleContext& rc, int x, int y, int d) {
    const uint32_t key = patterns.lineKey[d][KeyIndex(x, y)];
    const uint8_t black = LineByte(key, 0, rc.ruleBlack);
    const uint8_t white = LineByte(key, 1, rc.ruleWhite);
    uint8_t* codes = patterns.linePattern[0][x][y];
    uint8_t* whiteCodes = patterns.linePattern[1][x][y];
    const bool blackChanged = codes[d] != black, whiteChanged = whiteCodes[d] != white;
    if (!blackChanged && !whiteChanged) return;
    LogCodes(rc, x, y, d);
    const uint8_t oldBlackLine = codes[d], oldWhiteLine = whiteCodes[d];
    codes[d] = black;
    whiteCodes[d] = white;
    const int oldBlack = patterns.cellClass[0][x][y], oldWhite = patterns.cellClass[1][x][y];
    if (blackChanged) CombineCounted(codes, rc.renju, 0, x, y);
    if (whiteChanged) CombineCounted(whiteCodes, false, 1, x, y);
    if (networkOn) MoveCellChange(x, y, d, oldBlack, oldWhite, oldBlackLine, oldWhiteLine);
}

// The same for one colour only, when a stone of the other already cuts the line.
inline void RecomputeColour(const RuleContext& rc, int x, int y, int d, int colour) {
    const uint32_t key = patterns.lineKey[d][KeyIndex(x, y)];
    const uint8_t code = LineByte(key, colour, colour == 0 ? rc.ruleBlack : rc.ruleWhite);
    uint8_t* codes = patterns.linePattern[colour][x][y];
    if (codes[d] == code) return;
    LogCodes(rc, x, y, d);
    const uint8_t oldBlackLine = patterns.linePattern[0][x][y][d];
    const uint8_t oldWhiteLine = patterns.linePattern[1][x][y][d];
    codes[d] = code;
    const int oldBlack = patterns.cellClass[0][x][y], oldWhite = patterns.cellClass[1][x][y];
    CombineCounted(codes, colour == 0 && rc.renju, colour, x, y);
    if (networkOn) MoveCellChange(x, y, d, oldBlack, oldWhite, oldBlackLine, oldWhiteLine);
}

inline void XorStone(int x, int y, uint32_t delta) {
    const int base = KeyIndex(x, y);
    for (int d = 0; d < 4; ++d) {
        uint32_t* keys = patterns.lineKey[d];
        const int step = kKeyStep[d];
        for (int s = 1; s <= 5; ++s) {
            keys[base - s * step] ^= delta << KeyShift(s);
            keys[base + s * step] ^= delta << KeyShift(-s);
        }
    }
}

// Cell (x, y) of the cache's board changes to `stone`: keys, then every code it can reach.
void ChangeCell(RuleContext& rc, int x, int y, int32_t stone, int n, int reach) {
    const int32_t old = patterns.previousCells[x][y];
    if (logs->openMarks > 0) {
        // Unreachable in play: every mark of a search line adds one stone to an empty cell.
        if (logs->stoneSize == kStoneLogEntries) std::abort();
        logs->stone[logs->stoneSize++] = {static_cast<int16_t>(CellIndex(x, y)),
                                          static_cast<int16_t>(old), static_cast<int16_t>(stone),
                                          0};
    }
    if (rc.logging && logs->codeSize + kMaxUndoPerChange > patternUndoCapacity) {
        rc.logging = false;
        logs->lostAtDepth = logs->openMarks;
        logs->repairEmptied = true;
        ++patternLogRunOuts;
    }
    if (old == Empty) {  // leaves the sums; a cell emptied joins them below
        CountCell(x, y, -1);
        patterns.occupied[x] |= 1u << y;
    }
    patterns.previousCells[x][y] = stone;
    XorStone(x, y, StoneBits(old) ^ StoneBits(stone));

    // Along each ray, the cells whose line through (x, y) is not yet cut by stones of both
    // colours. Past the first stone only its colour's codes can change: the other colour's
    // stretch ends at that stone.
    for (const auto& ray : kRays) {
        int32_t reference = Empty;  // none until the walk meets a stone
        for (int k = 1; k <= reach; ++k) {
            const int cx = x + k * ray[0], cy = y + k * ray[1];
            if (cx < 0 || cx >= n || cy < 0 || cy >= n) break;
            const int32_t c = patterns.previousCells[cx][cy];
            if (c == Empty) {
                if (reference == Empty)
                    RecomputeDirection(rc, cx, cy, ray[2]);
                else
                    RecomputeColour(rc, cx, cy, ray[2], ColourIndex(reference));
                continue;
            }
            if (reference != Empty && c != reference) break;
            reference = c;
        }
    }

    if (stone == Empty) {  // its codes are stale from its time as a stone
        for (int d = 0; d < 4; ++d) {
            LogCodes(rc, x, y, d);
            const uint32_t key = patterns.lineKey[d][KeyIndex(x, y)];
            patterns.linePattern[0][x][y][d] = LineByte(key, 0, rc.ruleBlack);
            patterns.linePattern[1][x][y][d] = LineByte(key, 1, rc.ruleWhite);
        }
        Recombine(rc, x, y);
        CountCell(x, y, 1);
        patterns.occupied[x] &= ~(1u << y);
    }
}

RuleContext CurrentRules() {
    return {RuleSetFor(Black), RuleSetFor(White), settings.renjuRule != 0,
            logs->openMarks > 0 && logs->lostAtDepth == 0};
}

// The codes, classes and levels of (x, y) from its keys, unlogged.
void RecomputeCell(const RuleContext& rc, int x, int y) {
    for (int d = 0; d < 4; ++d) {
        const uint32_t key = patterns.lineKey[d][KeyIndex(x, y)];
        patterns.linePattern[0][x][y][d] = LineByte(key, 0, rc.ruleBlack);
        patterns.linePattern[1][x][y][d] = LineByte(key, 1, rc.ruleWhite);
    }
    Recombine(rc, x, y);
}

// Every empty cell of the cache's board, and the sums.
void RecomputeAllCodes(const RuleContext& rc) {
    const int n = windowSize;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (patterns.previousCells[x][y] == Empty) RecomputeCell(rc, x, y);
    RecountAll();
}

}  // namespace

int UpdateReach() {
    return (settings.exactFiveRule || settings.renjuRule) ? 5 : 4;
}

int32_t KeyedLinePattern(uint32_t key, int colour, int ruleSet) {
    return CodeOfByte(LineByte(key, colour, ruleSet));
}

void CombineCellPatterns(int x, int y) {
    RuleContext rc = CurrentRules();
    Recombine(rc, x, y);
}

void UpdatePatterns(const BoardRecord& board) {
    const int n = windowSize, reach = UpdateReach();
    RuleContext rc = CurrentRules();
    for (int x = 0; x < n; ++x) {
        const int32_t* row = &board.cells[CellIndex(x, 0)];
        if (std::memcmp(row, patterns.previousCells[x], n * sizeof(int32_t)) == 0) continue;
        for (int y = 0; y < n; ++y)
            if (row[y] != patterns.previousCells[x][y]) ChangeCell(rc, x, y, row[y], n, reach);
    }
}

void PlacePatternStone(int x, int y, int32_t stone) {
    RuleContext rc = CurrentRules();
    ChangeCell(rc, x, y, stone, windowSize, UpdateReach());
}

void InvalidatePatterns(const BoardRecord& board) {
    const int n = windowSize;
    const RuleContext rc = CurrentRules();
    std::memset(patterns.lineKey, 0, sizeof patterns.lineKey);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) patterns.previousCells[x][y] = board.at(x, y);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int d = 0; d < 4; ++d) {
                uint32_t key = 0;
                for (int s = -5; s <= 5; ++s) {
                    if (s == 0) continue;
                    const int cx = x + s * kLineStep[d][0], cy = y + s * kLineStep[d][1];
                    const uint32_t bits = (cx >= 0 && cx < n && cy >= 0 && cy < n)
                                              ? StoneBits(board.at(cx, cy))
                                              : kWallBits;
                    key |= bits << KeyShift(s);
                }
                patterns.lineKey[d][KeyIndex(x, y)] = key;
            }
    RecomputeAllCodes(rc);
}

PatternMark MarkPatterns() {
    ++logs->openMarks;
    // The accumulators stay unset while off: a mark is made at every node.
    PatternMark mark;
    mark.codes = logs->codeSize, mark.stones = logs->stoneSize;
    std::memcpy(mark.evalTerms, patterns.evalTerms, sizeof mark.evalTerms);
    if (networkOn) std::memcpy(mark.network, patterns.network, sizeof mark.network);
    return mark;
}

void RestorePatterns(PatternMark mark) {
    const bool lost = logs->lostAtDepth != 0;
    if (lost) {
        logs->codeSize = mark.codes;  // incomplete: the codes are recomputed below
    } else {
        while (logs->codeSize > mark.codes) {
            const CodeEntry& e = logs->code[--logs->codeSize];
            const int cell = e.cellDir >> kEntryCellShift, d = e.cellDir & kEntryDirMask;
            const int x = cell / kMaxSide, y = cell % kMaxSide;
            patterns.linePattern[0][x][y][d] = e.a;
            patterns.linePattern[1][x][y][d] = e.b;
            patterns.cellClass[0][x][y] = e.cls[0];
            patterns.cellClass[1][x][y] = e.cls[1];
            patterns.cellThreat[0][x][y] = e.level[0];
            patterns.cellThreat[1][x][y] = e.level[1];
        }
    }
    // Keys change by XOR, so the stones may be taken back in any order relative to the codes.
    const int32_t popped = logs->stoneSize;
    while (logs->stoneSize > mark.stones) {
        const StoneEntry& e = logs->stone[--logs->stoneSize];
        const int x = e.cell / kMaxSide, y = e.cell % kMaxSide;
        patterns.previousCells[x][y] = e.from;
        if (e.from == Empty)
            patterns.occupied[x] &= ~(1u << y);
        else
            patterns.occupied[x] |= 1u << y;
        XorStone(x, y, StoneBits(e.from) ^ StoneBits(e.to));
    }
    if (lost) {
        RecomputeAllCodes(CurrentRules());
        if (logs->openMarks <= logs->lostAtDepth) logs->lostAtDepth = 0;
    } else if (logs->repairEmptied) {
        const RuleContext rc = CurrentRules();
        for (int32_t i = mark.stones; i < popped; ++i) {
            const int x = logs->stone[i].cell / kMaxSide, y = logs->stone[i].cell % kMaxSide;
            if (patterns.previousCells[x][y] == Empty) RecomputeCell(rc, x, y);
        }
        RecountAll();
    } else {
        std::memcpy(patterns.evalTerms, mark.evalTerms, sizeof mark.evalTerms);
        if (networkOn) std::memcpy(patterns.network, mark.network, sizeof mark.network);
    }
    if (--logs->openMarks == 0) logs->repairEmptied = false;
}

void SetNetworkAccumulators(bool on) {
    if (on == networkOn) return;
    networkOn = on;
    if (on) RecountAll();
}

bool NetworkAccumulatorsOn() {
    return networkOn;
}

PatternLogs* NewPatternLogs() {
    return new PatternLogs();
}

void DeletePatternLogs(PatternLogs* l) {
    delete l;
}

void UsePatternLogs(PatternLogs* l) {
    logs = l != nullptr ? l : &sharedLogs;
}

int64_t PatternLogsBytes() {
    return int64_t{sizeof(PatternLogs)};
}
