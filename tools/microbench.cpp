// Micro-benchmarks of the innermost pattern routines. Not run by the tests:
//   build/quillmoor_microbench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AI/quick_move.h"
#include "Value/line_pattern.h"
#include "Value/pattern_cache.h"
#include "protocol/settings.h"

namespace {

// A 15x15 middle game, 32 stones, Black to move.
const std::vector<std::string> kMiddleGame = {
    "...............", "...............", "...............", "......O........", ".....XO.O......",
    "....OXXXO......", "....XOXOX......", "...XOXXOOX.....", "....OXOXXO.....", ".....XOO.X.....",
    "......XO.......", ".....O.X.......", "...............", "...............", "...............",
};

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

void SetRule(int rule) {
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
}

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
                const int p = LinePosition(d, x, y, 15);
                for (int32_t stone : {Black, White}) {
                    if (f[p + 2] != Empty && f[p + 2] != stone) continue;
                    f[p + 2] = stone;
                    cases.emplace_back(std::vector<int32_t>(f, f + kFramedLineSize), p);
                }
            }
    for (auto _ : state)
        for (const auto& [line, p] : cases) benchmark::DoNotOptimize(ClassifyLine(line.data(), p));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cases.size()));
    SetRule(0);
}
BENCHMARK(BM_ClassifyLine)->Arg(0)->Arg(1)->Arg(4);

void BM_UpdatePatternsPlaceRemove(benchmark::State& state) {
    SetRule(static_cast<int>(state.range(0)));
    BoardRecord board = MiddleGame();
    InvalidatePatterns(board);
    for (auto _ : state) {
        board.at(10, 8) = Black;
        ++board.stoneCount;
        UpdatePatterns(board);
        board.at(10, 8) = Empty;
        --board.stoneCount;
        UpdatePatterns(board);
        benchmark::ClobberMemory();
    }
    SetRule(0);
}
BENCHMARK(BM_UpdatePatternsPlaceRemove)->Arg(0)->Arg(1)->Arg(4);

void BM_QuickMove(benchmark::State& state) {
    BoardRecord board = MiddleGame();
    InvalidatePatterns(board);
    for (auto _ : state) benchmark::DoNotOptimize(QuickMove(board));
}
BENCHMARK(BM_QuickMove);

}  // namespace

BENCHMARK_MAIN();
