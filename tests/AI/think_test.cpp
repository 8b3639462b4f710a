#include "AI/think.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "AI/node_search.h"
#include "AI/plus_search.h"
#include "AI/search_mode.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "board_text.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"

namespace {

// Sets up a game on a board of `size` with the given stones (x, y) in order.
void SetGame(int32_t size, std::initializer_list<std::pair<int, int>> stones) {
    boardSize = size;
    int32_t count = 0;
    for (auto [x, y] : stones) game.moves[count++] = CellCode(x, y);
    game.moveCount.store(count);
}

}  // namespace

TEST(Window, SquareAroundTheStonesWithMarginFour) {
    SettingsGuard guard;
    settings.staticWindow = 0;
    struct Case {
        int32_t size;
        std::initializer_list<std::pair<int, int>> stones;
        Window expected;
    } cases[] = {
        {15, {{7, 7}}, {3, 3, 9}},
        {15, {{0, 0}}, {0, 0, 5}},
        {15, {{14, 14}}, {10, 10, 5}},
        // x spans the board; y grows 3..11 -> 2..11 -> 2..12 -> ... -> 0..14
        {15, {{0, 7}, {14, 7}}, {0, 0, 15}},
        // height grows low side first: y 3..11 -> 2..11 -> 2..12 (x 2..12)
        {15, {{6, 7}, {8, 7}}, {2, 2, 11}},
        // width at the low edge grows high instead
        {15, {{0, 5}, {0, 9}}, {0, 1, 13}},
    };
    for (const Case& c : cases) {
        SetGame(c.size, c.stones);
        const Window w = ChooseWindow();
        EXPECT_EQ(w.x0, c.expected.x0);
        EXPECT_EQ(w.y0, c.expected.y0);
        EXPECT_EQ(w.size, c.expected.size);
        for (auto [x, y] : c.stones) {
            EXPECT_GE(x, w.x0);
            EXPECT_LT(x, w.x0 + w.size);
            EXPECT_GE(y, w.y0);
            EXPECT_LT(y, w.y0 + w.size);
        }
        EXPECT_LE(w.x0 + w.size, c.size);
        EXPECT_LE(w.y0 + w.size, c.size);
    }
    settings.staticWindow = 1;
    SetGame(15, {{7, 7}});
    const Window whole = ChooseWindow();
    EXPECT_EQ(whole.x0, 0);
    EXPECT_EQ(whole.y0, 0);
    EXPECT_EQ(whole.size, 15);
    game.moveCount.store(0);
}

TEST(TimeBudget, MinOfTurnAndShareOfMatchMinus100) {
    SettingsGuard guard;
    settings.turnTimeMs = 1000;
    settings.matchTimeMs = 30000000;
    EXPECT_EQ(TimeBudgetMs(15), 900);
    settings.matchTimeMs = 7000;
    EXPECT_EQ(TimeBudgetMs(15), 366);
    EXPECT_EQ(TimeBudgetMs(20), 250);
    EXPECT_EQ(TimeBudgetMs(7), 900);
    settings.matchTimeMs = 0;
    EXPECT_EQ(TimeBudgetMs(15), -100);
    // Extreme settings neither overflow nor wrap.
    settings.turnTimeMs = INT32_MIN;
    EXPECT_EQ(TimeBudgetMs(15), INT32_MIN);
    settings.turnTimeMs = 99999999;
    settings.matchTimeMs = INT32_MAX;
    EXPECT_EQ(TimeBudgetMs(7), 99999899);
}

// The analysis GUIs' "unlimited" settings: no time limit at all, but a per-search cap still holds.
TEST(TimeBudget, TheGuisUnlimitedSettingsHaveNoLimit) {
    SettingsGuard guard;
    struct Case {
        int32_t turn, match;
        bool unlimited;
    };
    for (const Case c : {Case{100000000, 2000000, true}, Case{100000000, 99999999, true},
                         Case{INT32_MAX, INT32_MAX, true}, Case{100000000, 1999999, false},
                         Case{99999999, 2000000, false}, Case{30000000, 30000000, false},
                         Case{1000, 2000000, false}}) {
        settings.turnTimeMs = c.turn;
        settings.matchTimeMs = c.match;
        EXPECT_EQ(NoTimeLimit(), c.unlimited) << c.turn << " " << c.match;
        if (c.unlimited) {
            EXPECT_EQ(TimeBudgetMs(15), INT32_MAX);
            EXPECT_EQ(SoftLimitMs(TimeBudgetMs(7)), INT32_MAX / 3);
            searchCapMs = 5000;
            EXPECT_EQ(TimeBudgetMs(15), 5000);
            searchCapMs = 0;
        } else {
            EXPECT_LT(TimeBudgetMs(15), c.turn);
        }
    }
    // timeout_match 0 is no match limit: with the GUIs' turn it is unlimited too.
    HandleInfo("INFO timeout_turn 100000000");
    HandleInfo("INFO timeout_match 0");
    EXPECT_TRUE(NoTimeLimit());
    HandleInfo("INFO time_left 150000");  // a match clock that runs binds again
    EXPECT_FALSE(NoTimeLimit());
}

