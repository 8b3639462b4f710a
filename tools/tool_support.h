// Small helpers shared by the programs in tools/.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AI/think.h"
#include "AI/transposition.h"
#include "Value/board.h"
#include "Value/pattern_cache.h"
#include "Value/random.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"

// Readies a search of the game record as the bench runs one: the same random seed and keys, an
// empty table, no stop, the bench's hard limit. Returns the board for RunTimedSearch, whose
// window is `w`.
inline BoardRecord PrepareBenchSearch(Window& w) {
    SeedRandom(1232356);
    InitZobristKeys();
    ClearTable();
    WaitForTableFill();
    w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    stopState.store(kStopNone);
    hardLimitMs.store(TimeBudgetMs(15));
    return board;
}

// True when a stone of this colour on (x, y) of an n x n board would make five, or a four (some
// window of five cells through it holding four such stones and one empty cell).
inline bool MakesFour(const BoardRecord& b, int x, int y, int32_t stone, int n) {
    constexpr int kDirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto& [dx, dy] : kDirs)
        for (int start = -4; start <= 0; ++start) {
            int own = 0, empty = 0;
            for (int k = start; k < start + 5; ++k) {
                const int cx = x + k * dx, cy = y + k * dy;
                if (cx < 0 || cy < 0 || cx >= n || cy >= n) break;
                const int32_t c = k == 0 ? stone : b.at(cx, cy);
                own += c == stone;
                empty += c == Empty;
            }
            if (own == 5 || (own == 4 && empty == 1)) return true;
        }
    return false;
}

// The process's peak resident set in KB (VmHWM), or -1 where it cannot be read.
inline long PeakResidentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// A game as tools/match.py writes it in SGF.
struct SgfGame {
    int size = 0;
    std::string rule;
    double blackResult = -1;  // 1, 0, 0.5; -1 unknown
    std::vector<int> moves;   // CellCode
};

inline bool ReadSgfGame(const char* path, SgfGame& g) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string t = ss.str();
    const auto field = [&](const char* tag) -> std::string {
        const size_t p = t.find(tag);
        if (p == std::string::npos) return "";
        const size_t q = t.find(']', p);
        return t.substr(p + std::strlen(tag), q - p - std::strlen(tag));
    };
    g.size = std::atoi(field("SZ[").c_str());
    g.rule = field("RU[");
    const std::string re = field("RE[");
    g.blackResult = re.rfind("B+", 0) == 0   ? 1
                    : re.rfind("W+", 0) == 0 ? 0
                    : re == "Draw"           ? 0.5
                                             : -1;
    for (size_t p = 0; (p = t.find(';', p)) != std::string::npos; ++p) {
        if (p + 5 >= t.size() || (t[p + 1] != 'B' && t[p + 1] != 'W') || t[p + 2] != '[') continue;
        const int x = t[p + 3] - 'a', y = t[p + 4] - 'a';
        if (x < 0 || y < 0 || x >= g.size || y >= g.size) return false;
        g.moves.push_back(CellCode(x, y));
    }
    return g.size >= 5 && g.size <= 20 && g.blackResult >= 0 && !g.moves.empty();
}

// Prints a class table as (last class of a range, value) pairs, merging equal neighbours, in
// the form the engine's sources hold them, with `decimals` 0 or 1.
inline void PrintRanges(const char* name, const double* v, int count, int decimals) {
    const double unit = decimals > 0 ? 10 : 1;
    std::printf("constexpr std::pair<int, double> %s[] = {\n   ", name);
    int column = 3;
    for (int c = 0; c < count; ++c) {
        if (c + 1 < count && std::lround(v[c] * unit) == std::lround(v[c + 1] * unit)) continue;
        char item[40];
        std::snprintf(item, sizeof item, " {%d, %.*f},", c, decimals,
                      static_cast<double>(std::lround(v[c] * unit)) / unit);
        if (column + std::strlen(item) > 98) std::printf("\n   "), column = 3;
        std::printf("%s", item);
        column += static_cast<int>(std::strlen(item));
    }
    std::printf("\n};\n");
}

// The search's board, on its window `w`, of the first `count` moves of g, with the pattern
// cache describing it.
inline BoardRecord SearchBoardOf(const SgfGame& g, int count, Window& w) {
    boardSize = g.size;
    for (int i = 0; i < count; ++i) game.moves[i] = g.moves[i];
    game.moveCount.store(count);
    w = ChooseWindow();
    BoardRecord board = BuildSearchBoard(w);
    UpdatePatterns(board);
    return board;
}

// Sets the rule (0 free-style, 1 exact five, 4 renju) for reading games with a whole-board window
// and returns its name as match SGFs give it.
inline const char* UseRuleForGames(int rule) {
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
    settings.staticWindow = 0;
    return rule == 4 ? "renju" : rule == 1 ? "exact" : "freestyle";
}

// Calls visit(game, heldOut) for each readable game of `files` played under `ruleName`, holding
// one game in five out; returns the number of games.
template <class Visit>
int ForEachGame(const std::vector<const char*>& files, const char* ruleName, Visit visit) {
    int games = 0;
    for (const char* path : files) {
        SgfGame g;
        if (!ReadSgfGame(path, g) || g.rule.rfind(ruleName, 0) != 0) continue;
        visit(g, games % 5 == 4);
        ++games;
    }
    return games;
}

// Adam's moment estimates (b1 0.9, b2 0.999) for the parameters of a fit.
struct Adam {
    std::vector<double> m, v;
    explicit Adam(size_t n) : m(n, 0.0), v(n, 0.0) {}
    // Moves parameter k, w, against its gradient g at step `step` (from 1).
    void Step(size_t k, double& w, double g, int step, double rate) {
        constexpr double b1 = 0.9, b2 = 0.999;
        m[k] = b1 * m[k] + (1 - b1) * g;
        v[k] = b2 * v[k] + (1 - b2) * g * g;
        const double mh = m[k] / (1 - std::pow(b1, step)), vh = v[k] / (1 - std::pow(b2, step));
        w -= rate * mh / (std::sqrt(vh) + 1e-12);
    }
};
