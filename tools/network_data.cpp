// Training samples for the plus mode's network from self-play records (tools/selfplay.py).
//   build/quillmoor-network-data [--rule 0|1|4] [--min-depth D] [--max-score S] --out FILE
//       RECORDS.txt ...
//   build/quillmoor-network-data --positions [--rule 0|1|4] --out FILE POSITIONS.txt ...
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
// The output, little-endian:
//   char     magic[8]        "QMNETv2\n"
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
//              uint16 feature   own class * 92 + the other's class of an empty cell (the mover's
//                               point of view; the other's is other * 92 + own)
//              uint16 count     how many empty cells have it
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

#include "Value/board.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"

namespace {

// The pattern cache's cell classes 0..91, and the features of src/Value/network.h.
constexpr int kClasses = 92, kFeatures = kClasses * kClasses;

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
};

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
                    patterns.cellClass[own][x][y] * kClasses + patterns.cellClass[other][x][y];
                if (count_[f]++ == 0) touched_.push_back(f);
            }
        std::sort(touched_.begin(), touched_.end());
        for (int f : touched_) {
            out.push_back({static_cast<uint16_t>(f), count_[f]});
            count_[f] = 0;
        }
    }
    int Stones() const { return board_.stoneCount; }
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
                 Output& out, Counts& counts, long& fileGames) {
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
            if (static_cast<int>(i) >= openingLen) {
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
                    out.Add(replay, m.score, base, static_cast<uint32_t>(index), file, rule,
                            result);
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
            "usage: quillmoor-network-data [--positions] [--rule R] [--min-depth D] "
            "[--max-score S] --out FILE INPUT...");
    if (inputs.size() > 65535) Fail("too many input files");

    // The plus mode's values, under every rule, without the network: its correction is what
    // the trainer fits on top of them.
    SelectEvaluation(true);
    SetNetworkAccumulators(false);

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
            ReadRecords(inputs[k], static_cast<int>(k), ruleOverride, minDepth, maxScore, out,
                        counts, games);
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
    std::fprintf(stderr, "%zu samples, %zu feature pairs (%.1f a sample)\n", out.samples.size(),
                 out.pairs.size(),
                 out.samples.empty() ? 0.0 : double(out.pairs.size()) / out.samples.size());

    std::FILE* f = std::fopen(outPath, "wb");
    if (f == nullptr) Fail(std::string("cannot write ") + outPath);
    Write(f, "QMNETv2\n", 8);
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
