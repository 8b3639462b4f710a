// The search benchmark: a fixed set of positions, each searched to a fixed node limit. The total
// node count is the search's signature: a change that alters it changes how the engine searches.
//   build/quillmoor-bench [--plus] [node limit per position] [--table-bits N] [--threads N]
// In plus mode (--plus, INFO plus 1) the count is a signature of its own. --table-bits runs with a
// table of 2^N entries, as a manager's memory limit would make it (the node count then differs
// from the signature). --threads runs the plus mode with N search threads (INFO thread_num): the
// node limit is the think thread's, the count adds the helpers' and is no signature, and the node
// rate to read is the nodes per second of wall time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AI/plus_threads.h"
#include "AI/root.h"
#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/random.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vct.h"
#include "tool_support.h"

namespace {

struct Position {
    const char* name;
    int rule;  // 0 free, 1 exact five, 4 renju
    int size;
    const char* moves;  // "x,y x,y ...", Black first
};

// Positions from the engine's own games: openings, middle games, and positions a few moves
// before a win.
const Position kPositions[] = {
    {"free 15 opening", 0, 15, "7,7 8,8 7,9 7,8 6,8 5,9"},
    {"free 15 middle", 0, 15,
     "7,7 8,8 7,9 7,8 6,8 5,9 5,7 4,6 8,6 4,8 6,7 4,7 4,9 3,7 2,6 2,8 5,5 3,8 5,8 7,6"},
    {"free 15 tactical", 0, 15,
     "7,7 8,8 7,9 7,8 6,8 5,9 5,7 4,6 8,6 4,8 6,7 4,7 4,9 3,7 2,6 2,8 5,5 3,8 5,8 7,6 7,5 1,9 0,10 "
     "6,4 9,5 10,4 6,5 8,5 6,6 6,9 4,4 3,3"},
    {"exact 15 middle", 1, 15, "7,7 8,8 6,8 8,6 7,9 8,7 8,9 6,9 7,8 7,10 5,8 8,10 4,8 3,8 5,6 8,5"},
    {"exact 15 tactical", 1, 15,
     "7,7 8,8 6,8 8,6 7,9 8,7 8,9 6,9 7,8 7,10 5,8 8,10 4,8 3,8 5,6 8,5 8,4 6,7 7,5 7,6"},
    {"renju 15 opening", 4, 15, "7,7 8,8 7,9 7,8 6,8"},
    {"renju 15 middle", 4, 15,
     "7,7 8,8 7,9 7,8 6,8 5,9 6,6 6,7 5,6 7,6 5,7 4,6 4,8 3,9 8,5 5,5 8,4 7,5 9,5 8,6 6,4 4,9 2,9 "
     "3,10"},
    {"renju 15 tactical", 4, 15,
     "7,7 8,8 7,9 7,8 6,8 5,9 6,6 6,7 5,6 7,6 5,7 4,6 4,8 3,9 8,5 5,5 8,4 7,5 9,5 8,6 6,4 4,9 2,9 "
     "3,10 5,8 3,8 3,7 5,10 8,10 9,11 2,7 4,10 2,10 3,12 3,11 4,11 6,9 4,12 4,13 7,12"},
    {"free 20 middle", 0, 20,
     "10,10 11,11 10,12 9,11 10,11 10,9 11,10 9,10 9,12 8,13 12,9 13,8 10,13 10,14 13,10 11,12 "
     "11,8 10,7 14,10 12,10 14,9 14,11"},
    {"free 20 tactical", 0, 20,
     "10,10 11,11 10,12 9,11 10,11 10,9 11,10 9,10 9,12 8,13 12,9 13,8 10,13 10,14 13,10 11,12 "
     "11,8 10,7 14,10 12,10 14,9 14,11 15,9 13,9 15,7 13,11 15,8 12,11 15,11 15,10 16,7 17,6 16,9 "
     "11,14"},
};

bool LoadPosition(const Position& p) {
    boardSize = p.size;
    int32_t count = 0;
    for (const char* c = p.moves; *c != '\0';) {
        char* end;
        const long x = std::strtol(c, &end, 10);
        if (*end != ',') return false;
        const long y = std::strtol(end + 1, &end, 10);
        if (x < 0 || y < 0 || x >= p.size || y >= p.size || count >= kMaxMoves) return false;
        game.moves[count++] = CellCode(int32_t(x), int32_t(y));
        c = *end == ' ' ? end + 1 : end;
    }
    game.moveCount.store(count);
    return true;
}

// Processor time of the calling thread, or 0 where it cannot be read.
double ThreadCpuMs() {
#if defined(__linux__)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
#else
    return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int32_t nodeLimit = 200000;
    bool plus = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table-bits") == 0 && i + 1 < argc)
            SetTableBits(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--plus") == 0)
            plus = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            settings.threadNum = std::max(1, std::atoi(argv[++i]));
        else
            nodeLimit = std::atoi(argv[i]);
    }
    replyStream = std::fopen("/dev/null", "w");
    if (replyStream == nullptr) replyStream = stderr;
    settings.turnTimeMs = settings.matchTimeMs = 99999999;
    settings.staticWindow = 1;
    settings.nodeLimit = nodeLimit;
    settings.plus = plus ? 1 : 0;

    int64_t totalNodes = 0, totalMs = 0, totalVctNodes = 0;
    double totalCpuMs = 0;
    std::printf("%-20s %6s %7s %7s %9s\n", "position", "move", "score", "depth", "nodes");
    for (const Position& p : kPositions) {
        if (!LoadPosition(p)) {
            std::printf("%-20s bad position\n", p.name);
            return 1;
        }
        settings.exactFiveRule = p.rule == 1;
        settings.renjuRule = p.rule == 4;
        Window w;
        BoardRecord board = PrepareBenchSearch(w);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        const int32_t r = RunTimedSearch(board);
        totalCpuMs += ThreadCpuMs() - cpuStart;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        char move[16];
        std::snprintf(move, sizeof move, "%d,%d", w.x0 + r % w.size, w.y0 + r / w.size);
        char depth[16];
        if (lastReport.threatWin)
            std::snprintf(depth, sizeof depth, plus ? "threat" : "VCF");
        else
            std::snprintf(depth, sizeof depth, "%d-%d", lastReport.depth,
                          lastReport.selectiveDepth);
        std::printf("%-20s %6s %7d %7s %9d\n", p.name, move, lastReport.score, depth,
                    lastReport.nodes);
        totalNodes += lastReport.nodes;
        totalVctNodes += vctNodeCount;
        totalMs += ms;
    }
    std::printf("Total nodes: %lld\n", static_cast<long long>(totalNodes));
    std::printf("Time: %lld ms, nodes/second: %lld\n", static_cast<long long>(totalMs),
                static_cast<long long>(totalMs > 0 ? totalNodes * 1000 / totalMs : 0));
    if (plus) std::printf("VCT nodes: %lld\n", static_cast<long long>(totalVctNodes));
    // The search runs on this thread, so its processor time leaves out whatever else the
    // machine runs; on a busy machine this rate is the steadier of the two.
    if (totalCpuMs > 0 && settings.threadNum == 1)
        std::printf("Search CPU time: %.0f ms, nodes/CPU-second: %lld\n", totalCpuMs,
                    static_cast<long long>(static_cast<double>(totalNodes) * 1000 / totalCpuMs));
    std::printf("Peak resident memory: %ld KB\n", PeakResidentKb());
    std::printf("Table entries: 2^%d\n", TableBits());
    if (plus && settings.threadNum > 1) std::printf("Search threads: %d\n", SearchThreadCount());
    return 0;
}
