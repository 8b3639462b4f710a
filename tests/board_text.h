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

// A framed line from text: 'X' Black, 'O' White, '#' a wall inside the line (a cell off the
// board), anything else empty; two walls at each end. Sets windowSize to the line length.
struct TextLine {
    FramedLine cells;
    explicit TextLine(const std::string& text) {
        const int n = static_cast<int>(text.size());
        windowSize = n;
        for (int32_t& c : cells) c = wall;
        for (int i = 0; i < n; ++i) {
            const char ch = text[static_cast<size_t>(i)];
            cells[i + 2] = ch == 'X' ? Black : ch == 'O' ? White : ch == '#' ? wall : Empty;
        }
    }
};

// Saves the engine settings and restores them when the test ends.
#include "protocol/settings.h"
struct SettingsGuard {
    EngineSettings saved = settings;
    ~SettingsGuard() { settings = saved; }
};

// The three rule settings, for tables of cases run under each.
enum class Rule { kFree, kExact, kRenju };

inline void UseRule(Rule rule) {
    settings.exactFiveRule = rule == Rule::kExact ? 1 : 0;
    settings.renjuRule = rule == Rule::kRenju ? 1 : 0;
}

inline const char* RuleName(Rule rule) {
    return rule == Rule::kFree ? "free" : rule == Rule::kExact ? "exact" : "renju";
}
