// Board record, four-view board, framed lines and Zobrist hashing.
#include "Value/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "Value/random.h"

namespace {

constexpr int32_t kUnwritten = -777;  // pre-fill for elements a routine must not touch

// Saves and restores the globals these tests write: the window size, the keys and the
// calling thread's generator.
class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedWindow_ = windowSize;
        savedRandom_ = randomState;
        std::memcpy(savedKeys_, ZobristKeys, sizeof savedKeys_);
    }
    void TearDown() override {
        windowSize = savedWindow_;
        randomState = savedRandom_;
        std::memcpy(ZobristKeys, savedKeys_, sizeof savedKeys_);
    }

  private:
    int32_t savedWindow_ = 0;
    uint32_t savedRandom_ = 0;
    uint64_t savedKeys_[2][401] = {};
};

BoardRecord EmptyBoard() {
    BoardRecord b{};
    return b;
}

// The cell the direction table puts at position k of line `line` of direction d, or false
// when that position is off the board.
bool CellOfLinePosition(int d, int line, int k, int n, int& x, int& y) {
    switch (d) {
        case 0:
            x = line, y = k;
            break;
        case 1:
            x = k, y = line;
            break;
        case 2:
            x = line - k, y = k;
            break;
        default: {
            const int t = line - n;
            x = t + n - 1 - k, y = n - 1 - k;
        }
    }
    return x >= 0 && x < n && y >= 0 && y < n;
}

int LineNumberOf(int d, int x, int y, int n) {
    switch (d) {
        case 0:
            return x;
        case 1:
            return y;
        case 2:
            return x + y;
        default:
            return n + x - y;
    }
}

constexpr int kViewBase[4] = {0, kView1, kView2, kView3};

}  // namespace

TEST(BoardLayoutTest, CornerCellOfFifteenBoardHasDocumentedViewElements) {
    const int n = 15;
    EXPECT_EQ(ViewElement(0, 14, 0, n), 280);
    EXPECT_EQ(ViewElement(1, 14, 0, n), 414);
    EXPECT_EQ(ViewElement(2, 14, 0, n), 1080);
    EXPECT_EQ(ViewElement(3, 14, 0, n), 2154);
    // View 2: line 14, position 0; view 3: line 29, position 14.
    EXPECT_EQ(LineStart(2, 14, 0, n), kView2 + 14 * 20);
    EXPECT_EQ(LinePosition(2, 14, 0, n), 0);
    EXPECT_EQ(LineStart(3, 14, 0, n), kView3 + 29 * 20);
    EXPECT_EQ(LinePosition(3, 14, 0, n), 14);
}

TEST(BoardLayoutTest, ViewElementIsLineStartPlusPositionForEverySizeAndCell) {
    for (int n = 5; n <= 20; ++n)
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (int d = 0; d < 4; ++d) {
                    SCOPED_TRACE(testing::Message()
                                 << "n=" << n << " (" << x << "," << y << ") d=" << d);
                    const int line = LineNumberOf(d, x, y, n);
                    const int pos = LinePosition(d, x, y, n);
                    ASSERT_EQ(LineStart(d, x, y, n), kViewBase[d] + line * 20);
                    ASSERT_EQ(ViewElement(d, x, y, n), LineStart(d, x, y, n) + pos);
                    ASSERT_GE(pos, 0);
                    ASSERT_LT(pos, n);
                    // The position maps back to the same cell through the direction table.
                    int cx = -1, cy = -1;
                    ASSERT_TRUE(CellOfLinePosition(d, line, pos, n, cx, cy));
                    ASSERT_EQ(cx, x);
                    ASSERT_EQ(cy, y);
                    ASSERT_LT(ViewElement(d, x, y, n), kLineBoardSize);
                }
}

