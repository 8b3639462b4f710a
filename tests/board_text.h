// Boards drawn as text for the tests: one string per row y, one character per column x;
// 'X' Black, 'O' White, anything else empty. Sets windowSize to the number of rows.
#pragma once

#include <string>
#include <vector>

#include "Value/board.h"

inline BoardRecord BoardFromText(const std::vector<std::string>& rows) {
    BoardRecord board{};
    windowSize = static_cast<int32_t>(rows.size());
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const char c = rows[y][x];
            if (c == 'X' || c == 'O') {
                board.at(static_cast<int>(x), static_cast<int>(y)) = c == 'X' ? Black : White;
                ++board.stoneCount;
            }
        }
    return board;
}

// Saves the engine settings and restores them when the test ends.
#include "protocol/settings.h"
struct SettingsGuard {
    EngineSettings saved = settings;
    ~SettingsGuard() { settings = saved; }
};
