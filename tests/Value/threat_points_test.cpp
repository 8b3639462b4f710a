// Five points of a four and defence points of an open three, read off one framed line.
#include "Value/threat_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "board_text.h"

namespace {

struct Case {
    const char* line;
    int p;
    Rule rule;
    int32_t expected;
};

std::string Describe(const Case& c) {
    const char* rule = RuleName(c.rule);
    return std::string(c.line) + " at " + std::to_string(c.p) + " (" + rule + ")";
}

}  // namespace

TEST(LineFivePoints, WorkedLines) {
    SettingsGuard guard;
    const Case cases[] = {
        // Open four: the free branch reports the far point first, the exact branch the near one.
        {"..XXXX..", 2, Rule::kFree, TwoPoints(6, 1)},
        {"..XXXX..", 2, Rule::kExact, TwoPoints(1, 6)},
        {"..XXXX..", 5, Rule::kFree, TwoPoints(6, 1)},
        // Renju: Black plays under the exact branch, White under the free one.
        {"..XXXX..", 2, Rule::kRenju, TwoPoints(1, 6)},
        {"..OOOO..", 2, Rule::kRenju, TwoPoints(6, 1)},
        // Completing XXXXX. would make six: a five for the free rule, nothing for the exact one.
        {"XXXXX.", 1, Rule::kFree, OnePoint(5)},
        {"XXXXX.", 1, Rule::kExact, 0},
        {"XXXXX.", 1, Rule::kRenju, 0},
        // . X X X X . X: the far point would make six under the exact branch.
        {".XXXX.X", 1, Rule::kFree, TwoPoints(5, 0)},
        {".XXXX.X", 1, Rule::kExact, OnePoint(0)},
        // X X X X . with own stone at w-2: the near point overlines under the exact branch.
        {"X.XXXX.", 2, Rule::kExact, OnePoint(6)},
        {"X.XXXX.", 2, Rule::kFree, OnePoint(1)},
        // Four closed by the opponent or by the edge of the board.
        {"OXXXX.", 1, Rule::kFree, OnePoint(5)},
        {"XXXX.#", 0, Rule::kFree, OnePoint(4)},
        {"#XXXX.", 1, Rule::kExact, OnePoint(5)},
        // Two fours sharing the stone in one line, and the same shapes from a stone in one four
        // only.
        {"X.XXX.X", 3, Rule::kFree, TwoPoints(5, 1)},
        {"X.XXX.X", 3, Rule::kExact, TwoPoints(5, 1)},
        {"X.XXX.X", 2, Rule::kFree, TwoPoints(5, 1)},
        {"X.XXX.X", 0, Rule::kFree, OnePoint(1)},
        {"X.XXX.X", 0, Rule::kExact, OnePoint(1)},
        {"X.XXX.X", 6, Rule::kFree, OnePoint(5)},
        {"XX.XX.XX", 3, Rule::kFree, TwoPoints(5, 2)},
        {"XX.XX.XX", 4, Rule::kExact, TwoPoints(5, 2)},
        {"XX.XX.XX", 1, Rule::kFree, OnePoint(2)},
        {"XXX.X.XXX", 4, Rule::kFree, TwoPoints(5, 3)},
        {"XXX.X.XXX", 4, Rule::kExact, TwoPoints(5, 3)},
        {"XXX.X.XXX", 2, Rule::kFree, OnePoint(3)},
        // Exact branch: a seventh stone turns the second four into an overline.
        {"X.XXX.XX", 3, Rule::kExact, OnePoint(1)},
        {"X.XXX.XX", 3, Rule::kFree, TwoPoints(5, 1)},
        // Near the far end of a 20-cell line.
        {".............X.XXX.X", 16, Rule::kFree, TwoPoints(18, 14)},
        {".............X.XXX.X", 16, Rule::kExact, TwoPoints(18, 14)},
        {"...........XXX.X.XXX", 15, Rule::kFree, TwoPoints(16, 14)},
        {"...........XXX.X.XXX", 15, Rule::kExact, TwoPoints(16, 14)},
        {"...............XXXX.", 15, Rule::kExact, TwoPoints(14, 19)},
        {"...............XXXX.", 18, Rule::kFree, TwoPoints(19, 14)},
        // No four, and an empty cell.
        {"..XXX...", 2, Rule::kFree, 0},
        {"XX.O.XX", 0, Rule::kFree, 0},
        {"..XXXX..", 0, Rule::kFree, 0},
        {"..XXXX..", 1, Rule::kExact, 0},
    };
    for (const Case& c : cases) {
        UseRule(c.rule);
        TextLine line(c.line);
        EXPECT_EQ(LineFivePoints(line.cells, c.p), c.expected) << Describe(c);
    }
}

