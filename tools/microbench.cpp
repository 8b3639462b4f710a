// Micro-benchmarks of the innermost pattern routines. Not run by the tests:
//   build/quillmoor_microbench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AI/node_search.h"
#include "AI/quick_move.h"
#include "AI/think.h"
#include "Value/line_pattern.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "protocol/settings.h"
#include "threat/vcf.h"

namespace {

// A 15x15 middle game, 32 stones, Black to move.
const std::vector<std::string> kMiddleGame = {
    "...............", "...............", "...............", "......O........", ".....XO.O......",
    "....OXXXO......", "....XOXOX......", "...XOXXOOX.....", "....OXOXXO.....", ".....XOO.X.....",
    "......XO.......", ".....O.X.......", "...............", "...............", "...............",
};

// Builds the diagram's board and, as a side effect, sets the global windowSize to 15. Rows are y
// and columns x, so the O at index 6 of row 3 becomes White at (6, 3). stoneCount has to be kept
// by hand because at() only writes the cell.
BoardRecord MiddleGame() {
    BoardRecord board{};
    windowSize = 15;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            const char c = kMiddleGame[y][x];
            if (c == '.') continue;
            board.at(x, y) = c == 'X' ? Black : White;
            ++board.stoneCount;
        }
    return board;
}

// The rule lives in global settings that outlast a benchmark, so whoever sets one puts 0 back at
// the end; BM_QuickMove sets none and relies on that. Rule 0 clears both flags.
void SetRule(int rule) {
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
}

// The cases are collected before the timed loop, so that only ClassifyLine is measured.
void BM_ClassifyLine(benchmark::State& state) {
    SetRule(static_cast<int>(state.range(0)));
    // Every line through every cell of the middle game, both colours on the empty cells.
    BoardRecord board = MiddleGame();
    LineBoard lines;
    BuildLineBoard(board.cells, 15, lines);
    std::vector<std::pair<std::vector<int32_t>, int>> cases;
    for (int x = 0; x < 15; ++x)
        for (int y = 0; y < 15; ++y)
            for (int d = 0; d < 4; ++d) {
                FramedLine f;
                ExtractFramedLine(lines + LineStart(d, x, y, 15), 15, f);
                // The frame puts two cells before the line, so position p is f[p + 2], while
                // ClassifyLine takes p itself.
                const int p = LinePosition(d, x, y, 15);
                for (int32_t stone : {Black, White}) {
                    if (f[p + 2] != Empty && f[p + 2] != stone) continue;
                    f[p + 2] = stone;
                    cases.emplace_back(std::vector<int32_t>(f, f + kFramedLineSize), p);
                }
            }
    for (auto _ : state)
        for (const auto& [line, p] : cases) benchmark::DoNotOptimize(ClassifyLine(line.data(), p));
    // Makes the reported rate one per classified line, not one per pass over the cases.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cases.size()));
    SetRule(0);
}
BENCHMARK(BM_ClassifyLine)->Arg(0)->Arg(1)->Arg(4);

// Arguments: the rule, and whether the plus mode's network accumulators are kept.
void BM_UpdatePatternsPlaceRemove(benchmark::State& state) {
    SetRule(static_cast<int>(state.range(0)));
    BoardRecord board = MiddleGame();
    InvalidatePatterns(board);
    SetNetworkAccumulators(state.range(1) != 0);
    for (auto _ : state) {
        // (10, 8) is empty in the diagram. Taking the stone off again gives each iteration the
        // same starting board, so the time covers two updates. The stone count must move with the
        // cell.
        board.at(10, 8) = Black;
        ++board.stoneCount;
        UpdatePatterns(board);
        board.at(10, 8) = Empty;
        --board.stoneCount;
        UpdatePatterns(board);
        benchmark::ClobberMemory();
    }
    // The accumulator switch is global too and would otherwise carry over into the next benchmark.
    SetNetworkAccumulators(false);
    SetRule(0);
}
BENCHMARK(BM_UpdatePatternsPlaceRemove)->ArgsProduct({{0, 1, 4}, {0, 1}});