TEST(BoardLayoutTest, SideToMoveFollowsStoneCountParity) {
    struct Case {
        int32_t count, side;
    } cases[] = {{0, Black}, {1, White}, {2, Black}, {225, White}, {399, White}, {400, Black}};
    for (const auto& c : cases) {
        BoardRecord b = EmptyBoard();
        b.stoneCount = c.count;
        EXPECT_EQ(b.SideToMove(), c.side) << "count " << c.count;
    }
}

// Every cell gets a distinct value so a misplaced copy shows; cells outside the window hold
// a marker that must never reach the four-view board.
TEST_F(BoardTest, BuildLineBoardCopiesCellsAndWallsOffBoardPositions) {
    constexpr int32_t kOutside = 5555;
    for (int n = 5; n <= 20; ++n) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        BoardRecord b = EmptyBoard();
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y)
                b.at(x, y) = (x < n && y < n) ? 1 + CellIndex(x, y) : kOutside;
        LineBoard lb;
        std::fill(lb, lb + kLineBoardSize, kUnwritten);
        BuildLineBoard(b.cells, n, lb);

        std::vector<bool> used(kLineBoardSize, false);
        const int firstLine[4] = {0, 0, 0, 1};
        const int lastLine[4] = {n - 1, n - 1, 2 * n - 2, 2 * n - 1};
        for (int d = 0; d < 4; ++d)
            for (int line = firstLine[d]; line <= lastLine[d]; ++line)
                for (int k = 0; k < n; ++k) {
                    const int e = kViewBase[d] + line * 20 + k;
                    used[e] = true;
                    int x = 0, y = 0;
                    const int32_t want =
                        CellOfLinePosition(d, line, k, n, x, y) ? 1 + CellIndex(x, y) : wall;
                    ASSERT_EQ(lb[e], want) << "view " << d << " line " << line << " pos " << k;
                }
        // Nothing else is written (view 3 line 0 shares its elements with view 2 line 38, so
        // it counts as used when n = 20).
        for (int e = 0; e < kLineBoardSize; ++e)
            if (!used[e]) {
                ASSERT_EQ(lb[e], kUnwritten) << "element " << e;
            }
        for (int e = 0; e < kLineBoardSize; ++e) ASSERT_NE(lb[e], kOutside) << "element " << e;
    }
}

TEST_F(BoardTest, ExtractFramedLineWrapsTheLineInTwoWallsEachSide) {
    int32_t viewLine[kMaxSide];
    for (int k = 0; k < kMaxSide; ++k) viewLine[k] = 100 + k;
    for (int n : {5, 11, 20}) {
        FramedLine out;
        std::fill(out, out + kFramedLineSize, kUnwritten);
        ExtractFramedLine(viewLine, n, out);
        EXPECT_EQ(out[0], wall);
        EXPECT_EQ(out[1], wall);
        for (int k = 0; k < n; ++k) EXPECT_EQ(out[k + 2], 100 + k);
        EXPECT_EQ(out[n + 2], wall);
        EXPECT_EQ(out[n + 3], wall);
        for (int i = n + 4; i < kFramedLineSize; ++i) EXPECT_EQ(out[i], kUnwritten) << i;
    }
}

// A direction-2 line with s < N has its first s + 1 positions on the board; positions
// s + 1 .. N - 1 are walls, followed by the two trailing walls.
TEST_F(BoardTest, FramedShortAntiDiagonalEndsInWalls) {
    const int n = 15;
    BoardRecord b = EmptyBoard();
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) b.at(x, y) = (x + y) % 2 ? Black : White;
    LineBoard lb;
    BuildLineBoard(b.cells, n, lb);
    for (int s : {0, 3, 13}) {
        SCOPED_TRACE(testing::Message() << "s=" << s);
        FramedLine fl;
        ExtractFramedLine(lb + kView2 + s * 20, n, fl);
        EXPECT_EQ(fl[0], wall);
        EXPECT_EQ(fl[1], wall);
        for (int k = 0; k <= s; ++k) EXPECT_EQ(fl[k + 2], b.at(s - k, k)) << "pos " << k;
        for (int k = s + 1; k < n; ++k) EXPECT_EQ(fl[k + 2], wall) << "pos " << k;
        EXPECT_EQ(fl[n + 2], wall);
        EXPECT_EQ(fl[n + 3], wall);
    }
}

