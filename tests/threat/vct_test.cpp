// The search for wins by fours and open threes, on positions drawn as text boards.
#include "threat/vct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AI/node_search.h"
#include "AI/search_thread.h"
#include "AI/think.h"
#include "Value/pattern_cache.h"
#include "Value/renju.h"
#include "board_text.h"
#include "threat/vcf.h"
#include "threat/visited.h"
#include "tool_support.h"

namespace {

int Move(int x, int y) {
    return x + windowSize * y;
}
int32_t NoWin() {
    return windowSize * windowSize;
}
int32_t NoneFound() {
    return windowSize * windowSize + 1;
}

class VctTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedWindow = windowSize;
        settings.computeVcf = 1;
        UseRule(Rule::kFree);
        stopState.store(kStopNone);
        mainSearch.searchAborted = 0;
    }
    void TearDown() override {
        stopState.store(kStopNone);
        mainSearch.searchAborted = 0;
        VisitedSet.clear();
        vcfLine.clear();
        windowSize = savedWindow;
    }

    // A search as the root makes it, from a fresh memo, checking that the position and the
    // pattern cache come back as they were.
    static int32_t Search(BoardRecord& position, int32_t attacker, int32_t depth,
                          VctBudget budget = {0, 0}) {
        InvalidatePatterns(position);
        const BoardRecord before = position;
        const PatternState cache = patterns;
        ResetVctMemo();
        const int32_t r = SearchVct(position, attacker, depth, budget);
        EXPECT_EQ(std::memcmp(&before, &position, sizeof position), 0) << "position changed";
        EXPECT_EQ(std::memcmp(&cache, &patterns, sizeof cache), 0) << "pattern cache changed";
        return r;
    }
    static int32_t Vcf(BoardRecord& position, int32_t attacker) {
        return SearchVcf(position, 1, attacker, 8);
    }

    SettingsGuard guard;
    int32_t savedWindow = 0;
};

// Two open twos crossing at (7,7): a double three there wins, and no four is in sight.
const std::vector<std::string> kCrossingTwos = {
    "...............", "...............", "...............", "...............", "...............",
    ".......X.......", ".......X.......", ".....XX........", "...............", "...............",
    "...............", "...............", "...............", "...............", "...............",
};

std::vector<std::string> Swapped(std::vector<std::string> rows) {
    for (std::string& row : rows)
        for (char& c : row) c = c == 'X' ? 'O' : c == 'O' ? 'X' : c;
    return rows;
}

}  // namespace

TEST_F(VctTest, ADoubleThreeThatContinuousFoursCannotSee) {
    struct Case {
        Rule rule;
        int32_t attacker;
    };
    // Under renju only White may make a double three.
    for (const Case& c :
         {Case{Rule::kFree, Black}, Case{Rule::kFree, White}, Case{Rule::kExact, Black},
          Case{Rule::kExact, White}, Case{Rule::kRenju, White}}) {
        SCOPED_TRACE(std::string(RuleName(c.rule)) + (c.attacker == Black ? " Black" : " White"));
        UseRule(c.rule);
        BoardRecord board =
            BoardFromText(c.attacker == Black ? kCrossingTwos : Swapped(kCrossingTwos));
        board.stoneCount += c.attacker == White ? 1 : 0;  // White to move
        EXPECT_GE(Vcf(board, c.attacker), NoWin());
        EXPECT_EQ(Search(board, c.attacker, 1), NoneFound()) << "one ply sees no three answered";
        EXPECT_EQ(Search(board, c.attacker, 3), Move(7, 7));
        EXPECT_EQ(vctWinDepth, 3);
        EXPECT_EQ(Search(board, c.attacker, kMaxVctDepth), Move(7, 7));
    }
}