void BM_QuickMove(benchmark::State& state) {
    BoardRecord board = MiddleGame();
    // The pattern cache may still describe another benchmark's board.
    InvalidatePatterns(board);
    for (auto _ : state) benchmark::DoNotOptimize(QuickMove(board));
}
BENCHMARK(BM_QuickMove);

// Positions from the engine's own games, as move lists (Black first) on a 15x15 board.
struct Game {
    const char* name;
    int rule;
    const char* moves;
};
// Benchmarks pick games by index, so the order matters: BM_RenjuFoulAllCells takes entry 2. A move
// list split over several literals needs the space at the end of each piece.
const Game kThreatGames[] = {
    {"free, VCF win", 0,
     "7,7 8,8 7,9 7,8 6,8 5,9 5,7 4,6 8,6 4,8 6,7 4,7 4,9 3,7 2,6 2,8 5,5 3,8 5,8 7,6 7,5 1,9 0,10 "
     "6,4 9,5 10,4 6,5 8,5 6,6 6,9 4,4 3,3"},
    {"free, no win", 0, "7,7 8,8 7,9 7,8 6,8 5,9 5,7 4,6 8,6 4,8 6,7 4,7"},
    {"renju, crowded", 4,
     "7,7 8,8 7,9 7,8 6,8 5,9 6,6 6,7 5,6 7,6 5,7 4,6 4,8 3,9 8,5 5,5 8,4 7,5 9,5 8,6 6,4 4,9 2,9 "
     "3,10 5,8 3,8 3,7 5,10 8,10 9,11 2,7 4,10 2,10 3,12 3,11 4,11 6,9 4,12 4,13 7,12"},
};

// Colours alternate from Black: "7,7 8,8" puts Black on (7, 7) and White on (8, 8). Moves are not
// checked, so the lists must hold legal ones.
BoardRecord GameBoard(const Game& g) {
    BoardRecord board{};
    windowSize = 15;
    int32_t stone = Black;
    for (const char* c = g.moves; *c != '\0';) {
        char* end;
        const long x = std::strtol(c, &end, 10);
        // end stands on the comma here, hence the + 1.
        const long y = std::strtol(end + 1, &end, 10);
        board.at(int(x), int(y)) = stone;
        stone = -stone;
        ++board.stoneCount;
        c = *end == ' ' ? end + 1 : end;
    }
    return board;
}

void BM_SearchVcf(benchmark::State& state) {
    const Game& g = kThreatGames[state.range(0)];
    SetRule(g.rule);
    BoardRecord board = GameBoard(g);
    // Clears both stop flags, which are global, before the search.
    stopState.store(kStopNone);
    mainSearch.searchAborted = 0;
    int32_t r = 0;
    for (auto _ : state) r = SearchVcf(board, 1, board.SideToMove(), 8);
    // Cell codes on a 15x15 board run from 0 to 224, so a result below 225 is a winning move.
    state.SetLabel(std::string(g.name) + (r < 225 ? ": win" : ": none"));
    SetRule(0);
}
BENCHMARK(BM_SearchVcf)->DenseRange(0, 2);

void BM_RenjuFoulAllCells(benchmark::State& state) {
    SetRule(4);
    BoardRecord board = GameBoard(kThreatGames[2]);
    LineBoard lines;
    BuildLineBoard(board.cells, 15, lines);
    int fouls = 0;
    for (auto _ : state) {
        // Reset on each pass, so the label gives the fouls of one pass.
        fouls = 0;
        for (int x = 0; x < 15; ++x)
            for (int y = 0; y < 15; ++y)
                if (board.at(x, y) == Empty) fouls += RenjuFoul(lines, x, y) != NoFoul;
    }
    state.SetLabel("fouls: " + std::to_string(fouls));
    // Only empty cells are tested: 225 - 40 stones = 185 per pass.
    state.SetItemsProcessed(state.iterations() * (225 - board.stoneCount));
    SetRule(0);
}
BENCHMARK(BM_RenjuFoulAllCells);

}  // namespace

BENCHMARK_MAIN();
