// Training samples for the plus mode's network from self-play records (tools/selfplay.py).
//   build/quillmoor-network-data [--rule 0|1|4] [--min-depth D] [--max-score S] --out FILE
//       RECORDS.txt ...
//   build/quillmoor-network-data --positions [--rule 0|1|4] --out FILE POSITIONS.txt ...
//   build/quillmoor-network-data --children K [--label-nodes N] [--label-network] [--max-plies P]
//       [--seed S] [--shard I/N] [--rule 0|1|4] [--min-depth D] [--max-score S] --out FILE
//       RECORDS.txt ...
//   build/quillmoor-network-data --hindsight N [--hindsight-moves H] [--shard I/N]
//       [--rule 0|1|4] [--max-score S] --out FILE RECORDS.txt ...
// Every engine move whose score is known, below --max-score (15000: not a decided game) in size
// and searched to --min-depth (2) or deeper gives one sample: the position before the move, seen
// from the mover, with the search's score, the game's result and the plus mode's static
// evaluation (base), unless that evaluation calls the position decided (|base| >= 15000: the
// network is not used there). Each record file is read under the rule its header names, or under
// --rule; a last line without its newline (a record still being written) is skipped. With
// --positions the inputs are lines `rule size x,y x,y ...` (Black's move first; anything after
// the moves, such as a fixture's value, is ignored) and every line is a sample of its last
// position, whatever its base, with score 0 and result a draw.
//
// With --children the samples are not the games' positions but positions beside them, as the
// search's horizon meets them: from each position that would give a sample, K children, each 1 to
// P (2) plies away along moves the search orders among its first eight (never the move the game
// played first), scored by a plus-mode search of N nodes (30000) of the child, network off (on with
// --label-network: the search as the engine plays it), decided scores included (a threat
// search's win as 20000: the trainer chooses what to keep). A child keeps its game's index, file
// and result (the result of a game its move left, so a weak label: the trainer's default target
// is the score alone). --shard I/N keeps the games whose index is I modulo N, so that N processes
// share a file; the children of a seed are the same on every run.
//
// With --hindsight the samples are the positions where a won game was lost: in a game that
// ended in a win, the position before the winner's first move whose score is decided (|score|
// >= --max-score), with that score, and the winner's positions before it, going back one
// winner's move at a time, up to H (4) of them, while a VCT of the winner with N nodes finds its
// win, each with score 20000; all of them unless the static evaluation already calls them
// decided. The loser's search met them at its horizon, a move before, and judged them playable.
//
// The output, little-endian:
//   char     magic[8]        "QMNETv3\n"
//   uint32   textBytes, then that many bytes of text lines:
//              command <the command line, shell-quoted>
//              file <number> <games> <samples> <absolute path>    (one per input file)
//   uint64   sampleCount, pairCount
//   sample[sampleCount], 20 bytes each:
//              int32  score     the search's score, the mover's view (0 for --positions)
//              int32  base      the plus mode's static evaluation, the mover's view, as the
//                               search's horizon computes it (the network's correction is added
//                               to it)
//              uint32 game      the record's game index (the line number for --positions)
//              uint16 file      the input file's number, from 0
//              uint16 pairs     how many of the pairs below are this sample's
//              uint16 stones    stones on the board: the first `stones` moves of the game
//              uint8  rule      0 free-style, 1 exact five, 4 renju
//              uint8  result    the mover's: 0 loss, 1 draw, 2 win
//   pair[pairCount], 4 bytes each, the samples' in order, by feature within a sample:
//              uint16 feature   a feature of src/Value/network.h, the mover's point of view:
//                               own class * 92 + the other's class of an empty cell, or
//                               8464 + own line * 42 + the other's line on one of its lines
//                               where either makes more than a one (the other's point of
//                               view swaps own and other)
//              uint16 count     how many empty cells (cell lines) have it
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "AI/node_search.h"
#include "AI/node_steps.h"
#include "AI/plus_search.h"
#include "AI/root.h"
#include "AI/think.h"
#include "Value/board.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/plus_values.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "threat/vct.h"
#include "tool_support.h"

