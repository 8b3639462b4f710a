// The static evaluation: quiet positions and the decided cases of its forced-move analysis.
#include "Value/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Value/pattern_cache.h"
#include "Value/plus_values.h"
#include "board_text.h"
#include "protocol/settings.h"

namespace {

using Rows = std::vector<std::string>;

// The board with the pattern cache brought up to date for it.
BoardRecord Prepared(const Rows& rows) {
    BoardRecord board = BoardFromText(rows);
    InvalidatePatterns(board);
    return board;
}

bool SameBoard(const BoardRecord& a, const BoardRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The pattern term of the evaluation for p: the last mover's table over p's classes minus the
// side to move's table over its classes, summed over the empty cells.
double PatternDiff(const BoardRecord& board, int32_t p) {
    double a = 0, b = 0;
    for (int x = 0; x < windowSize; ++x)
        for (int y = 0; y < windowSize; ++y)
            if (board.at(x, y) == Empty) {
                a += EvalOwnTable[patterns.cellClass[ColourIndex(p)][x][y]];
                b += EvalOppTable[patterns.cellClass[ColourIndex(-p)][x][y]];
            }
    return a - b;
}

// Black to move; White (the last mover) has a four closed by Black, five point (7,7).
const Rows kWhiteFour = {
    "...............", "...............", "............X..", ".......X.......", "...............",
    "...............", "...............", "..XOOOO........", "...............", "...............",
    "...............", "...........X...", "...............", "...............", "...............",
};

}  // namespace

TEST(Evaluate, SideToMoveWithAFivePointHasLost) {
    // Black to move with a closed four; White has scattered stones, then a four of its own.
    const Rows quiet = {
        "...............", "...............", "..........O....", "...............",
        "...............", "...............", "...............", "..OXXXX........",
        "...............", "...............", "...............", "...............",
        "............O..", ".O.............", "...............",
    };
    const Rows bothFours = {
        "...............", "..........X....", "..........O....", "..........O....",
        "..........O....", "..........O....", "...............", "..OXXXX........",
        "...............", "...............", "...............", "...............",
        "...............", "...............", "...............",
    };
    for (const Rows& rows : {quiet, bothFours}) {
        BoardRecord board = Prepared(rows);
        ASSERT_EQ(board.SideToMove(), Black);
        const BoardRecord before = board;
        EXPECT_EQ(Evaluate(board, White), -kDecidedValue);
        EXPECT_TRUE(SameBoard(board, before));
    }
}

TEST(Evaluate, ForcedBlockIsTheNegatedEvaluationAfterTheBlock) {
    SettingsGuard guard;
    BoardRecord board = Prepared(kWhiteFour);
    ASSERT_EQ(board.SideToMove(), Black);
    const BoardRecord before = board;
    const double v = Evaluate(board, White);
    EXPECT_TRUE(SameBoard(board, before)) << "board or stone count not restored";

    // The same by hand: Black blocks at (7,7) and the position is judged from Black's side.
    BoardRecord blocked = before;
    blocked.at(7, 7) = Black;
    ++blocked.stoneCount;
    InvalidatePatterns(blocked);
    const double afterBlock = Evaluate(blocked, Black);
    ASSERT_LT(std::fabs(afterBlock), 1000.0);  // a quiet position once the four is closed
    EXPECT_DOUBLE_EQ(v, -afterBlock);
}

TEST(Evaluate, OpenFourOfTheLastMoverWinsThroughTheBlock) {
    // White's open four: Black blocks one end, and then White, to move, has a five point.
    Rows rows = kWhiteFour;
    rows[7] = "...OOOO........";
    rows[0] = "X..............";
    BoardRecord board = Prepared(rows);
    ASSERT_EQ(board.SideToMove(), Black);
    const BoardRecord before = board;
    EXPECT_EQ(Evaluate(board, White), kDecidedValue);
    EXPECT_TRUE(SameBoard(board, before));
}

TEST(Evaluate, FourThreeOfTheSideToMove) {
    // Black to move: (6,7) makes the four O X X X X . on row 7 and an open three on column 6.
    // White must block at (7,7).
    const Rows blockGivesNothing = {
        "...............", "............O..", "...............", "...............",
        "...........O...", "...............", "...............", "..OXXX.........",
        "......X........", "......X........", "...............", "...............",
        ".O.............", ".............O.", "...............",
    };
    // The same, but White's stones on column 7 make the block at (7,7) a four.
    const Rows blockMakesAFour = {
        "...............", "............O..", "...............", "...............",
        ".......O.......", ".......O.......", ".......O.......", "..OXXX.........",
        "......X........", "......X........", "...............", "...............",
        "...............", "...............", "...............",
    };
    {
        BoardRecord board = Prepared(blockGivesNothing);
        ASSERT_EQ(board.SideToMove(), Black);
        ASSERT_GE(EvalOppTable[patterns.cellClass[0][6][7]], 32768.0) << "no four-three at (6,7)";
        const BoardRecord before = board;
        EXPECT_EQ(Evaluate(board, White), -kDecidedValue);
        EXPECT_TRUE(SameBoard(board, before));
    }
    {
        BoardRecord board = Prepared(blockMakesAFour);
        ASSERT_EQ(board.SideToMove(), Black);
        ASSERT_GE(EvalOppTable[patterns.cellClass[0][6][7]], 32768.0) << "no four-three at (6,7)";
        const BoardRecord before = board;
        const double v = Evaluate(board, White);
        EXPECT_TRUE(SameBoard(board, before));
        // Not decided: the four-three's whole unit is taken off and only its 39.5 remains.
        EXPECT_GT(v, -1000.0);
        EXPECT_LT(v, 1000.0);
    }
}

TEST(Evaluate, RenjuBlockOnAFoulLosesForBlack) {
    SettingsGuard guard;
    // White's four on column 4 has its five point at (4,7); there Black would make six in a
    // row (X X X . X X on row 7).
    const Rows rows = {
        "...............", "...............", "....X..........", "....O..........",
        "....O..........", "....O..........", "....O..........", ".XXX.XX........",
        "...............", "...............", "...............", "...............",
        "............O..", ".O.............", "...............",
    };
    settings.renjuRule = 1;
    BoardRecord board = Prepared(rows);
    ASSERT_EQ(board.SideToMove(), Black);
    ASSERT_EQ(patterns.cellClass[0][4][7], 0) << "(4,7) should be a foul for Black";
    const BoardRecord before = board;
    EXPECT_EQ(Evaluate(board, White), kDecidedValue);
    EXPECT_TRUE(SameBoard(board, before));

    // Free rule: six is a five, so Black to move simply wins.
    settings.renjuRule = 0;
    board = Prepared(rows);
    EXPECT_EQ(Evaluate(board, White), -kDecidedValue);

    // Exact rule without renju: no five and no foul, so Black blocks.
    settings.exactFiveRule = 1;
    board = Prepared(rows);
    const double v = Evaluate(board, White);
    BoardRecord blocked = before;
    blocked.at(4, 7) = Black;
    ++blocked.stoneCount;
    InvalidatePatterns(blocked);
    EXPECT_DOUBLE_EQ(v, -Evaluate(blocked, Black));
    EXPECT_GT(std::fabs(v), 0.0);
    EXPECT_LT(std::fabs(v), kDecidedValue);
}

TEST(Evaluate, SymmetricQuietPositionIsTheTempoAlone) {
    // White's stones mirror Black's about column 7: the pattern sums cancel and so do the
    // stone terms, whichever side is judged.
    const Rows rows = {
        "X.............O", "...............", "...............", "...............",
        "...............", "...............", "......X.O......", ".....X...O.....",
        "......X.O......", "...............", "...............", "...............",
        "...............", "...............", "...............",
    };
    BoardRecord board = Prepared(rows);
    EXPECT_NEAR(Evaluate(board, White), -20.0, 1e-9);
    EXPECT_NEAR(Evaluate(board, Black), -20.0, 1e-9);
}

TEST(Evaluate, StonePlacementPenalty) {
    // A full board: every stone has eight blocked neighbours (5 points each), no empty cell.
    // 13 Black and 12 White stones.
    BoardRecord full = Prepared({"XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOOX"});
    EXPECT_DOUBLE_EQ(Evaluate(full, Black), -20.0 + 0.8 * (12 * 5 - 13 * 5));
    EXPECT_DOUBLE_EQ(Evaluate(full, White), -20.0 + 0.8 * (13 * 5 - 12 * 5));

    // Blocked neighbours per stone (off the board, a stone, or an empty cell whose line is
    // dead for the owner) and their cost:
    //   Black (7,7)   alone: 0 -> 5
    //   Black (0,14)  corner with (1,14), (0,13): 7 -> 4
    //   Black (1,14)  (0,14), (0,13) and three off: 5 -> 2
    //   Black (0,13)  (0,14), (1,14) and three off: 5 -> 2
    //   White (0,0)   corner: 5 -> 2
    //   White (7,0)   edge: 3 -> 0
    //   White (14,14) corner with (13,14): 6 -> 3
    //   White (13,14) (14,14), three off, and (14,13) whose anti-diagonal has two cells: 5 -> 2
    // Black pays 13, White 7.
    const Rows rows = {
        "O......O.......", "...............", "...............", "...............",
        "...............", "...............", "...............", ".......X.......",
        "...............", "...............", "...............", "...............",
        "...............", "X..............", "XX...........OO",
    };
    BoardRecord board = Prepared(rows);
    ASSERT_EQ(board.stoneCount, 8);
    EXPECT_NEAR(Evaluate(board, White), PatternDiff(board, White) - 20.0 + 0.8 * (13 - 7), 1e-9);
    EXPECT_NEAR(Evaluate(board, Black), PatternDiff(board, Black) - 20.0 + 0.8 * (7 - 13), 1e-9);
}

TEST(Evaluate, SumTermsHoldEachTableValueInTenths) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "plus values" : "engine values");
        UseEvaluation(plus ? kPlusValues : kEngineValues);
        for (const auto* pair : {&EvalOwnTable, &EvalOppTable}) {
            const CellClassTerms& terms = pair == &EvalOwnTable ? EvalOwnTerms : EvalOppTerms;
            for (int c = 0; c < 92; ++c) {
                SCOPED_TRACE(testing::Message() << "class " << c);
                EXPECT_EQ(static_cast<double>(TenthsOf(terms[c])) / 10.0, (*pair)[c]);
                const bool half = std::fmod((*pair)[c] * 2, 1.0) == 0;
                EXPECT_EQ(InexactCount(terms[c]), half ? 0 : 1);
            }
            for (std::size_t c = 92; c < terms.size(); ++c) EXPECT_EQ(terms[c], 0) << "byte " << c;
        }
    }
    UseEvaluation(kEngineValues);
    // Sums of terms keep the fields apart, negative tenths included.
    const int64_t sum = 3 * EvalOwnTerms[3] + 2 * EvalOwnTerms[15] + EvalOppTerms[91];
    EXPECT_EQ(InexactCount(sum), 5);
    EXPECT_EQ(TenthsOf(sum), 3 * -2 + 2 * 12 + 2684354560);
}