TEST_F(VctTest, NoThreatsLeftIsProvenNone) {
    // Black can make an open three on row 7, but once it is answered nothing is left; the far
    // stone on its own makes nothing.
    BoardRecord board = BoardFromText({
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        ".....XX........",
        "...............",
        "...............",
        "............X..",
        "...............",
        "...............",
        "...............",
        "...............",
    });
    board.stoneCount = 4;  // Black to move
    for (Rule rule : {Rule::kFree, Rule::kExact, Rule::kRenju}) {
        SCOPED_TRACE(RuleName(rule));
        UseRule(rule);
        EXPECT_EQ(Search(board, Black, kMaxVctDepth), NoWin());
    }
}

TEST_F(VctTest, AStoneOnTheRightCellRefutesIt) {
    struct Case {
        int x, y;
        bool refutes;
    };
    // The crossing cell, or an end of either two, takes the double three away; a stone next to
    // the far end of a two leaves its three open.
    for (const Case& c : {Case{7, 7, true}, Case{8, 7, true}, Case{4, 7, true}, Case{7, 4, true},
                          Case{7, 8, true}, Case{3, 7, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        BoardRecord board = BoardFromText(kCrossingTwos);
        board.at(c.x, c.y) = White;
        ++board.stoneCount;
        board.stoneCount += 1;  // Black to move again: White answered with the stone
        const int32_t r = Search(board, Black, 5);
        if (c.refutes)
            EXPECT_GE(r, NoWin());
        else
            EXPECT_LT(r, NoWin());
    }
}

TEST_F(VctTest, TheDefendersDoubleFourRefutesADoubleThree) {
    // White answers Black's double three with (12,13), a four on row 13 and on column 12 at
    // once. Both White threes are closed at one end, so that White has no open four to make.
    std::vector<std::string> rows = kCrossingTwos;
    rows[13] = "........XOOO...";
    rows[9][12] = 'X';
    for (int y : {10, 11, 12}) rows[static_cast<size_t>(y)][12] = 'O';
    BoardRecord board = BoardFromText(rows);
    EXPECT_EQ(Vcf(board, White), Move(12, 13));
    EXPECT_GE(Search(board, Black, kMaxVctDepth), NoWin());
    // Without White's resource the double three wins.
    board.at(11, 13) = Empty;
    board.at(12, 12) = Empty;
    board.stoneCount -= 2;
    EXPECT_EQ(Search(board, Black, 3), Move(7, 7));
}

TEST_F(VctTest, RenjuBlackNeverWinsByAFoulOrAThreeThatIsNotReal) {
    UseRule(Rule::kRenju);
    // The double three at (7,7) is a foul for Black.
    BoardRecord crossing = BoardFromText(kCrossingTwos);
    EXPECT_GE(Search(crossing, Black, 3), NoWin());
    for (int32_t depth : {5, 9, kMaxVctDepth})
        EXPECT_NE(Search(crossing, Black, depth), Move(7, 7));

    // (5,5) makes an anti-diagonal three and a split column three whose only key point (5,4)
    // would make six on row 4: not a real three, so (5,5) is no foul, but no double three
    // either. Under the exact rule, which has no fouls, Black has double threes.
    BoardRecord split = BoardFromText({
        "...........",
        "...........",
        "...........",
        ".....X.....",
        "..XXX.XX...",
        "...........",
        "....XX.....",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    static LineBoard lines;
    BuildLineBoard(split.cells, windowSize, lines);
    ASSERT_EQ(RenjuFoul(lines, 5, 4), OverlineFoul);
    ASSERT_EQ(RenjuFoul(lines, 5, 5), NoFoul);
    EXPECT_GE(Search(split, Black, 3), NoWin());
    UseRule(Rule::kExact);
    EXPECT_LT(Search(split, Black, 3), NoWin());
}

// A three that is not real must not buy Black a tempo. (6,5) makes a split diagonal three whose
// only key point (8,7) is a double three (with the column and row threes it would make), so
// White need not answer it; taken as a threat it would leave Black a win in 5 plies. Black's
// real win takes 7.
TEST_F(VctTest, RenjuBlackGainsNoTempoFromAThreeThatIsNotReal) {
    UseRule(Rule::kRenju);
    BoardRecord board = BoardFromText({
        "...............",
        "...............",
        "...............",
        "...O.......X...",
        "...............",
        "........X......",
        ".......XXO.....",
        "...O...X..X....",
        ".......O.X.....",
        "...............",
        "........OO.....",
        ".......O.......",
        "...............",
        "...............",
        "...............",
    });
    static LineBoard lines;
    BuildLineBoard(board.cells, windowSize, lines);
    ASSERT_EQ(RenjuFoul(lines, 8, 7), DoubleThreeFoul);
    ASSERT_EQ(RenjuFoul(lines, 6, 5), NoFoul);
    EXPECT_GE(Search(board, Black, 5), NoWin());
    EXPECT_LT(Search(board, Black, 7), NoWin());
    // Without fouls (8,7) itself wins.
    UseRule(Rule::kExact);
    EXPECT_EQ(Search(board, Black, 3), Move(8, 7));
}

TEST_F(VctTest, RenjuWhiteWinsWhenBlacksDefencesAreFouls) {
    // White's (5,7) makes an open three whose defence points (4,7) and (8,7) are both double
    // threes for Black (a column two and a diagonal two cross at each).
    BoardRecord board = BoardFromText({
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..X.X...X.X....",
        "...XX...XX.....",
        "......OO.......",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "...............",
        "..............O",
    });
    UseRule(Rule::kRenju);
    EXPECT_GE(Vcf(board, White), NoWin());
    EXPECT_LT(Search(board, White, 3), NoWin());
    // Elsewhere Black simply blocks.
    for (Rule rule : {Rule::kFree, Rule::kExact}) {
        UseRule(rule);
        EXPECT_GE(Search(board, White, 3), NoWin()) << RuleName(rule);
    }
}

TEST_F(VctTest, StopsAtOnceAndWithinItsBudget) {
    BoardRecord board = BoardFromText(kCrossingTwos);
    stopState.store(kStopRequested);
    EXPECT_EQ(Search(board, Black, kMaxVctDepth), NoneFound());
    EXPECT_EQ(mainSearch.searchAborted, 1);
    stopState.store(kStopNone);
    mainSearch.searchAborted = 0;
    EXPECT_EQ(Search(board, Black, kMaxVctDepth, {0, 1}), NoneFound());
    EXPECT_TRUE(vctBudgetSpent);
    EXPECT_EQ(Search(board, Black, kMaxVctDepth, {0, 0}), Move(7, 7));
    EXPECT_FALSE(vctBudgetSpent);
    settings.computeVcf = 0;
    EXPECT_EQ(Search(board, Black, kMaxVctDepth), NoneFound()) << "the threat searches are off";
}

namespace {

// A random cluster of 6 to 25 stones around the centre, without fours.
BoardRecord RandomCluster(std::mt19937& rng) {
    const int n = windowSize;
    BoardRecord b{};
    b.at(n / 2, n / 2) = Black;
    b.stoneCount = 1;
    const int stones = 6 + static_cast<int>(rng() % 20);
    for (int i = 1; i < stones; ++i) {
        const int32_t stone = i % 2 == 0 ? Black : White;
        bool placed = false;
        for (int tries = 0; tries < 4000 && !placed; ++tries) {
            const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
            if (b.at(x, y) != Empty || MakesFour(b, x, y, stone, n)) continue;
            bool near = false;
            for (int dx = -1; dx <= 1 && !near; ++dx)
                for (int dy = -1; dy <= 1 && !near; ++dy) {
                    const int cx = x + dx, cy = y + dy;
                    near = cx >= 0 && cy >= 0 && cx < n && cy < n && b.at(cx, cy) != Empty;
                }
            if (near) b.at(x, y) = stone, placed = true;
        }
        if (!placed) break;
        b.stoneCount = i + 1;
    }
    return b;
}

}  // namespace

// Whatever the defender answers to a claimed winning move (any empty cell it may play, not only
// the replies the search generates), the attacker still has a win by fours and threes: the
// search claims no win it does not have, also when its budget runs out in the middle of a line.
TEST_F(VctTest, AClaimedWinSurvivesEveryReply) {
    constexpr int32_t kDepth = 7;
    constexpr VctBudget kCheck = {0, 20000};
    for (const auto& [rule, budget] :
         {std::pair{Rule::kFree, 20000}, std::pair{Rule::kFree, 300},
          std::pair{Rule::kExact, 20000}, std::pair{Rule::kExact, 300},
          std::pair{Rule::kRenju, 20000}, std::pair{Rule::kRenju, 300}}) {
        SCOPED_TRACE(std::string(RuleName(rule)) + ", budget " + std::to_string(budget));
        UseRule(rule);
        windowSize = 15;
        std::mt19937 rng(17);
        int claims = 0, replies = 0;
        for (int i = 0; i < 30; ++i) {
            BoardRecord b = RandomCluster(rng);
            const int32_t a = b.SideToMove();
            const int32_t m = Search(b, a, kDepth, {0, budget});
            if (m >= NoWin()) continue;
            ++claims;
            const int n = windowSize;
            b.at(m % n, m / n) = a;
            ++b.stoneCount;
            static LineBoard lines;
            BuildLineBoard(b.cells, n, lines);
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y) {
                    if (b.at(x, y) != Empty) continue;
                    if (-a == Black && RenjuFoul(lines, x, y) != NoFoul) continue;
                    b.at(x, y) = -a;
                    ++b.stoneCount;
                    const int32_t r = Search(b, a, kDepth + 2, kCheck);
                    b.at(x, y) = Empty;
                    --b.stoneCount;
                    if (vctBudgetSpent) continue;  // inconclusive
                    ++replies;
                    EXPECT_LT(r, NoWin())
                        << "claimed " << m % n << "," << m / n << ", reply " << x << "," << y;
                }
            b.at(m % n, m / n) = Empty;
            --b.stoneCount;
        }
        EXPECT_GE(claims, 3) << "too few wins claimed to test";
        EXPECT_GE(replies, 100 * claims) << "too many replies inconclusive";
    }
}

// The opponent's VCT on a helper thread beside our own on the think thread, over the one memo,
// each thread with its own position and stop record: neither thread contradicts what a thread
// proves alone (a win against no win), whichever stores a position first. Under ThreadSanitizer
// too, which sees the memo's and the searches' state shared or not.
TEST_F(VctTest, TwoThreadsAtOnceProveWhatOneProvesAlone) {
    windowSize = 15;
    std::mt19937 rng(23);
    std::vector<BoardRecord> positions;
    for (int i = 0; i < 24; ++i) positions.push_back(RandomCluster(rng));
    // sign 1: the side to move attacks, -1: its opponent.
    const auto searchAll = [&positions](int32_t sign, std::vector<int32_t>& results) {
        for (BoardRecord b : positions) {
            InvalidatePatterns(b);
            results.push_back(SearchVct(b, sign * b.SideToMove(), 7, {0, 50000}));
        }
    };
    std::vector<int32_t> ownAlone, theirsAlone, own, theirs;
    ResetVctMemo();
    searchAll(1, ownAlone);
    ResetVctMemo();
    searchAll(-1, theirsAlone);

    ResetVctMemo();
    std::thread helper([&] {
        PatternLogs* logs = NewPatternLogs();
        UsePatternLogs(logs);
        SearchThread record;
        SearchVctFor(record);
        searchAll(-1, theirs);
        UsePatternLogs(nullptr);
        DeletePatternLogs(logs);
    });
    searchAll(1, own);
    helper.join();

    int proven = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        SCOPED_TRACE(i);
        for (const auto& [alone, together] :
             {std::pair{ownAlone[i], own[i]}, std::pair{theirsAlone[i], theirs[i]}}) {
            EXPECT_FALSE(alone < NoWin() && together == NoWin());
            EXPECT_FALSE(alone == NoWin() && together < NoWin());
            proven += alone <= NoWin();
        }
    }
    EXPECT_GE(proven, 12) << "too few results proven to compare";
}