namespace {

// The features of src/Value/network.h.
constexpr int kFeatures = kNetFeatures;

constexpr int32_t kDecidedBase = 15000;  // the horizon's kDecidedScore

struct Sample {
    int32_t score, base;
    uint32_t game;
    uint16_t file, pairs, stones;
    uint8_t rule, result;
};
static_assert(sizeof(Sample) == 20);

struct Pair {
    uint16_t feature, count;
};

struct Move {
    int x, y, score, depth;  // score and depth INT_MIN when unknown or an opening stone
};

struct Counts {
    long games = 0, skipLines = 0, badGames = 0, cutLines = 0, engineMoves = 0, unknown = 0,
         decided = 0, shallow = 0, decidedBase = 0, samples = 0;
    long children = 0, noChild = 0, childDecided = 0, childShallow = 0, childDecidedBase = 0;
    long wonGames = 0, seenGames = 0, hindsight = 0, hindsightTried = 0;
};

// Children of the game positions (--children).
struct Labels {
    int children = 0;  // per position; 0: the positions themselves are the samples
    int nodes = 30000;
    int maxPlies = 2;  // a child is 1 to maxPlies plies from its game
    uint64_t seed = 1;
    int shard = 0, shards = 1;
    int hindsightNodes = 0;  // 0: no hindsight samples
    int hindsightMoves = 4;
    bool network = false;  // the children's searches with the network
};
constexpr int kChildChoices = 8;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "quillmoor-network-data: %s\n", message.c_str());
    std::exit(2);
}

bool ParseInt(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    size_t p = 0;
    while (true) {
        p = line.find_first_not_of(" \t\r\n", p);
        if (p == std::string::npos) break;
        const size_t q = line.find_first_of(" \t\r\n", p);
        w.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q;
    }
    return w;
}

// "x,y" or "x,y,score,depth" ('?' for an unknown score or depth).
bool ParseMove(const std::string& word, Move& m) {
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
        const size_t q = word.find(',', p);
        parts.push_back(word.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    if (parts.size() != 2 && parts.size() != 4) return false;
    if (!ParseInt(parts[0], m.x) || !ParseInt(parts[1], m.y)) return false;
    m.score = m.depth = INT_MIN;
    if (parts.size() == 4) {
        if (parts[2] != "?" && !ParseInt(parts[2], m.score)) return false;
        if (parts[3] != "?" && !ParseInt(parts[3], m.depth)) return false;
    }
    return true;
}

// `complete`: the line ended with its newline, not with the end of the file.
bool ReadLine(std::FILE* f, std::string& line, bool& complete) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    complete = c == '\n';
    return c != EOF || !line.empty();
}

void UseRule(int rule, int size) {
    settings.exactFiveRule = rule == 1;
    settings.renjuRule = rule == 4;
    settings.staticWindow = 1;
    boardSize = windowSize = size;
}

// The board and the pattern cache on the first stones of a game, one stone at a time.
class Replay {
  public:
    explicit Replay(int size) : size_(size) {
        board_ = BoardRecord{};
        InvalidatePatterns(board_);
    }
    // False when the cell is off the board or taken.
    bool Place(int x, int y) {
        if (x < 0 || y < 0 || x >= size_ || y >= size_ || board_.at(x, y) != Empty) return false;
        const int32_t stone = board_.stoneCount % 2 == 0 ? Black : White;
        board_.at(x, y) = stone;
        ++board_.stoneCount;
        PlacePatternStone(x, y, stone);
        return true;
    }
    // The (feature, count) pairs of the position for its side to move, by feature.
    void Features(std::vector<Pair>& out) {
        const int own = ColourIndex(board_.SideToMove()), other = 1 - own;
        touched_.clear();
        for (int x = 0; x < size_; ++x)
            for (int y = 0; y < size_; ++y) {
                if (board_.at(x, y) != Empty) continue;
                const int f =
                    NetFeature(patterns.cellClass[own][x][y], patterns.cellClass[other][x][y]);
                if (count_[f]++ == 0) touched_.push_back(f);
                for (int d = 0; d < 4; ++d) {
                    const uint8_t mine = patterns.linePattern[own][x][y][d];
                    const uint8_t theirs = patterns.linePattern[other][x][y][d];
                    if (!NetLineCounted(mine, theirs)) continue;
                    const int g = NetLineFeature(mine, theirs);
                    if (count_[g]++ == 0) touched_.push_back(g);
                }
            }
        std::sort(touched_.begin(), touched_.end());
        for (int f : touched_) {
            out.push_back({static_cast<uint16_t>(f), count_[f]});
            count_[f] = 0;
        }
    }
    int Stones() const { return board_.stoneCount; }
    // Up to kChildChoices cells the search would try first for the side to move, best first,
    // leaving out `skip` (a cell code) and renju fouls.
    int Candidates(int32_t skip, int32_t* cells) {
        int32_t scores[kChildChoices];
        int count = 0;
        const int32_t side = board_.SideToMove();
        for (int x = 0; x < size_; ++x)
            for (int y = 0; y < size_; ++y) {
                if (board_.at(x, y) != Empty || CellCode(x, y) == skip) continue;
                if (settings.renjuRule && side == Black && patterns.cellClass[0][x][y] == 0)
                    continue;
                const int32_t s = OrderingScore(x, y, side);
                // A five would end the game: no position for the horizon to judge.
                if (s <= 0 || patterns.cellThreat[ColourIndex(side)][x][y] == kThreatFive ||
                    (count == kChildChoices && s <= scores[count - 1]))
                    continue;
                int i = count < kChildChoices ? count++ : count - 1;
                for (; i > 0 && scores[i - 1] < s; --i) {
                    scores[i] = scores[i - 1];
                    cells[i] = cells[i - 1];
                }
                scores[i] = s;
                cells[i] = CellCode(x, y);
            }
        return count;
    }
    // The plus mode's static evaluation for the side to move, as the search's horizon computes
    // it without the network (HorizonValue) before it maps decided values to wins.
    int32_t Base() {
        const int32_t p = -board_.SideToMove();  // the last mover
        // The evaluation may leave the cache on a deeper board (a forced block): the mark brings
        // it back to this one for the features of the samples that follow.
        const PatternMark mark = MarkPatterns();
        const int32_t base = HorizonValue(board_, p);
        RestorePatterns(mark);
        return base;
    }

