// A recorded analysis-GUI session (data/gui_session.txt) replayed against the engine, every reply
// parsed as the GUI parses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/engine_process.h"
#include "protocol/gui_replies.h"

namespace {

using quillmoor_test::Cell;
using quillmoor_test::EngineProcess;

std::string Text(Cell c) {
    return std::to_string(c.x) + "," + std::to_string(c.y);
}

// The session's board as the GUI keeps it.
struct SessionBoard {
    int size = 0;
    std::set<std::pair<int, int>> stones;
    std::vector<Cell> forbidden;  // the last FORBID line's cells, for this position only
    bool Empty(Cell c) const {
        return c.x >= 0 && c.y >= 0 && c.x < size && c.y < size && !stones.count({c.x, c.y});
    }
    void Place(Cell c) {
        stones.insert({c.x, c.y});
        forbidden.clear();
    }
};

class GuiSession {
  public:
    explicit GuiSession(EngineProcess& engine) : engine_(engine) {}

    void Send(const std::string& line) {
        ASSERT_TRUE(engine_.Send(line)) << line;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (reading_) {
            if (word == "DONE") {
                reading_ = false;
            } else {
                int x, y, c;
                char comma1, comma2;
                std::istringstream cell(line);
                ASSERT_TRUE(cell >> x >> comma1 >> y >> comma2 >> c) << line;
                board_.Place({x, y});
            }
            return;
        }
        if (word == "START") {
            words >> board_.size;
            board_.stones.clear();
        } else if (word == "YXBOARD" || word == "BOARD") {
            board_.stones.clear();
            board_.forbidden.clear();
            reading_ = true;
        } else if (word == "TURN") {
            std::string cell;
            words >> cell;
            const auto c = quillmoor_test::ParseMoveLine(cell);
            ASSERT_TRUE(c && board_.Empty(*c)) << line;
            board_.Place(*c);
        }
        if (word == "BOARD" || word == "TURN" || word == "BEGIN") enginePlays_ = true;
        if (word == "YXNBEST") enginePlays_ = false;
    }

    // Reads up to a move (or, with listenMs > 0, for that long, expecting none).
    void ReadSearch(int listenMs) {
        const quillmoor_test::MoveReply reply =
            listenMs > 0 ? engine_.ReadMove(listenMs, true)
                         : engine_.ReadMove(quillmoor_test::kReplyTimeoutMs, true);
        for (const std::string& m : reply.messages) {
            if (m.rfind("MESSAGE REALTIME", 0) != 0) continue;
            const auto r = quillmoor_test::ParseRealtime(m);
            ASSERT_TRUE(r) << m;
            if (r->cell) {
                EXPECT_TRUE(board_.Empty(*r->cell)) << m;
            }
            ++realtimeLines;
        }
        pending_.insert(pending_.end(), reply.details.begin(), reply.details.end());
        if (listenMs > 0) {
            EXPECT_TRUE(reply.timedOut)
                << "a move while the search should run: " << reply.Describe();
            return;
        }
        ASSERT_TRUE(reply.move) << reply.Describe();
        // The blocks of the whole search, complete now.
        std::string error;
        const auto blocks = quillmoor_test::ParseDetailBlocks(pending_, &error);
        pending_.clear();
        ASSERT_TRUE(blocks) << error;
        for (const auto& b : *blocks) {
            ASSERT_FALSE(b.line.empty());
            for (const Cell& c : b.line)
                EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.x < board_.size && c.y < board_.size);
            EXPECT_TRUE(board_.Empty(b.line[0])) << Text(b.line[0]);
        }
        detailBlocks += static_cast<int>(blocks->size());
        const Cell move = *reply.move;
        EXPECT_TRUE(board_.Empty(move)) << Text(move);
        for (const Cell& f : board_.forbidden)
            EXPECT_FALSE(f == move) << "a forbidden move " << Text(move);
        if (enginePlays_) board_.Place(move);
        ++moves;
    }

    void Expect(const std::string& what) {
        if (what == "@move") return ReadSearch(0);
        if (what == "@silence") {
            std::string stray;
            EXPECT_TRUE(engine_.ExpectNoOutput(300, &stray)) << stray;
            return;
        }
        if (what == "@info") {
            const auto threads = engine_.ReadLine(), hash = engine_.ReadLine();
            ASSERT_TRUE(threads && hash);
            EXPECT_EQ(threads->rfind("MESSAGE INFO MAX_THREAD_NUM ", 0), 0u) << *threads;
            EXPECT_EQ(hash->rfind("MESSAGE INFO MAX_HASH_SIZE ", 0), 0u) << *hash;
            return;
        }
        const std::optional<std::string> line = engine_.ReadLine();
        ASSERT_TRUE(line) << "no reply, expected " << what;
        if (what == "@forbid" || line->rfind("FORBID", 0) == 0) {
            const auto cells = quillmoor_test::ParseForbid(*line);
            ASSERT_TRUE(cells) << *line;
            for (const Cell& c : *cells) EXPECT_TRUE(board_.Empty(c)) << *line;
            board_.forbidden = *cells;
            if (what == "@forbid") return;
        }
        EXPECT_EQ(*line, what);
    }

    int moves = 0, detailBlocks = 0, realtimeLines = 0;

  private:
    EngineProcess& engine_;
    SessionBoard board_;
    bool reading_ = false, enginePlays_ = false;
    std::vector<std::string> pending_;  // detail lines of the running search
};

TEST(GuiSession, ARecordedAnalysisSessionParsesAsTheGuiReadsIt) {
    std::ifstream in(QUILLMOOR_TEST_DATA_DIR "/gui_session.txt");
    ASSERT_TRUE(in) << "cannot read the session";
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    ASSERT_TRUE(engine.ReadLine());  // the ready line
    GuiSession session(engine);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        SCOPED_TRACE("session line " + std::to_string(number) + ": " + line);
        ASSERT_GE(line.size(), 2u);
        const std::string rest = line.substr(2);
        if (line[0] == '>')
            session.Send(rest);
        else if (line[0] == '<')
            session.Expect(rest);
        else if (line[0] == '=')
            session.ReadSearch(std::stoi(rest));
        else
            FAIL() << "unknown step";
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(session.moves, 6);
    EXPECT_GT(session.detailBlocks, 0);
    EXPECT_GT(session.realtimeLines, 0);
    EXPECT_EQ(engine.WaitExit(), std::optional<int>(0));
}

}  // namespace
