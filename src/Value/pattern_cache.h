// The per-cell pattern cache: for every empty cell and both colours, what a stone there would
// make on each of its four lines, kept up to date incrementally.
#pragma once

#include <cstdint>

#include "Value/board.h"
#include "Value/line_pattern.h"
#include "Value/network.h"

// Threat levels of a cell for one colour.
constexpr int32_t kThreatNone = 0, kThreatOpenThree = 3, kThreatFour = 4, kThreatOpenFour = 5,
                  kThreatFive = 6;

// Neighbourhood key of a cell in one direction (32 bits, 20 used): the ten cells within five
// steps along the line, two bits each (`StoneBits`: 0 empty, 1 Black, 3 White, 2 off the
// window).
//   bits  0..9   the cells after it, step +1 in bits 0..1 up to step +5 in bits 8..9
//   bits 10..19  the cells before it, step -1 in bits 10..11 up to step -5 in bits 18..19
//   bits 20..31  zero
// Placing or removing a stone XORs its bits into the keys of the forty cells around it.
constexpr int kKeyHalfBits = 10;
constexpr uint32_t kKeyHalfMask = (1u << kKeyHalfBits) - 1;
constexpr uint32_t kWallBits = 2;
constexpr uint32_t StoneBits(int32_t stone) {
    return static_cast<uint32_t>(stone) & 3;  // Empty 0, Black 1, White 3
}
static_assert(StoneBits(Empty) == 0 && StoneBits(Black) == 1 && StoneBits(White) == 3);
constexpr int KeyShift(int step) {  // step -5..-1, 1..5
    return step > 0 ? 2 * (step - 1) : kKeyHalfBits + 2 * (-step - 1);
}
// Keys live on a board padded by five cells on every side, so that the forty neighbours of any
// cell can be updated without bounds tests.
constexpr int kKeyPad = 5;
constexpr int kKeySide = kMaxSide + 2 * kKeyPad;
constexpr int KeyIndex(int x, int y) {
    return (x + kKeyPad) * kKeySide + (y + kKeyPad);
}

// All arrays are indexed [x][y] like the board; colour index 0 is Black, 1 White. Entries of
// occupied cells are stale and never read. Copy and restore the whole record together:
// UpdatePatterns relies on previousCells describing the others.
struct PatternState {
    int32_t previousCells[kMaxSide][kMaxSide];      // the board the other arrays describe
    uint8_t linePattern[2][kMaxSide][kMaxSide][4];  // table byte of the line pattern per direction
    int32_t cellClass[2][kMaxSide][kMaxSide];       // 0..91; 0 marks a Black foul under renju
    int32_t cellThreat[2][kMaxSide][kMaxSide];      // kThreat* level
    uint32_t lineKey[4][kKeySide * kKeySide];       // neighbourhood keys at KeyIndex(x, y)
    // The evaluator's cell values summed over the empty cells as exact sum terms
    // (EvalOwnTerms), per colour index: [c][0] from EvalOwnTable, [c][1] from EvalOppTable.
    // Exact, unlike the evaluator's floating-point sums, so any order of updates agrees.
    int64_t evalTerms[2][2];
    uint32_t occupied[kMaxSide];  // bit y of row x: previousCells[x][y] holds a stone
    // The network's first layer per point of view (colour index), over the empty cells; kept
    // only while SetNetworkAccumulators is on, like the value sums otherwise.
    Accumulator network[2];
};
static_assert(sizeof(PatternState) == kCells * 4 + 2 * kCells * 4 + 2 * 2 * kCells * 4 +
                                          4 * kKeySide * kKeySide * 4 + 4 * 8 + kMaxSide * 4 +
                                          2 * kNetHidden * 4);

// Every thread has a cache of its own (a search's helper threads search beside the think thread).
extern thread_local constinit PatternState patterns;

// Brings `patterns` in line with the board, recomputing only the cells whose lines a changed
// cell can reach. While a mark is open (MarkPatterns) every entry it overwrites is logged.
void UpdatePatterns(const BoardRecord& board);
// UpdatePatterns for a board that differs from the cache's only by `stone` on empty (x, y).
void PlacePatternStone(int x, int y, int32_t stone);
// Rebuilds the whole window from the board.
void InvalidatePatterns(const BoardRecord& board);

// The undo logs behind the marks: every stone change, and what each recomputation overwrote.
// One changed cell logs at most kMaxUndoPerChange code entries, and a search line adds one stone
// per mark, so a full board fits with room to spare. Should the code log ever run out, restores
// recompute every code from the keys instead. Its capacity is a variable for the tests.
constexpr int32_t kMaxUndoPerChange = 8 * 5 + 4;
constexpr int32_t kPatternUndoEntries = 1 << 15;
static_assert(kPatternUndoEntries >= kCells * kMaxUndoPerChange);
extern int32_t patternUndoCapacity;
extern thread_local constinit int32_t patternLogRunOuts;  // times this thread's code log ran out

// The undo logs of a thread's cache. A thread that searches beside the think thread brings logs of
// its own (UsePatternLogs, before its first mark; nullptr goes back to the shared ones); the others
// share one set, since the command loop and the think thread never use their caches at once.
struct PatternLogs;
PatternLogs* NewPatternLogs();
void DeletePatternLogs(PatternLogs* logs);
void UsePatternLogs(PatternLogs* logs);
int64_t PatternLogsBytes();
// A mark: the sizes of the two logs when it was opened, and the value sums then (with the
// network's accumulators while they are kept).
struct PatternMark {
    int32_t codes, stones;
    int64_t evalTerms[2][2];
    Accumulator network[2];
};

// Whether the cache keeps the network's accumulators; switching them on builds them for the
// cache's board. Off, the cache does nothing for the network.
void SetNetworkAccumulators(bool on);
bool NetworkAccumulatorsOn();
// Opens a mark: the state of the cache now, to come back to with RestorePatterns.
PatternMark MarkPatterns();
// Undoes every change since `mark` and closes it; marks close innermost first.
void RestorePatterns(PatternMark mark);

// Line pattern code of empty (x, y) for colour index `colour` in direction d.
inline int32_t CachedLineCode(int colour, int x, int y, int d) {
    return CodeOfByte(patterns.linePattern[colour][x][y][d]);
}

// Cell class and threat level of both colours from the cell's eight codes.
void CombineCellPatterns(int x, int y);

// How far along a ray a changed cell can change a code: in the free rule set the fifth cell
// never matters, in the exact rule set it decides between five and overline.
int UpdateReach();

// Line pattern code of a stone of colour index `colour` on a cell with neighbourhood key `key`,
// under rule set `ruleSet`; equal to ClassifyLine on the same eleven cells.
int32_t KeyedLinePattern(uint32_t key, int colour, int ruleSet);