    // After a search, which works on the same cache, puts the cache back on this board.
    void Resync() { InvalidatePatterns(board_); }

  private:
    int size_;
    BoardRecord board_;
    uint16_t count_[kFeatures] = {};
    std::vector<int> touched_;
};

struct Output {
    std::vector<Sample> samples;
    std::vector<Pair> pairs;

    void Add(Replay& r, int32_t score, int32_t base, uint32_t game, int file, int rule,
             int result) {
        const size_t before = pairs.size();
        r.Features(pairs);
        samples.push_back({score, base, game, static_cast<uint16_t>(file),
                           static_cast<uint16_t>(pairs.size() - before),
                           static_cast<uint16_t>(r.Stones()), static_cast<uint8_t>(rule),
                           static_cast<uint8_t>(result)});
    }
};

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A plus-mode search of the position after `codes` (cell codes, Black first), as the bench runs
// one: its score, a threat search's win as kWinScore, and its depth.
void SearchPosition(const std::vector<int32_t>& codes, int nodes, bool network, int32_t& score,
                    int32_t& depth) {
    for (size_t i = 0; i < codes.size(); ++i) game.moves[i] = codes[i];
    game.moveCount.store(static_cast<int32_t>(codes.size()));
    settings.nodeLimit = nodes;
    Window w;
    BoardRecord board = PrepareBenchSearch(w);
    SetNetworkAccumulators(network);
    RunTimedSearch(board);
    SetNetworkAccumulators(false);  // the base values stay the fitted evaluation's
    score = lastReport.threatWin ? kWinScore : lastReport.score;
    depth = lastReport.threatWin ? INT_MAX : lastReport.depth;
}