// The plus mode's values differ from the engine's only below the decided classes, and switching
// back restores the engine's exactly (the default search must not change).
TEST(Evaluate, PlusValuesSwitchOnAndOff) {
    const CellClassTable own = EvalOwnTable, opp = EvalOppTable;
    const CellClassTerms ownTerms = EvalOwnTerms, oppTerms = EvalOppTerms;
    EXPECT_FALSE(UseEvaluation(kEngineValues));
    EXPECT_TRUE(UseEvaluation(kPlusValues));
    EXPECT_FALSE(UseEvaluation(kPlusValues));
    int changed = 0;
    for (int c = 0; c < 92; ++c) {
        changed += EvalOwnTable[c] != own[c];
        if (c >= 79) {
            EXPECT_EQ(EvalOwnTable[c], own[c]) << "five points keep their value";
        }
        if (c >= 64) {
            EXPECT_EQ(EvalOppTable[c], opp[c]) << "four-threes keep their value";
        }
    }
    EXPECT_GT(changed, 40);
    // A quiet position: the tempo and shape weights change with the tables.
    const Rows rows = {
        "...............", "...............", "...............", "...............",
        "...............", "...............", "......X........", ".......O.......",
        "........X......", "...............", "...............", "...............",
        "...............", "...............", "...............",
    };
    BoardRecord board = Prepared(rows);
    const double plusValue = Evaluate(board, Black);
    EXPECT_TRUE(UseEvaluation(kEngineValues));
    InvalidatePatterns(board);
    EXPECT_NE(Evaluate(board, Black), plusValue);
    EXPECT_EQ(EvalOwnTable, own);
    EXPECT_EQ(EvalOppTable, opp);
    EXPECT_EQ(EvalOwnTerms, ownTerms);
    EXPECT_EQ(EvalOppTerms, oppTerms);
}

