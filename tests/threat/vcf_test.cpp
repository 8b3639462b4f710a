// The search for a forced win by continuous fours, on positions drawn as text boards.
#include "threat/vcf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AI/node_search.h"
#include "AI/think.h"
#include "board_text.h"
#include "threat/visited.h"

namespace {

int Move(int x, int y) {
    return x + windowSize * y;
}

class VcfTest : public ::testing::Test {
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

    // A root call, as the root search makes it, checking that the position comes back
    // unchanged, the move line is empty again and the search's own board equals the position.
    static int32_t Root(BoardRecord& position, int32_t attacker, int32_t depth) {
        const BoardRecord before = position;
        const int32_t r = SearchVcf(position, 1, attacker, depth);
        EXPECT_EQ(std::memcmp(&before, &position, sizeof position), 0) << "position changed";
        EXPECT_TRUE(vcfLine.empty());
        if (settings.computeVcf != 0 && mainSearch.searchAborted == 0) {
            const int n = windowSize;
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y)
                    for (int d = 0; d < 4; ++d)
                        if (vcfBoard[ViewElement(d, x, y, n)] != position.at(x, y)) {
                            ADD_FAILURE()
                                << "search board differs at " << x << "," << y << " view " << d;
                            return r;
                        }
        }
        return r;
    }

    SettingsGuard guard;
    int32_t savedWindow = 0;
};

int32_t NoWin() {
    return windowSize * windowSize;
}
int32_t NoneFound() {
    return windowSize * windowSize + 1;
}

// Black wins after exactly four fours, each forcing its block:
//   (6,3) [block (5,2)], (6,6) [(6,7)], (9,9) [(10,10)], (12,9) [(13,9)],
// then (12,8) or (12,12) makes an open four on column 12.
const std::vector<std::string> kFourFours = {
    "...............", "...............", "......O........", "...............", "......XX.......",
    ".....OX.X......", ".........X.....", ".......X..O....", "........X......", "........O.XX...",
    "............X..", "............X..", "...............", "...............", "...............",
};

// The same after the first four and its block: three fours are left.
const std::vector<std::string> kThreeFours = {
    "...............", "...............", ".....OO........", "......X........", "......XX.......",
    ".....OX.X......", ".........X.....", ".......X..O....", "........X......", "........O.XX...",
    "............X..", "............X..", "...............", "...............", "...............",
};

}  // namespace

TEST_F(VcfTest, RequestedDepthEightSearchesOneFourFurtherThanTheRest) {
    BoardRecord board = BoardFromText(kFourFours);
    EXPECT_EQ(Root(board, Black, 8), Move(6, 3));
    for (int32_t depth : {1, 2, 3, 4, 5, 6, 7, 9, 20}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(Root(board, Black, depth), NoneFound()) << "the depth limit was reached";
    }
    // White has nothing here.
    EXPECT_GE(Root(board, White, 8), NoWin());
}

TEST_F(VcfTest, DepthFourFindsAThreeFourWin) {
    BoardRecord board = BoardFromText(kThreeFours);
    for (int32_t depth : {4, 5, 6, 7, 8, 9})
        EXPECT_EQ(Root(board, Black, depth), Move(6, 6)) << depth;
    for (int32_t depth : {1, 2, 3}) EXPECT_EQ(Root(board, Black, depth), NoneFound()) << depth;
}