// The children of position `at` of a game (see --children at the top).
void AddChildren(const std::vector<Move>& moves, size_t at, int size, const Labels& labels,
                 int minDepth, int maxScore, uint32_t gameIndex, int file, int rule,
                 int moverResult, Output& out, Counts& counts) {
    std::vector<int32_t> codes;
    for (int k = 0; k < labels.children; ++k) {
        uint64_t r = Mix(labels.seed ^ Mix((uint64_t(file) << 32 | gameIndex) ^
                                           Mix(uint64_t(at) << 8 | uint64_t(k))));
        Replay child(size);
        codes.clear();
        for (size_t j = 0; j < at; ++j) {
            child.Place(moves[j].x, moves[j].y);
            codes.push_back(CellCode(moves[j].x, moves[j].y));
        }
        const int plies = 1 + static_cast<int>(r % static_cast<uint64_t>(labels.maxPlies));
        r /= static_cast<uint64_t>(labels.maxPlies);
        bool made = true;
        for (int p = 0; p < plies && made; ++p) {
            int32_t cells[kChildChoices];
            const int32_t skip = p == 0 ? CellCode(moves[at].x, moves[at].y) : -1;
            const int count = child.Candidates(skip, cells);
            made = count > 0;
            if (!made) break;
            const int32_t m = cells[r % static_cast<uint64_t>(count)];
            r >>= 3;
            child.Place(CodeX(m), CodeY(m));
            codes.push_back(m);
        }
        if (!made) {
            ++counts.noChild;
            continue;
        }
        int32_t score, depth;
        SearchPosition(codes, labels.nodes, labels.network, score, depth);
        if (depth < minDepth) {
            ++counts.childShallow;
            continue;
        }
        Replay fresh(size);
        for (int32_t c : codes) fresh.Place(CodeX(c), CodeY(c));
        const int32_t base = fresh.Base();
        if (std::abs(base) >= kDecidedBase) {
            ++counts.childDecidedBase;
            continue;
        }
        ++counts.children;
        counts.childDecided += std::abs(score) >= maxScore;
        out.Add(fresh, score, base, gameIndex, file, rule,
                plies == 1 ? 2 - moverResult : moverResult);
    }
}

// A VCT of the side to move in the position after `codes` (cell codes, Black first), within
// `nodes` nodes; the pattern cache is left on the search's board.
bool ProveVct(const std::vector<int32_t>& codes, int nodes) {
    for (size_t i = 0; i < codes.size(); ++i) game.moves[i] = codes[i];
    game.moveCount.store(static_cast<int32_t>(codes.size()));
    Window w;
    BoardRecord board = PrepareBenchSearch(w);
    UpdatePatterns(board);
    ResetVctMemo();
    const int32_t r = SearchVct(board, board.SideToMove(), kMaxVctDepth, {0, nodes});
    return r < windowSize * windowSize;
}

// The hindsight samples of a game won by the side whose moves have parity `winnerParity` (see
// --hindsight at the top).
void AddHindsight(const std::vector<Move>& moves, size_t openingLen, int winnerParity, int size,
                  const Labels& labels, int maxScore, uint32_t gameIndex, int file, int rule,
                  Output& out, Counts& counts) {
    size_t seen = moves.size();
    for (size_t i = openingLen; i < moves.size(); ++i)
        if (static_cast<int>(i % 2) == winnerParity && moves[i].score != INT_MIN &&
            moves[i].score >= maxScore) {
            seen = i;
            break;
        }
    if (seen == moves.size()) return;
    ++counts.seenGames;
    std::vector<int32_t> codes;
    for (int back = 0; back <= labels.hindsightMoves; ++back) {
        if (seen < openingLen + 2 * static_cast<size_t>(back)) break;
        const size_t at = seen - 2 * static_cast<size_t>(back);
        codes.clear();
        for (size_t j = 0; j < at; ++j) codes.push_back(CellCode(moves[j].x, moves[j].y));
        if (back > 0) {
            ++counts.hindsightTried;
            if (!ProveVct(codes, labels.hindsightNodes)) break;
            UseRule(rule, size);
        }
        Replay fresh(size);
        for (int32_t c : codes) fresh.Place(CodeX(c), CodeY(c));
        const int32_t base = fresh.Base();
        if (std::abs(base) >= kDecidedBase) continue;
        ++counts.hindsight;
        out.Add(fresh, back == 0 ? moves[seen].score : kWinScore, base, gameIndex, file, rule, 2);
    }
}

// Size and rule from a header line `# quillmoor self-play: size N rule R ...`.
bool ParseHeader(const std::string& line, int& size, int& rule) {
    const std::vector<std::string> w = Words(line);
    bool haveSize = false, haveRule = false;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "size") haveSize = ParseInt(w[i + 1], size);
        if (w[i] == "rule") haveRule = ParseInt(w[i + 1], rule);
    }
    return haveSize && haveRule;
}

bool ValidRule(int rule) {
    return rule == 0 || rule == 1 || rule == 4;
}

