#include "AI/realtime.h"

#include <algorithm>

#include "AI/clock.h"
#include "AI/node_steps.h"
#include "AI/search_thread.h"
#include "protocol/output.h"
#include "protocol/settings.h"

namespace {

int32_t windowX0 = 0, windowY0 = 0, windowN = 1;
int64_t lastPosMs = INT64_MIN / 2, lastBestMs = INT64_MIN / 2, lastLoseMs = INT64_MIN / 2;
int32_t posShown = -1;    // the root move whose POS line went out, until its DONE
int32_t bestShown = -1;   // the last BEST line's move
bool loseShown[kCells];   // this iteration's LOSE lines, by move index
bool marksShown = false;  // POS, DONE or LOSE lines since the last REFRESH

bool On() {
    return (settings.showDetail & 1) != 0;
}

void Line(const char* kind, int32_t move) {
    marksShown = marksShown || kind[0] != 'B';
    Reply("MESSAGE REALTIME %s %d,%d\n", kind, windowX0 + move % windowN,
          windowY0 + move / windowN);
}

}  // namespace

void SetRealtimeWindow(int32_t x0, int32_t y0, int32_t size) {
    windowX0 = x0, windowY0 = y0, windowN = size;
    // A new search: its first marks go out at once.
    lastPosMs = lastBestMs = lastLoseMs = INT64_MIN / 2;
    posShown = bestShown = -1;
}

void RealtimeIteration() {
    if (!On()) return;
    std::fill(loseShown, loseShown + kCells, false);
    posShown = -1;
    // Only marks there are to clear: early iterations come many to the millisecond.
    if (!marksShown) return;
    marksShown = false;
    Reply("MESSAGE REALTIME REFRESH\n");
}

void RealtimeSearching(int32_t move) {
    if (!On()) return;
    const int64_t now = ClockMs();
    if (now - lastPosMs < kRealtimeGapMs) return;
    lastPosMs = now;
    posShown = move;
    Line("POS", move);
}

void RealtimeSearched(int32_t move, int32_t score, bool abandoned) {
    if (!On()) return;
    if (posShown == move) {
        Line("DONE", move);
        posShown = -1;
    }
    if (!abandoned && score <= -kDecidedScore && move >= 0 && move < kCells && !loseShown[move]) {
        const int64_t now = ClockMs();
        if (now - lastLoseMs < kRealtimeGapMs) return;
        lastLoseMs = now;
        loseShown[move] = true;
        Line("LOSE", move);
    }
}

void RealtimeBest(int32_t move, bool final) {
    // A multi-PV search's further lines are not the best move.
    if (!On() || move < 0 || mainSearch.rootLine > 1) return;
    const int64_t now = ClockMs();
    if (!final && (move == bestShown || now - lastBestMs < kRealtimeGapMs)) return;
    lastBestMs = now;
    bestShown = move;
    Line("BEST", move);
}