// On random positions of every rule, from quiet ones to ones full of fours and fives: where the
// exact sums settle the evaluation, they give the evaluator's value truncated, and most
// positions are settled by them.
TEST(Evaluate, TruncatedEvaluationAgreesWithTheEvaluator) {
    const EngineSettings saved = settings;
    const int32_t savedWindow = windowSize;
    std::mt19937 rng(4242);
    int settled = 0, total = 0, decided = 0;
    for (int set = 0; set < 6; ++set) {
        const int rule = set % 3;
        UseEvaluation(set >= 3 ? kPlusValues : kEngineValues);
        settings.exactFiveRule = rule == 1;
        settings.renjuRule = rule == 2;
        for (int run = 0; run < 400; ++run) {
            const int n = run % 4 == 0 ? 20 : 15;
            windowSize = n;
            BoardRecord board{};
            const int stones = 4 + static_cast<int>(rng() % 60);
            for (int i = 0; i < stones; ++i) {
                // Stones clustered near the centre make threes, fours and fives.
                const int x = n / 2 - 4 + static_cast<int>(rng() % 9);
                const int y = n / 2 - 4 + static_cast<int>(rng() % 9);
                if (board.at(x, y) != Empty) continue;
                board.at(x, y) = board.SideToMove();
                ++board.stoneCount;
            }
            InvalidatePatterns(board);
            const int32_t p = -board.SideToMove();
            const BoardRecord before = board;
            int32_t fast = 0;
            const bool ok = TruncatedEvaluation(board, p, fast);
            ASSERT_TRUE(SameBoard(board, before));
            InvalidatePatterns(board);
            const double slow = Evaluate(board, p);
            ++total;
            if (!ok) continue;
            ++settled;
            if (std::fabs(slow) == kDecidedValue) ++decided;
            ASSERT_EQ(fast, static_cast<int32_t>(slow))
                << "rule " << rule << " run " << run << (set >= 3 ? " plus values" : "");
        }
    }
    EXPECT_GT(settled, total * 3 / 4);
    EXPECT_GT(decided, 20) << "too few decided positions to test that path";
    UseEvaluation(kEngineValues);
    settings = saved;
    windowSize = savedWindow;
}
