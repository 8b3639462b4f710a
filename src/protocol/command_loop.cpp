/*
 * Reads command lines one at a time and passes each to its handler on the same thread. Handlers of
 * multi-line commands take their further lines from the same stream, and some may hand one line
 * back through `unread`, which runs before more input is read. While a think thread works, lines
 * are still read so that a stop request gets through, but none reaches a handler. Leaving the
 * loop, by END or by the end of input, stops and joins that thread.
 */
#include "protocol/command_loop.h"

#include <string>
#include <utility>

#include "AI/think.h"
#include "Value/random.h"
#include "protocol/analysis.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/scan.h"
#include "protocol/settings.h"

namespace {

void HandleAbout() {
    Reply(
        "name=\"%s\", version=\"%s\", author=\"The Quillmoor developers\", country=\"-\", "
        "email=\"-\", www=\"-\"\n",
        kEngineName, kEngineVersion);
}

// Every word Dispatch runs, and YXSTOP.
constexpr const char* kCommandWords[] = {
    "START",   "TURN",         "BEGIN",        "BOARD",    "SWAP2BOARD",  "END",
    "RESTART", "INFO",         "ABOUT",        "TAKEBACK", "RECTSTART",   "YXSHOWINFO",
    "YXBOARD", "YXSHOWFORBID", "YXHASHCLEAR",  "YXBLOCK",  "YXBLOCKUNDO", "YXBLOCKRESET",
    "YXNBEST", "YXBALANCEONE", "YXBALANCETWO", "YXSTOP"};

// Runs one command in idle mode; returns false when the loop must end.
// `unread`: a line a command read that is the next command's.
bool Dispatch(const std::string& word, const std::string& line, std::istream& in,
              std::string& unread) {
    if (word == "START") {
        HandleStart(line);
    } else if (word == "TURN") {
        HandleTurn(line);
    } else if (word == "BEGIN") {
        HandleBegin();
    } else if (word == "BOARD") {
        // A false result means the input ended inside the block, so it ends the loop just as END
        // does.
        return HandleBoard(in);
    } else if (word == "SWAP2BOARD") {
        return HandleSwap2Board(in);
    } else if (word == "END") {
        return false;
    } else if (word == "RESTART") {
        HandleRestart();
    } else if (word == "INFO") {
        HandleInfo(line);
    } else if (word == "ABOUT") {
        HandleAbout();
    } else if (word == "TAKEBACK") {
        HandleTakeback();
    } else if (word == "RECTSTART") {
        HandleRectStart(line);
    } else if (word == "YXSHOWINFO") {
        HandleShowInfo();
    } else if (word == "YXBOARD") {
        return HandleYxBoard(in, unread);
    } else if (word == "YXSHOWFORBID") {
        HandleShowForbid();
    } else if (word == "YXHASHCLEAR") {
        HandleHashClear();
    } else if (word == "YXBLOCK" || word == "YXBLOCKUNDO") {
        return HandleBlock(in, word == "YXBLOCK", unread);
    } else if (word == "YXBLOCKRESET") {
        ClearBlockedMoves();
    } else if (word == "YXNBEST") {
        HandleNBest(line);
    } else if (word == "YXBALANCEONE" || word == "YXBALANCETWO") {
        HandleBalance(line, word == "YXBALANCETWO");
    }
    // An unknown word arrives here too: it gets no reply and the loop goes on.
    return true;
}

}  // namespace

bool IsCommandWord(const std::string& word) {
    for (const char* w : kCommandWords)
        if (word == w) return true;
    return false;
}

int CommandLoop(std::istream& in) {
    SeedRandom(1232356);
    Reply("MESSAGE %s %s is ready.\n", kEngineName, kEngineVersion);
    std::string line, unread;
    for (;;) {
        // The handed-back line goes first, which keeps commands in the order they came. The
        // clear() is needed because a moved-from string has unspecified contents, and a leftover
        // would be run again.
        if (!unread.empty())
            line = std::move(unread), unread.clear();
        else if (!std::getline(in, line))
            break;
        const std::string word = UpperWord(line);
        if (word.empty()) continue;
        // Tested before Dispatch because handlers write the game record and the settings, which
        // must not change under a running search.
        if (thinking.load(std::memory_order_acquire) != 0) {
            // While a move is computed only YXSTOP counts; everything else is dropped.
            if (word == "YXSTOP") RequestStopByManager();
            continue;
        }
        if (!Dispatch(word, line, in, unread)) break;
    }
    // END, or the manager closed the pipe: a running search is stopped and its thread ended
    // before the process exits.
    if (thinking.load(std::memory_order_acquire) != 0) RequestStopByManager();
    JoinThinkThread();
    return 0;
}