void ReadRecords(const char* path, int file, int ruleOverride, int minDepth, int maxScore,
                 const Labels& labels, Output& out, Counts& counts, long& fileGames) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) Fail(std::string("cannot read ") + path);
    std::string line;
    int size = 0, rule = -1, lineNo = 0;
    std::vector<Move> moves;
    bool complete;
    while (ReadLine(f, line, complete)) {
        ++lineNo;
        const std::string where = std::string(path) + ":" + std::to_string(lineNo);
        if (!complete) {  // only the last line can lack its newline
            std::fprintf(stderr, "%s: the last line has no newline (cut short?); skipped\n",
                         where.c_str());
            ++counts.cutLines;
            break;
        }
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (size == 0 && !ParseHeader(line, size, rule)) Fail(where + ": no size and rule");
            if (size < 5 || size > kMaxSide || !ValidRule(rule))
                Fail(where + ": size 5 to 20 and rule 0, 1 or 4");
            if (ruleOverride >= 0) rule = ruleOverride;
            continue;
        }
        if (size == 0) Fail(where + ": a game before the header line");
        const std::vector<std::string> w = Words(line);
        int index = 0, openingLen = 0;
        if (w.size() >= 2 && w[1] == "skip" && ParseInt(w[0], index)) {
            ++counts.skipLines;
            continue;
        }
        if (w.size() < 3 || !ParseInt(w[0], index) || index < 0 ||
            (w[1] != "B" && w[1] != "W" && w[1] != "D") || !ParseInt(w[2], openingLen))
            Fail(where + ": not a record");
        if (labels.shards > 1 && index % labels.shards != labels.shard) continue;
        moves.clear();
        for (size_t i = 3; i < w.size(); ++i) {
            Move m;
            if (!ParseMove(w[i], m)) Fail(where + ": not a move: " + w[i]);
            moves.push_back(m);
        }
        UseRule(rule, size);
        Replay replay(size);
        const size_t before = out.samples.size(), pairsBefore = out.pairs.size();
        bool legal = true;
        for (size_t i = 0; i < moves.size() && legal; ++i) {
            const Move& m = moves[i];
            if (static_cast<int>(i) >= openingLen && labels.hindsightNodes == 0) {
                ++counts.engineMoves;
                if (m.score == INT_MIN || m.depth == INT_MIN)
                    ++counts.unknown;
                else if (std::abs(m.score) >= maxScore)
                    ++counts.decided;
                else if (m.depth < minDepth)
                    ++counts.shallow;
                else if (const int32_t base = replay.Base(); std::abs(base) >= kDecidedBase)
                    ++counts.decidedBase;
                else {
                    const bool blackMoves = i % 2 == 0;
                    const int result = w[1] == "D" ? 1 : (w[1] == "B") == blackMoves ? 2 : 0;
                    if (labels.children == 0) {
                        out.Add(replay, m.score, base, static_cast<uint32_t>(index), file, rule,
                                result);
                    } else {
                        AddChildren(moves, i, size, labels, minDepth, maxScore,
                                    static_cast<uint32_t>(index), file, rule, result, out, counts);
                        UseRule(rule, size);
                        replay.Resync();
                    }
                }
            }
            legal = replay.Place(m.x, m.y);
        }
        if (!legal) {  // a game that cannot be replayed teaches nothing: drop all of it
            std::fprintf(stderr,
                         "%s: game %d places a stone off the board or on another; "
                         "skipped\n",
                         where.c_str(), index);
            ++counts.badGames;
            out.samples.resize(before);
            out.pairs.resize(pairsBefore);
            continue;
        }
        if (labels.hindsightNodes > 0 && w[1] != "D") {
            ++counts.wonGames;
            AddHindsight(moves, static_cast<size_t>(openingLen), w[1] == "B" ? 0 : 1, size, labels,
                         maxScore, static_cast<uint32_t>(index), file, rule, out, counts);
        }
        ++counts.games;
        ++fileGames;
    }
    std::fclose(f);
    if (size == 0) Fail(std::string(path) + ": no header line");
}

void ReadPositions(const char* path, int file, int ruleOverride, Output& out, long& fileGames) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) Fail(std::string("cannot read ") + path);
    std::string line;
    int lineNo = 0;
    bool complete;
    while (ReadLine(f, line, complete)) {
        ++lineNo;
        const std::string where = std::string(path) + ":" + std::to_string(lineNo);
        const std::vector<std::string> w = Words(line);
        if (w.empty() || w[0][0] == '#') continue;
        int rule = 0, size = 0;
        if (w.size() < 2 || !ParseInt(w[0], rule) || !ParseInt(w[1], size) || !ValidRule(rule) ||
            size < 5 || size > kMaxSide)
            Fail(where + ": not `rule size moves...` (rule 0, 1 or 4, size 5 to 20)");
        if (ruleOverride >= 0) rule = ruleOverride;
        UseRule(rule, size);
        Replay replay(size);
        for (size_t i = 2; i < w.size() && w[i].find(',') != std::string::npos; ++i) {
            Move m;
            if (!ParseMove(w[i], m) || !replay.Place(m.x, m.y))
                Fail(where + ": not a move on an empty cell: " + w[i]);
        }
        out.Add(replay, 0, replay.Base(), static_cast<uint32_t>(lineNo), file, rule, 1);
        ++fileGames;
    }
    std::fclose(f);
}