TEST(TimeBudget, SoftLimitIsAThirdOrInPlusModeTheTurnLimitOrTwoThirds) {
    SettingsGuard guard;
    struct Case {
        int32_t plus, turn, hard, soft;
    };
    // A hard limit below the turn's own budget (turn - 100) was set by the match time or a
    // per-search cap. INT32_MAX would wrap if two thirds were taken as hard * 2 / 3 in 32 bits.
    for (const Case c :
         {Case{0, 1000, 900, 300}, Case{1, 1000, 900, 900}, Case{1, 1000, 899, 599},
          Case{1, 1000, 566, 377}, Case{0, 350, 250, 83}, Case{1, 350, 250, 250},
          Case{1, 30000000, 250, 166}, Case{1, INT32_MAX, INT32_MAX, INT32_MAX},
          Case{1, INT32_MAX, INT32_MAX - 200, 1431655631}, Case{1, 0, -100, -100},
          Case{1, INT32_MIN, -100, -100}, Case{1, 1000, -100, -66}, Case{0, 1000, 0, 0}}) {
        settings.plus = c.plus;
        settings.turnTimeMs = c.turn;
        EXPECT_EQ(SoftLimitMs(c.hard), c.soft)
            << "plus " << c.plus << ", turn " << c.turn << ", hard " << c.hard;
    }
}

// The plus mode evaluates and orders moves with its fitted values under every rule, and outside
// the mode the engine's own are in use; the search leaves the pattern cache's value sums as a
// rebuild with the values in use makes them.
TEST(PlusValues, TheSearchUsesTheValuesOfItsModeAndRule) {
    SettingsGuard guard;
    UseEvaluation(kEngineValues);
    const CellClassTable engineOwn = EvalOwnTable;
    settings.turnTimeMs = 150;
    const std::vector<std::string> rows = {
        "...............", "...............", "...............", "...............",
        "...............", "...............", "......X........", ".......O.......",
        "........X......", ".......O.......", "...............", "...............",
        "...............", "...............", "...............",
    };
    windowSize = 15;
    for (int32_t plus : {0, 1, 0})
        for (int rule : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << "plus " << plus << ", rule " << rule);
            settings.plus = plus;
            settings.exactFiveRule = rule == 1;
            settings.renjuRule = rule == 4;
            BoardRecord board = BoardFromText(rows);
            InvalidatePatterns(board);
            stopState.store(kStopNone);
            RunTimedSearch(board);
            EXPECT_EQ(EvalOwnTable != engineOwn, plus == 1);
            EXPECT_EQ(OrderOwnScore, WholeScores(plus == 1 ? PlusOrderOwnTable : OrderOwnTable));
            EXPECT_EQ(OrderOppScore, WholeScores(plus == 1 ? PlusOrderOppTable : OrderOppTable));
            int64_t sums[2][2];
            std::memcpy(sums, patterns.evalTerms, sizeof sums);
            InvalidatePatterns(board);
            EXPECT_EQ(std::memcmp(sums, patterns.evalTerms, sizeof sums), 0);
        }
    UseEvaluation(kEngineValues);
    UseOrdering(OrderOwnTable, OrderOppTable);
}

TEST(StopHandshake, AStopNeverReplacesTheWatchersMark) {
    stopState.store(kWatcherDone);
    RequestStop();
    EXPECT_EQ(stopState.load(), kWatcherDone);
    stopState.store(kStopNone);
    RequestStop();
    EXPECT_EQ(stopState.load(), kStopRequested);
    RequestStop();
    EXPECT_EQ(stopState.load(), kStopRequested);
}

TEST(StopHandshake, TimedSearchEndsWithTheWatcherGoneEvenWhenStoppedLate) {
    SettingsGuard guard;
    BoardRecord board = BoardFromText(std::vector<std::string>(15, std::string(15, '.')));
    board.at(7, 7) = Black;
    board.stoneCount = 1;
    InvalidatePatterns(board);
    // The search sets its own limit from the settings: turn limits of at most 105 ms give
    // budgets of -100, 0 and 5 ms.
    for (int32_t turn : {0, 100, 105}) {
        settings.turnTimeMs = turn;
        stopState.store(kStopNone);
        const int32_t r = RunTimedSearch(board);
        EXPECT_EQ(stopState.load(), kWatcherDone);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 225);
        EXPECT_EQ(board.cells[r % 15 * 20 + r / 15], Empty);
        // A stop arriving after the watcher finished changes nothing.
        RequestStop();
        EXPECT_EQ(stopState.load(), kWatcherDone);
    }
}
