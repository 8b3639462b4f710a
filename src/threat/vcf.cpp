#include "threat/vcf.h"

#include <algorithm>

#include "AI/search_thread.h"
#include "AI/think.h"
#include "Value/renju.h"
#include "protocol/settings.h"
#include "threat/five_points.h"
#include "threat/visited.h"

LineBoard vcfBoard;
bool vcfNoCutoff;

namespace {

// A cell is a candidate of the attacker when one of these holds an attacker stone; the order is
// the order of the test.
constexpr int kNeighbourOffsets[16][2] = {
    {-2, -2}, {-1, -1}, {2, 2}, {1, 1}, {-2, 2}, {-1, 1}, {2, -2}, {1, -1},
    {2, 0},   {1, 0},   {0, 2}, {0, 1}, {-2, 0}, {-1, 0}, {0, -2}, {0, -1},
};

int32_t Cell(int x, int y) {
    return vcfBoard[ViewElement(0, x, y, windowSize)];
}

bool IsCandidate(int x, int y, int32_t attacker) {
    const int n = windowSize;
    if (Cell(x, y) != Empty) return false;
    for (const auto& [dx, dy] : kNeighbourOffsets) {
        const int cx = x + dx, cy = y + dy;
        if (cx >= 0 && cx < n && cy >= 0 && cy < n && Cell(cx, cy) == attacker) return true;
    }
    return false;
}

bool Foul(int32_t move) {
    return RenjuFoul(vcfBoard, move % windowSize, move / windowSize) != NoFoul;
}

void Put(int32_t move, int32_t stone) {
    PutStone(vcfBoard, move % windowSize, move / windowSize, stone);
}

enum class FourOutcome { NotAFour, Wins, Fails };

// With an attacker stone already on m: when it makes a four, the defender blocks its five point
// and the search goes on from there. Takes the stones off again.
FourOutcome FollowFour(BoardRecord& position, int32_t attacker, int32_t depth, int32_t m) {
    const int n = windowSize;
    const int32_t f = FivePointsOfStone(vcfBoard, m % n, m / n);
    if (f == 0 || Foul(m)) {
        Put(m, Empty);
        return FourOutcome::NotAFour;
    }
    // With two five points the child finds the one left open in its step 2.
    const int32_t g = FivePointMove(f);
    Put(g, -attacker);
    bool wins = Foul(g);  // the block is a foul for Black: the four wins at once
    if (!wins) {
        AppendPair(m, g);
        wins = SearchVcf(position, 0, attacker, depth - 1) < n * n;
        RemovePair();
    }
    Put(g, Empty);
    Put(m, Empty);
    return wins ? FourOutcome::Wins : FourOutcome::Fails;
}

// One node, the attacker to move, depth >= 1.
int32_t VcfNode(BoardRecord& position, int32_t attacker, int32_t depth) {
    const int n = windowSize;
    const int32_t noWin = n * n, noneFound = n * n + 1;
    const VcfLine key = VcfKey(vcfLine);

    // Step 1. Memo.
    const int32_t known = LookupVisited(key, depth);
    if (known >= 0) return known;
    auto win = [&](int32_t move) {
        StoreVisited(key, depth, move);
        return move;
    };
    auto fail = [&]() {
        const int32_t r = vcfNoCutoff ? noWin : noneFound;
        StoreVisited(key, depth, r);
        return r;
    };

    // Step 2. The attacker completes five.
    const int32_t own = FivePointsOfSide(vcfBoard, attacker);
    if (own != 0) return win(FivePointMove(own));

    // Step 3. The defender's fives: two cannot both be blocked, one must be.
    const int32_t threat = FivePointsOfSide(vcfBoard, -attacker);
    if (threat >= kManyFivePoints) return fail();
    if (threat != 0) {
        const int32_t b = FivePointMove(threat);
        Put(b, attacker);
        if (OpenFourAt(vcfBoard, b % n, b / n) && !Foul(b)) {
            Put(b, Empty);
            return win(b);
        }
        return FollowFour(position, attacker, depth, b) == FourOutcome::Wins ? win(b) : fail();
    }

    // Step 4. Free fours: open fours first, then fours with their forced replies.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (!IsCandidate(x, y, attacker)) continue;
            const int32_t m = x + n * y;
            Put(m, attacker);
            const bool openFour = OpenFourAt(vcfBoard, x, y) && !Foul(m);
            Put(m, Empty);
            if (openFour) return win(m);
        }
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            if (!IsCandidate(x, y, attacker)) continue;
            const int32_t m = x + n * y;
            Put(m, attacker);
            if (FollowFour(position, attacker, depth, m) == FourOutcome::Wins) return win(m);
        }
    return fail();
}

}  // namespace

int32_t SearchVcf(BoardRecord& position, int32_t isRoot, int32_t attacker, int32_t depth) {
    const int n = windowSize;
    const int32_t noWin = n * n, noneFound = n * n + 1;
    if (settings.computeVcf == 0) return noneFound;
    if (stopState.load(std::memory_order_relaxed) != kStopNone) mainSearch.searchAborted = 1;
    if (mainSearch.searchAborted) return noneFound;
    if (isRoot) depth = depth == 8 ? 5 : std::min(depth, 4);
    if (depth <= 0) {
        vcfNoCutoff = false;
        return noneFound;
    }
    if (!isRoot) return VcfNode(position, attacker, depth);

    // Iterative deepening through the chain of root calls: the shallowest runs first.
    VisitedSet.clear();
    const int32_t r = SearchVcf(position, 1, attacker, depth - 1);
    if (r < noWin) return r;
    if (vcfNoCutoff) return noWin;  // the shallower iteration was complete
    vcfNoCutoff = true;
    vcfLine.clear();
    BuildLineBoard(position.cells, n, vcfBoard);
    return VcfNode(position, attacker, depth);
}