TEST(LineThreeDefences, WorkedLines) {
    SettingsGuard guard;
    const Case cases[] = {
        // Open three: the . X X X window is passed over, the next one answers.
        {"..XXX..", 2, Rule::kFree, TwoPoints(5, 1)},
        {"..XXX..", 4, Rule::kExact, TwoPoints(5, 1)},
        // Room on one side only: three points.
        {"..XXX.#", 2, Rule::kFree, ThreePoints(5, 0, 1)},
        {"..XXX.", 2, Rule::kFree, ThreePoints(5, 0, 1)},
        {"O.XXX..", 2, Rule::kFree, ThreePoints(6, 1, 5)},
        {"O.XXX.O", 2, Rule::kFree, 0},
        // Exact branch: an own stone one further out takes the room away.
        {"X..XXX..", 3, Rule::kFree, TwoPoints(6, 2)},
        {"X..XXX..", 3, Rule::kExact, ThreePoints(7, 2, 6)},
        {"X..XXX..", 3, Rule::kRenju, ThreePoints(7, 2, 6)},
        {"O..OOO..", 3, Rule::kRenju, TwoPoints(6, 2)},
        {"..XXX..X", 2, Rule::kExact, ThreePoints(5, 0, 1)},
        // Split threes.
        {".XX.X.", 1, Rule::kFree, ThreePoints(5, 0, 3)},
        {".XX.X.", 4, Rule::kExact, ThreePoints(5, 0, 3)},
        {".X.XX.", 1, Rule::kFree, ThreePoints(5, 0, 2)},
        {".X.XX.", 3, Rule::kExact, ThreePoints(5, 0, 2)},
        {".XX.X.X", 1, Rule::kFree, ThreePoints(5, 0, 3)},
        {".XX.X.X", 1, Rule::kExact, 0},
        {"X.X.XX.", 4, Rule::kExact, 0},
        {"X.X.XX.", 4, Rule::kFree, ThreePoints(6, 1, 3)},
        // Closed threes give nothing.
        {"OXXX..", 1, Rule::kFree, 0},
        {".XXXO.", 1, Rule::kFree, 0},
        {"X.XXX..", 2, Rule::kFree, 0},
        {".XX.XO", 1, Rule::kFree, 0},
        // The far end of a 20-cell line.
        {"................XXX.", 16, Rule::kFree, ThreePoints(19, 14, 15)},
        {"................XX.X", 16, Rule::kFree, 0},
        {"...............XX.X.", 15, Rule::kFree, ThreePoints(19, 14, 17)},
        // An empty cell.
        {"..XXX..", 1, Rule::kFree, 0},
        {"..XXX..", 5, Rule::kExact, 0},
    };
    for (const Case& c : cases) {
        UseRule(c.rule);
        TextLine line(c.line);
        const int32_t code = LineThreeDefences(line.cells, c.p);
        EXPECT_EQ(code, c.expected) << Describe(c);
        EXPECT_NE(PointCount(code), 1) << Describe(c);
    }
}

TEST(LineThreatPoints, LeaveTheLineUnchanged) {
    SettingsGuard guard;
    for (Rule rule : {Rule::kFree, Rule::kExact}) {
        UseRule(rule);
        for (const char* text : {"X.XXX.X", "..XXX..", "XX.XX.XX"}) {
            TextLine line(text);
            FramedLine before;
            std::copy(std::begin(line.cells), std::end(line.cells), before);
            for (int p = 0; p < windowSize; ++p) {
                LineFivePoints(line.cells, p);
                LineThreeDefences(line.cells, p);
            }
            EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(line.cells)))
                << text;
        }
    }
}
