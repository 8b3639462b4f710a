/*
 * Fills the depth-cost table once at start-up, replaces both ordering-score tables together, and
 * lifts the answers to an open three before the gathering scan's second pass.
 */
#include "AI/node_steps.h"

#include <cmath>

#include "Value/threat_points.h"

namespace {

std::array<double, kMaxWidth + 1> BuildDepthCost() {
    std::array<double, kMaxWidth + 1> cost{};
    // Entry 0 stays 0; 8 candidates cost about 0.1 + 0.9 * 0.508 = 0.557 ply.
    for (int c = 1; c <= kMaxWidth; ++c)
        cost[c] = std::max(
            0.0, 1.0 - 0.9 + 0.9 * std::log(static_cast<double>(c)) / std::log(kReductionBase));
    return cost;
}

}  // namespace

const std::array<double, kMaxWidth + 1> kDepthCost = BuildDepthCost();

void UseOrdering(const OrderTable& own, const OrderTable& opp) {
    OrderOwnScore = WholeScores(own);
    OrderOppScore = WholeScores(opp);
}

// Adds the threat bonus to the defence points of the opponent's open three next to (tx, ty).
void BoostThreeDefences(const BoardRecord& board, int tx, int ty, int32_t opp,
                        int32_t* orderScore) {
    const int n = windowSize;
    for (int d = 0; d < 4; ++d) {
        FramedLine line;
        const int pos = BoardFramedLine(board, tx, ty, d, line);
        int32_t r;
        // Framed entries sit two past their position, so pos + 3 holds the stone at position pos +
        // 1.
        if (line[pos + 3] == opp)
            r = LineThreeDefences(line, pos + 1);
        else if (line[pos + 1] == opp)
            r = LineThreeDefences(line, pos - 1);
        else
            continue;
        if (r <= 0) continue;
        for (int i = 0; i < PointCount(r); ++i) {
            int cx, cy;
            LineCell(tx, ty, d, PointAt(r, i), cx, cy);
            // Outweighs the 5000 the second pass takes from cells without a four: 20 becomes 5020.
            orderScore[cx + n * cy] += kThreatCellBonus;
        }
        // Only the first direction that yields defence points is boosted.
        return;
    }
}