TEST_F(BoardTest, KeysAreReproducibleFromSeedAndFollowFiveDrawFormula) {
    SeedRandom(20240611);
    InitZobristKeys();
    uint64_t first[2][401];
    std::memcpy(first, ZobristKeys, sizeof first);

    // Rebuild the keys from the same generator: colour 0 then 1, j = 0 .. 400, five draws each.
    SeedRandom(20240611);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j <= 400; ++j) {
            uint64_t r[5];
            for (auto& v : r) {
                const int32_t draw = DrawRandom();
                ASSERT_GE(draw, 0);
                ASSERT_LE(draw, 32767);
                v = static_cast<uint64_t>(draw);
            }
            const uint64_t want = r[0] ^ (r[1] << 15) ^ (r[2] << 30) ^ (r[3] << 45) ^ (r[4] << 60);
            ASSERT_EQ(first[c][j], want) << "colour " << c << " key " << j;
        }
    // The generator stands exactly past the 802 * 5 draws.
    const uint32_t afterKeys = randomState;

    SeedRandom(20240611);
    InitZobristKeys();
    EXPECT_EQ(std::memcmp(first, ZobristKeys, sizeof first), 0);
    EXPECT_EQ(randomState, afterKeys);

    SeedRandom(7);
    InitZobristKeys();
    EXPECT_NE(std::memcmp(first, ZobristKeys, sizeof first), 0);

    // Keys are distinct, so no two stones cancel out.
    std::set<uint64_t> distinct(&ZobristKeys[0][0], &ZobristKeys[0][0] + 2 * 401);
    EXPECT_EQ(distinct.size(), 802u);
}

TEST_F(BoardTest, HashOfEmptyBoardIsZeroAndPlaceRemoveRestores) {
    SeedRandom(99);
    InitZobristKeys();
    for (int n : {5, 15, 20}) {
        windowSize = n;
        BoardRecord b = EmptyBoard();
        EXPECT_EQ(PositionHashOf(b), 0u) << "n=" << n;

        b.at(2, 3) = Black;
        b.at(n - 1, 0) = White;
        b.stoneCount = 2;
        const uint64_t before = PositionHashOf(b);
        EXPECT_EQ(before, ZobristKeys[0][2 + n * 3] ^ ZobristKeys[1][n - 1]);

        // Placing a stone changes the hash by its key; taking it back restores it.
        const int x = 1, y = n - 1;
        b.at(x, y) = White;
        ++b.stoneCount;
        EXPECT_EQ(PositionHashOf(b), before ^ ZobristKeys[1][x + n * y]);
        b.at(x, y) = Empty;
        --b.stoneCount;
        EXPECT_EQ(PositionHashOf(b), before);
    }
}

// The same stones reached in different orders hash alike; swapping the colours of two stones
// or changing the window size changes the hash.
TEST_F(BoardTest, TransposedMoveOrdersHashAlike) {
    SeedRandom(4242);
    InitZobristKeys();
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        const int n = 5 + static_cast<int>(rng() % 16);
        windowSize = n;
        std::vector<int> cells(n * n);
        for (int i = 0; i < n * n; ++i) cells[i] = i;
        std::shuffle(cells.begin(), cells.end(), rng);
        const int moves = 2 + static_cast<int>(rng() % (n * n - 1));
        cells.resize(moves);

        auto play = [&](const std::vector<int>& blacks, const std::vector<int>& whites) {
            // Alternate Black and White, updating incrementally, and check against a full hash.
            BoardRecord b = EmptyBoard();
            uint64_t h = 0;
            for (size_t i = 0; i < blacks.size() + whites.size(); ++i) {
                const int m = (i % 2 == 0) ? blacks[i / 2] : whites[i / 2];
                const int32_t side = b.SideToMove();
                b.at(m % n, m / n) = side;
                h ^= ZobristKeys[ColourIndex(side)][m];
                ++b.stoneCount;
            }
            EXPECT_EQ(PositionHashOf(b), h);
            return h;
        };
        std::vector<int> blacks, whites;
        for (int i = 0; i < moves; ++i) (i % 2 == 0 ? blacks : whites).push_back(cells[i]);
        const uint64_t h1 = play(blacks, whites);
        std::shuffle(blacks.begin(), blacks.end(), rng);
        std::shuffle(whites.begin(), whites.end(), rng);
        EXPECT_EQ(play(blacks, whites), h1) << "round " << round;

        std::swap(blacks[0], whites[0]);
        EXPECT_NE(play(blacks, whites), h1) << "round " << round;
    }
}