TEST_F(VcfTest, AFourOnTheBoardIsCompletedAtOnce) {
    // Each side has a four; the attacker completes its own before looking at the other's.
    BoardRecord board = BoardFromText({
        "...........",
        "...........",
        "OXXXX......",
        "...........",
        "...........",
        "..XOOOO....",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    for (int32_t depth : {1, 8}) {
        EXPECT_EQ(Root(board, Black, depth), Move(5, 2)) << depth;
        EXPECT_EQ(Root(board, White, depth), Move(7, 5)) << depth;
    }
}

TEST_F(VcfTest, AnOpenFourComesBeforeASimpleFourEarlierInTheScan) {
    // (1,4) makes a simple four on column 1, and comes first in the x-major scan; (4,7)
    // makes an open four.
    BoardRecord board = BoardFromText({
        ".O.........",
        ".X.........",
        ".X.........",
        ".X.........",
        "...........",
        "...........",
        "...........",
        ".....XXX...",
        "...........",
        "...........",
        "...........",
    });
    EXPECT_EQ(Root(board, Black, 8), Move(4, 7));
    EXPECT_EQ(Root(board, Black, 1), Move(4, 7));
}

TEST_F(VcfTest, TheDefendersFourMustBeBlocked) {
    // White's column four ends on (3,6). Black's open three on column 1 could make an open
    // four at (1,6), but that loses to White's five.
    BoardRecord blockWins = BoardFromText({
        "...........",
        "...X.......",
        "...O.......",
        "...O.......",
        "...O.......",
        "...O.......",
        "....XXX....",
        ".X.........",
        ".X.........",
        ".X.........",
        "...........",
    });
    // The block on (3,6) makes an open four on row 6.
    EXPECT_EQ(Root(blockWins, Black, 8), Move(3, 6));
    EXPECT_EQ(Root(blockWins, Black, 1), Move(3, 6));

    BoardRecord blockOnly = BoardFromText({
        "...........",
        "...X.......",
        "...O.......",
        "...O.......",
        "...O.......",
        "...O.......",
        "...........",
        ".X.........",
        ".X.........",
        ".X.........",
        "...........",
    });
    // The block makes no four: the search ends there, having reached no depth limit.
    EXPECT_EQ(Root(blockOnly, Black, 8), NoWin());
    EXPECT_EQ(Root(blockOnly, Black, 7), NoWin());
}

TEST_F(VcfTest, AnOpenFourOrTwoFoursOfTheDefenderLeaveNoWin) {
    const std::vector<std::string> boards[] = {
        {
            "...........",
            "...........",
            "...O.......",
            "...O.......",
            "...O.......",
            "...O.......",
            "...........",
            ".X.........",
            ".X.........",
            ".X.........",
            "...........",
        },
        {
            "...........",
            "...X.......",
            "...O.......",
            "...O.......",
            "...O.......",
            "...O.......",
            "...........",
            ".X.........",
            ".X.........",
            ".X.........",
            "....XOOOO..",
        },
    };
    for (const auto& rows : boards) {
        BoardRecord board = BoardFromText(rows);
        SCOPED_TRACE(rows.back());
        EXPECT_EQ(Root(board, Black, 8), NoWin());
        // White itself wins by completing a four.
        EXPECT_LT(Root(board, White, 1), NoWin());
    }
}

TEST_F(VcfTest, RenjuWhiteFourWhoseBlockIsABlackFoulWins) {
    // White's four at (5,5) must be blocked on (6,5), where Black would make six.
    BoardRecord foulBlock = BoardFromText({
        "...........",
        "...........",
        "......X....",
        "......X....",
        "......X....",
        ".XOOO......",
        "......X....",
        "......X....",
        "...........",
        "...........",
        "...........",
    });
    UseRule(Rule::kRenju);
    EXPECT_EQ(Root(foulBlock, White, 1), Move(5, 5));
    EXPECT_EQ(Root(foulBlock, White, 7), Move(5, 5));
    // Without renju Black's XXX.XX is a four that White must block first, and White has no
    // win.
    UseRule(Rule::kFree);
    EXPECT_GE(Root(foulBlock, White, 7), NoWin());

    // Black's stones spaced so that (6,5) is a fair block: no win for White.
    BoardRecord fairBlock = BoardFromText({
        "...........",
        "...........",
        "......X....",
        "......X....",
        "...........",
        ".XOOO......",
        "...........",
        "......X....",
        "......X....",
        "...........",
        "...........",
    });
    UseRule(Rule::kRenju);
    EXPECT_GE(Root(fairBlock, White, 7), NoWin());
}

TEST_F(VcfTest, RenjuBlackNeverFoursWithAFoulMove) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int32_t freeDepth;  // depth that finds (4,4) under the free rule
    } cases[] = {
        // (4,4) makes two simple fours.
        {"double four",
         {
             "....O......",
             "....X......",
             "....X......",
             "....X......",
             "OXXX.......",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         2},
        // (4,4) makes an open four on row 4 and a four on column 4.
        {"open four and four",
         {
             "....O......",
             "....X......",
             "....X......",
             "....X......",
             ".XXX.......",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
             "...........",
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRecord board = BoardFromText(c.rows);
        UseRule(Rule::kFree);
        EXPECT_EQ(Root(board, Black, c.freeDepth), Move(4, 4));
        EXPECT_EQ(Root(board, Black, 8), Move(4, 4));
        UseRule(Rule::kRenju);
        // The other fours all ask White to block (4,4).
        EXPECT_GE(Root(board, Black, 8), NoWin());
        EXPECT_GE(Root(board, Black, 7), NoWin());
    }
}

TEST_F(VcfTest, AFiveThatWouldBeSixDependsOnTheRule) {
    const std::vector<std::string> blackSix = {
        "...........", "...........", "...........", "OXXXX.X....", "...........", "...........",
        "...........", "...........", "...........", "...........", "...........",
    };
    const std::vector<std::string> whiteSix = {
        "...........", "...........", "...........", "XOOOO.O....", "...........", "...........",
        "...........", "...........", "...........", "...........", "...........",
    };
    struct Case {
        const std::vector<std::string>* rows;
        int32_t attacker;
        Rule rule;
        bool wins;  // on (5,3) at once
    } cases[] = {
        {&blackSix, Black, Rule::kFree, true},   {&blackSix, Black, Rule::kExact, false},
        {&blackSix, Black, Rule::kRenju, false}, {&whiteSix, White, Rule::kFree, true},
        {&whiteSix, White, Rule::kExact, false}, {&whiteSix, White, Rule::kRenju, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RuleName(c.rule)) + (c.attacker == Black ? " Black" : " White"));
        UseRule(c.rule);
        BoardRecord board = BoardFromText(*c.rows);
        if (c.wins) {
            EXPECT_EQ(Root(board, c.attacker, 1), Move(5, 3));
        } else {
            EXPECT_EQ(Root(board, c.attacker, 8), NoWin()) << "no four to play at all";
        }
    }
}

TEST_F(VcfTest, NoFourPossibleIsProvenAtDepthOne) {
    BoardRecord board = BoardFromText({
        "...........",
        "...........",
        "...X.......",
        "....O......",
        ".....X.X...",
        "......O....",
        "...........",
        "...X.......",
        "...........",
        "...........",
        "...........",
    });
    for (int32_t attacker : {Black, White}) {
        EXPECT_EQ(Root(board, attacker, 8), NoWin());
        // Only the first iteration ran: the empty line is proven empty at depth 1.
        ASSERT_EQ(VisitedSet.count(VcfLine()), 1u);
        EXPECT_EQ(VisitedSet.at(VcfLine()), (1u << 16) | static_cast<uint32_t>(NoWin()));
    }
}

TEST_F(VcfTest, SwitchedOffOrStoppedFindsNothing) {
    BoardRecord board = BoardFromText({
        "...........",
        "...........",
        "OXXXX......",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
        "...........",
    });
    settings.computeVcf = 0;
    EXPECT_EQ(Root(board, Black, 8), NoneFound());
    EXPECT_EQ(Root(board, Black, 1), NoneFound());
    settings.computeVcf = 1;
    EXPECT_EQ(Root(board, Black, 8), Move(5, 2));

    stopState.store(kStopRequested);
    EXPECT_EQ(Root(board, Black, 8), NoneFound());
    EXPECT_EQ(mainSearch.searchAborted, 1);
    // The abort sticks until the next move resets it, even once the stop is over.
    stopState.store(kStopNone);
    EXPECT_EQ(Root(board, Black, 8), NoneFound());
    mainSearch.searchAborted = 0;
    EXPECT_EQ(Root(board, Black, 8), Move(5, 2));
}
