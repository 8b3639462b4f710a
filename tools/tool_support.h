// Small helpers shared by the programs in tools/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Value/board.h"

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
