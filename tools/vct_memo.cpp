// How much the plus mode's VCT search holds and how long its calls take on crowded boards.
// Random positions without fours (so that every forced win starts from threes) are searched as
// the plus root does it: our own VCT, the opponent's, and, when the opponent has one, one search
// per candidate cell near the stones. Each call gets the same time share as in play at the given
// move time. Prints the most memo slots one move request filled, the largest node count and the
// slowest call, and the peak resident memory of the process (the memo is a fixed table, so that
// is its worst case, whatever the positions).
//   build/quillmoor-vct-memo [rule 0|1|4] [seconds] [board size] [turn ms] [seed]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "AI/clock.h"
#include "AI/think.h"
#include "Value/board.h"
#include "Value/pattern_cache.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"
#include "threat/vct.h"
#include "tool_support.h"

namespace {

int n = 20;

// Stones placed at random near the ones already there (within two cells), no fours.
BoardRecord RandomPosition(int stones, std::mt19937& rng) {
    BoardRecord b{};
    const int c = n / 2;
    b.at(c, c) = Black;
    b.stoneCount = 1;
    for (int i = 1; i < stones; ++i) {
        const int32_t stone = i % 2 == 0 ? Black : White;
        bool placed = false;
        for (int tries = 0; tries < 4000 && !placed; ++tries) {
            const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
            if (b.at(x, y) != Empty || MakesFour(b, x, y, stone, n)) continue;
            bool near = false;
            for (int dx = -2; dx <= 2 && !near; ++dx)
                for (int dy = -2; dy <= 2 && !near; ++dy) {
                    const int cx = x + dx, cy = y + dy;
                    near = cx >= 0 && cy >= 0 && cx < n && cy < n && b.at(cx, cy) != Empty;
                }
            if (!near) continue;
            b.at(x, y) = stone;
            placed = true;
        }
        if (!placed) break;
        b.stoneCount = i + 1;
    }
    return b;
}

struct Measure {
    int64_t slots = 0, nodes = 0;
    double slowestMs = 0;
    int calls = 0, wins = 0;
};

int32_t Timed(BoardRecord& b, int32_t attacker, int64_t shareMs, Measure& m) {
    const int64_t before = vctNodeCount;
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = SearchVct(b, attacker, kMaxVctDepth, {ClockMs() + shareMs, 0});
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.slowestMs = std::max(m.slowestMs, ms);
    m.nodes = std::max(m.nodes, vctNodeCount - before);
    ++m.calls;
    return r;
}

// One move request of the plus root, with the shares of its expected time.
Measure Probe(BoardRecord& b, int32_t turnMs) {
    Measure m;
    const int64_t expected = turnMs - 100;
    ResetVctMemo();
    InvalidatePatterns(b);
    const int32_t side = b.SideToMove();
    if (Timed(b, side, expected / 20, m) < n * n) {
        ++m.wins;
    } else if (Timed(b, -side, expected / 20, m) < n * n) {
        ++m.wins;
        const int64_t end = ClockMs() + expected / 10;
        for (int x = 0; x < n && ClockMs() < end; ++x)
            for (int y = 0; y < n && ClockMs() < end; ++y) {
                if (b.at(x, y) != Empty) continue;
                b.at(x, y) = side;
                ++b.stoneCount;
                Timed(b, -side, std::max<int64_t>(end - ClockMs(), 1), m);
                b.at(x, y) = Empty;
                --b.stoneCount;
            }
    }
    m.slots = VctMemoSlotsInUse();
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int rule = argc > 1 ? std::atoi(argv[1]) : 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    n = argc > 3 ? std::clamp(std::atoi(argv[3]), 5, 20) : 20;
    const int32_t turnMs = argc > 4 ? std::atoi(argv[4]) : 1000;
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1;
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
    boardSize = n;
    windowSize = n;
    stopState.store(kStopNone);
    std::mt19937 rng(seed);

    const long startKb = PeakResidentKb();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Measure worst;
    int probes = 0, wins = 0;
    while (elapsed() < seconds) {
        BoardRecord b = RandomPosition(20 + static_cast<int>(rng() % (n * n / 2)), rng);
        const Measure m = Probe(b, turnMs);
        ++probes;
        wins += m.wins;
        worst.slots = std::max(worst.slots, m.slots);
        worst.nodes = std::max(worst.nodes, m.nodes);
        worst.slowestMs = std::max(worst.slowestMs, m.slowestMs);
        worst.calls = std::max(worst.calls, m.calls);
    }
    std::printf("rule %d, %dx%d, %d ms per move: %d move requests in %.0f s, %d with a VCT found\n",
                rule, n, n, turnMs, probes, elapsed(), wins);
    std::printf("most memo slots of one move request: %lld of %lld (%.1f%%); memo table %lld MiB\n",
                static_cast<long long>(worst.slots), static_cast<long long>(kVctMemoBytes / 8),
                100.0 * double(worst.slots) / double(kVctMemoBytes / 8),
                static_cast<long long>(kVctMemoBytes >> 20));
    std::printf("largest call: %lld nodes; slowest call: %.1f ms; most calls of one request: %d\n",
                static_cast<long long>(worst.nodes), worst.slowestMs, worst.calls);
    std::printf("peak resident memory: %ld KB (at start %ld KB)\n", PeakResidentKb(), startKb);
    return 0;
}