std::string ShellQuoted(const char* arg) {
    const std::string s = arg;
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./=:,+@%") == std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string AbsolutePath(const char* path) {
    std::error_code error;
    const std::filesystem::path p = std::filesystem::canonical(path, error);
    return error ? std::string(path) : p.string();
}

void Write(std::FILE* f, const void* data, size_t bytes) {
    if (bytes > 0 && std::fwrite(data, 1, bytes, f) != bytes) Fail("cannot write the output");
}

}  // namespace

int main(int argc, char** argv) {
    int ruleOverride = -1, minDepth = 2, maxScore = 15000;
    bool positions = false;
    Labels labels;
    const char* outPath = nullptr;
    std::vector<const char*> inputs;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rule") && value) {
            if (!ParseInt(argv[++i], ruleOverride) || !ValidRule(ruleOverride))
                Fail("--rule takes 0, 1 or 4");
        } else if (!std::strcmp(argv[i], "--min-depth") && value) {
            if (!ParseInt(argv[++i], minDepth)) Fail("--min-depth takes a number");
        } else if (!std::strcmp(argv[i], "--max-score") && value) {
            if (!ParseInt(argv[++i], maxScore) || maxScore < 1) Fail("--max-score takes a number");
        } else if (!std::strcmp(argv[i], "--out") && value) {
            outPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--children") && value) {
            if (!ParseInt(argv[++i], labels.children) || labels.children < 1)
                Fail("--children takes a number of at least 1");
        } else if (!std::strcmp(argv[i], "--label-nodes") && value) {
            if (!ParseInt(argv[++i], labels.nodes) || labels.nodes < 1)
                Fail("--label-nodes takes a number of at least 1");
        } else if (!std::strcmp(argv[i], "--label-network")) {
            labels.network = true;
        } else if (!std::strcmp(argv[i], "--max-plies") && value) {
            if (!ParseInt(argv[++i], labels.maxPlies) || labels.maxPlies < 1 || labels.maxPlies > 8)
                Fail("--max-plies takes a number from 1 to 8");
        } else if (!std::strcmp(argv[i], "--seed") && value) {
            int seed;
            if (!ParseInt(argv[++i], seed)) Fail("--seed takes a number");
            labels.seed = static_cast<uint64_t>(seed);
        } else if (!std::strcmp(argv[i], "--shard") && value) {
            const std::string v = argv[++i];
            const size_t slash = v.find('/');
            if (slash == std::string::npos || !ParseInt(v.substr(0, slash), labels.shard) ||
                !ParseInt(v.substr(slash + 1), labels.shards) || labels.shards < 1 ||
                labels.shard < 0 || labels.shard >= labels.shards)
                Fail("--shard takes I/N with 0 <= I < N");
        } else if (!std::strcmp(argv[i], "--hindsight") && value) {
            if (!ParseInt(argv[++i], labels.hindsightNodes) || labels.hindsightNodes < 1)
                Fail("--hindsight takes a number of at least 1");
        } else if (!std::strcmp(argv[i], "--hindsight-moves") && value) {
            if (!ParseInt(argv[++i], labels.hindsightMoves) || labels.hindsightMoves < 1)
                Fail("--hindsight-moves takes a number of at least 1");
        } else if (!std::strcmp(argv[i], "--positions")) {
            positions = true;
        } else if (argv[i][0] == '-') {
            Fail(std::string("unknown option ") + argv[i]);
        } else {
            inputs.push_back(argv[i]);
        }
    }
    if (outPath == nullptr || inputs.empty())
        Fail(
            "usage: quillmoor-network-data [--positions | --children K [--label-nodes N] "
            "[--label-network] [--seed S] "
            "[--shard I/N] | --hindsight N [--hindsight-moves H]] [--rule R] [--min-depth D] "
            "[--max-score S] --out FILE INPUT...");
    if (positions && labels.children > 0) Fail("--positions and --children do not combine");
    if (labels.network && labels.children == 0) Fail("--label-network needs --children");
    if (labels.hindsightNodes > 0 && (positions || labels.children > 0))
        Fail("--hindsight combines with neither --positions nor --children");
    if (inputs.size() > 65535) Fail("too many input files");

    // The plus mode's values, under every rule, without the network: its correction is what
    // the trainer fits on top of them.
    UseEvaluation(kPlusValues);
    SetNetworkAccumulators(false);
    UseOrdering(PlusOrderOwnTable, PlusOrderOppTable);
    if (labels.children > 0) {
        // The children's searches, as the bench runs them: no time limit, a table of their size.
        replyStream = std::fopen("/dev/null", "w");
        if (replyStream == nullptr) replyStream = stderr;
        settings.turnTimeMs = settings.matchTimeMs = 99999999;
        settings.plus = 1;
        SetTableBits(18);
    }
    if (labels.hindsightNodes > 0) PrepareVctMemo();

    std::string text = "command";
    for (int i = 0; i < argc; ++i) text += " " + ShellQuoted(argv[i]);
    text += "\n";
    Output out;
    Counts counts;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const size_t before = out.samples.size();
        long games = 0;
        if (positions)
            ReadPositions(inputs[k], static_cast<int>(k), ruleOverride, out, games);
        else
            ReadRecords(inputs[k], static_cast<int>(k), ruleOverride, minDepth, maxScore, labels,
                        out, counts, games);
        const size_t samples = out.samples.size() - before;
        text += "file " + std::to_string(k) + " " + std::to_string(games) + " " +
                std::to_string(samples) + " " + AbsolutePath(inputs[k]) + "\n";
        std::fprintf(stderr, "%s: %ld %s, %zu samples\n", inputs[k], games,
                     positions ? "positions" : "games", samples);
    }
    counts.samples = static_cast<long>(out.samples.size());
    if (!positions)
        std::fprintf(stderr,
                     "%ld games (%ld skip lines, %ld not replayable, %ld cut short), %ld engine "
                     "moves: %ld samples; left out %ld of unknown score or depth, %ld decided "
                     "(|score| >= %d), %ld shallower than depth %d, %ld decided by the static "
                     "evaluation (|base| >= %d)\n",
                     counts.games, counts.skipLines, counts.badGames, counts.cutLines,
                     counts.engineMoves, counts.samples, counts.unknown, counts.decided, maxScore,
                     counts.shallow, minDepth, counts.decidedBase, kDecidedBase);
    if (labels.children > 0)
        std::fprintf(stderr,
                     "children: %ld samples, %ld of them decided by the search (|score| >= %d); "
                     "left out %ld positions without a move to try, %ld shallower than depth %d, "
                     "%ld decided by the static evaluation\n",
                     counts.children, counts.childDecided, maxScore, counts.noChild,
                     counts.childShallow, minDepth, counts.childDecidedBase);
    if (labels.hindsightNodes > 0)
        std::fprintf(stderr,
                     "hindsight: %ld won games, %ld with a decided score of the winner; %ld "
                     "positions before them tried, %ld samples\n",
                     counts.wonGames, counts.seenGames, counts.hindsightTried, counts.hindsight);
    std::fprintf(stderr, "%zu samples, %zu feature pairs (%.1f a sample)\n", out.samples.size(),
                 out.pairs.size(),
                 out.samples.empty() ? 0.0 : double(out.pairs.size()) / out.samples.size());

    std::FILE* f = std::fopen(outPath, "wb");
    if (f == nullptr) Fail(std::string("cannot write ") + outPath);
    Write(f, "QMNETv3\n", 8);
    const uint32_t textBytes = static_cast<uint32_t>(text.size());
    Write(f, &textBytes, 4);
    Write(f, text.data(), text.size());
    const uint64_t sizes[2] = {out.samples.size(), out.pairs.size()};
    Write(f, sizes, sizeof sizes);
    Write(f, out.samples.data(), out.samples.size() * sizeof(Sample));
    Write(f, out.pairs.data(), out.pairs.size() * sizeof(Pair));
    if (std::fclose(f) != 0) Fail(std::string("cannot write ") + outPath);
    return 0;
}