TEST_F(BoardTest, HashDependsOnWindowSizeThroughMoveIndex) {
    SeedRandom(5);
    InitZobristKeys();
    BoardRecord b = EmptyBoard();
    b.at(3, 2) = Black;
    b.stoneCount = 1;
    windowSize = 15;
    EXPECT_EQ(PositionHashOf(b), ZobristKeys[0][3 + 15 * 2]);
    windowSize = 9;
    EXPECT_EQ(PositionHashOf(b), ZobristKeys[0][3 + 9 * 2]);
}

TEST_F(BoardTest, CellsOutsideWindowAreNeverRead) {
    SeedRandom(77);
    InitZobristKeys();
    std::mt19937 rng(8);
    for (int n : {5, 9, 15, 19}) {
        windowSize = n;
        BoardRecord clean = EmptyBoard();
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) {
                const int r = static_cast<int>(rng() % 3);
                clean.at(x, y) = r == 0 ? Empty : r == 1 ? Black : White;
            }
        BoardRecord dirty = clean;
        const int32_t garbage[] = {Black, White, wall, 123456, -98765};
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y)
                if (x >= n || y >= n) dirty.at(x, y) = garbage[rng() % 5];

        EXPECT_EQ(PositionHashOf(dirty), PositionHashOf(clean)) << "n=" << n;

        LineBoard a, b;
        std::fill(a, a + kLineBoardSize, kUnwritten);
        std::fill(b, b + kLineBoardSize, kUnwritten);
        BuildLineBoard(clean.cells, n, a);
        BuildLineBoard(dirty.cells, n, b);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "n=" << n;
    }
}

// A framed line read straight from the board record matches the same line cut from the
// four-view board, for every cell and direction; cells outside the window stay unread.
TEST_F(BoardTest, FramedLineFromRecordMatchesFourViewBoard) {
    for (int n : {5, 8, 15, 20}) {
        windowSize = n;
        BoardRecord b = EmptyBoard();
        for (int x = 0; x < kMaxSide; ++x)
            for (int y = 0; y < kMaxSide; ++y)
                b.at(x, y) = (x < n && y < n) ? 1 + CellIndex(x, y) : 5555;
        LineBoard lb;
        BuildLineBoard(b.cells, n, lb);
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (int d = 0; d < 4; ++d) {
                    FramedLine want, got;
                    ExtractFramedLine(lb + LineStart(d, x, y, n), n, want);
                    std::fill(got, got + kFramedLineSize, kUnwritten);
                    ASSERT_EQ(BoardFramedLine(b, x, y, d, got), LinePosition(d, x, y, n));
                    for (int i = 0; i < n + 4; ++i)
                        ASSERT_EQ(got[i], want[i])
                            << "n=" << n << " (" << x << "," << y << ") d=" << d << " index " << i;
                    // Every on-board position names the cell whose value it holds.
                    for (int q = 0; q < n; ++q) {
                        int cx = -1, cy = -1;
                        LineCell(x, y, d, q, cx, cy);
                        if (got[q + 2] != wall) {
                            ASSERT_EQ(got[q + 2], 1 + CellIndex(cx, cy));
                        }
                    }
                }
    }
}
