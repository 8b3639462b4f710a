// How large the threat search's memo grows. Crowded 20x20 positions are made by random play
// (no fours), then improved by hill climbing towards the largest memo; each is searched as the
// root search does it: our own forced win, the opponent's, and, when the opponent has one, the
// defence scan over every empty cell. Prints the largest memo of one call (entries and heap
// bytes), the slowest call, and the worst position. With --board, measures one position drawn
// as 20 lines of 20 characters (X Black, O White, anything else empty).
//   build/quillmoor-vcf-memo [rule 0|1|4] [seconds] [seed]
//   build/quillmoor-vcf-memo --board FILE [rule 0|1|4]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "AI/think.h"
#include "Value/board.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"
#include "threat/vcf.h"
#include "threat/visited.h"
#include "tool_support.h"

namespace {

constexpr int kN = 20;

struct Measure {
    size_t entries = 0;    // largest memo after one root call
    size_t heapBytes = 0;  // heap the memo held then, beyond an empty memo
    double slowestMs = 0;  // slowest root call
    int calls = 0;
    bool threatened = false;
    bool ownWin = false;
};

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// Places a stone of the given colour on a random empty cell where it makes no four. Positions
// without fours make every forced win start from threes: the deepest threat searches.
bool PlaceRandom(BoardRecord& b, int32_t stone, std::mt19937& rng) {
    for (int tries = 0; tries < 2000; ++tries) {
        const int x = static_cast<int>(rng() % kN), y = static_cast<int>(rng() % kN);
        if (b.at(x, y) != Empty || MakesFour(b, x, y, stone, kN)) continue;
        b.at(x, y) = stone;
        return true;
    }
    return false;
}

BoardRecord RandomPosition(int stones, std::mt19937& rng) {
    BoardRecord b{};
    for (int i = 0; i < stones; ++i) {
        if (!PlaceRandom(b, i % 2 == 0 ? Black : White, rng)) break;
        b.stoneCount = i + 1;
    }
    return b;
}

// One root call, timed, with the memo it leaves behind.
int32_t RootVcf(BoardRecord& b, int32_t attacker, int32_t depth, Measure& m) {
    VisitedSet.clear();
    const size_t before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = SearchVcf(b, 1, attacker, depth);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const size_t after = HeapInUse();
    m.entries = std::max(m.entries, VisitedSet.size());
    m.heapBytes = std::max(m.heapBytes, after > before ? after - before : 0);
    m.slowestMs = std::max(m.slowestMs, ms);
    ++m.calls;
    return r;
}

// The root search's threat calls on this position.
Measure Probe(BoardRecord& b) {
    Measure m;
    const int32_t side = b.SideToMove();
    if (RootVcf(b, side, 8, m) < kN * kN) {
        m.ownWin = true;
        return m;
    }
    m.threatened = RootVcf(b, -side, 7, m) < kN * kN;
    if (!m.threatened) return m;
    for (int x = 0; x < kN; ++x)
        for (int y = 0; y < kN; ++y) {
            if (b.at(x, y) != Empty) continue;
            b.at(x, y) = side;
            ++b.stoneCount;
            RootVcf(b, -side, 7, m);
            b.at(x, y) = Empty;
            --b.stoneCount;
        }
    return m;
}

// Moves one random stone to a random empty cell (same colour, so the side to move stays).
BoardRecord Mutate(const BoardRecord& from, std::mt19937& rng) {
    BoardRecord b = from;
    for (int tries = 0; tries < 2000; ++tries) {
        const int x = static_cast<int>(rng() % kN), y = static_cast<int>(rng() % kN);
        if (b.at(x, y) == Empty) continue;
        const int32_t stone = b.at(x, y);
        b.at(x, y) = Empty;
        if (PlaceRandom(b, stone, rng)) return b;
        b.at(x, y) = stone;
    }
    return b;
}

bool ReadBoard(const char* path, BoardRecord& b) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    b = BoardRecord{};
    char line[256];
    for (int y = 0; y < kN && std::fgets(line, sizeof line, f) != nullptr; ++y)
        for (int x = 0; x < kN && line[x] != '\0' && line[x] != '\n'; ++x) {
            const int32_t stone = line[x] == 'X' ? Black : line[x] == 'O' ? White : Empty;
            b.at(x, y) = stone;
            b.stoneCount += stone != Empty;
        }
    std::fclose(f);
    return true;
}

void PrintBoard(const BoardRecord& b) {
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x)
            std::putchar(b.at(x, y) == Black ? 'X' : b.at(x, y) == White ? 'O' : '.');
        std::putchar('\n');
    }
}

void Report(const Measure& m) {
    std::printf("largest memo of one call: %zu entries, %.2f MB of heap (%.0f bytes/entry)\n",
                m.entries, m.heapBytes / 1048576.0,
                m.entries ? double(m.heapBytes) / m.entries : 0.0);
}

void Setup(int rule) {
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
    boardSize = kN;
    windowSize = kN;
    stopState.store(kStopNone);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--board") == 0) {
        Setup(argc > 3 ? std::atoi(argv[3]) : 0);
        BoardRecord b;
        if (!ReadBoard(argv[2], b)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const Measure m = Probe(b);
        std::printf(
            "%s to move, %s, %s, %d calls in %.0f ms\n",
            b.SideToMove() == Black ? "Black" : "White",
            m.ownWin ? "own forced win" : "no own forced win",
            m.threatened ? "defence scan ran" : "no scan", m.calls,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        Report(m);
        std::printf("slowest root threat call: %.1f ms\n", m.slowestMs);
        return 0;
    }
    const int rule = argc > 1 ? std::atoi(argv[1]) : 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
    Setup(rule);
    std::mt19937 rng(seed);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Random crowded positions first, then climb from the one with the largest memo.
    BoardRecord best{};
    Measure bestMeasure, slowest;
    int probes = 0, threatenedProbes = 0;
    auto consider = [&](BoardRecord& b) {
        const Measure m = Probe(b);
        ++probes;
        threatenedProbes += m.threatened;
        if (m.slowestMs > slowest.slowestMs) slowest = m;
        if (m.entries >= bestMeasure.entries) {
            bestMeasure = m;
            best = b;
            return true;
        }
        return false;
    };
    while (elapsed() < seconds / 3) {
        BoardRecord b = RandomPosition(120 + static_cast<int>(rng() % 161), rng);
        consider(b);
    }
    while (elapsed() < seconds) {
        BoardRecord b = Mutate(best, rng);
        consider(b);
    }

    std::printf("rule %d, %d positions probed (%d with the opponent threatening), %.0f s\n", rule,
                probes, threatenedProbes, elapsed());
    Report(bestMeasure);
    std::printf("slowest root threat call: %.1f ms\n", slowest.slowestMs);
    std::printf("worst position (%d stones, %s to move, %s, %d calls):\n", best.stoneCount,
                best.SideToMove() == Black ? "Black" : "White",
                bestMeasure.threatened ? "defence scan ran" : "no scan", bestMeasure.calls);
    PrintBoard(best);
    return 0;
}
