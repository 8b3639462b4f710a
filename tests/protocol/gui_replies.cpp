/*
 * Turns the engine's text replies for a graphical manager into structures that tests can compare.
 * Each parser is strict: a line that departs from the expected form yields nullopt rather than a
 * partial result. Detail blocks are checked line by line in a fixed key order, and the first
 * mismatch ends the parse with a message naming the line. The parsed blocks can then be reduced to
 * the last complete set of ranked lines. Cells written as "x,y" go through the same move parser
 * that reads the engine's moves.
 */
#include "protocol/gui_replies.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace quillmoor_test {

namespace {

// A whole decimal number, nothing else.
bool ParseInteger(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    // The end check rejects trailing text such as "12a". The first-character check rejects leading
    // blanks and "+", which strtoll would accept.
    return end == text.c_str() + text.size() && (std::isdigit(text[0]) || text[0] == '-');
}

// "INFO KEY value": the value when the line has that key.
std::optional<std::string> Field(const std::string& line, const std::string& key) {
    // The trailing space belongs to the prefix, so key "PV" does not match a longer key that
    // starts with it. The value may be empty.
    const std::string prefix = "INFO " + key + " ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return line.substr(prefix.size());
}

}  // namespace

std::optional<std::vector<DetailBlock>> ParseDetailBlocks(const std::vector<std::string>& lines,
                                                          std::string* error) {
    static const char* const kKeys[] = {"PV",    "NUMPV",      "DEPTH",     "SELDEPTH",
                                        "NODES", "TOTALNODES", "TOTALTIME", "SPEED",
                                        "EVAL",  "WINRATE",    "BESTLINE"};
    std::vector<DetailBlock> blocks;
    const auto fail = [&](size_t i, const std::string& why) {
        // The index counts from 0 and equals lines.size() when the input ran out, in which case
        // the quoted text is empty.
        if (error)
            *error = "line " + std::to_string(i) + " \"" + (i < lines.size() ? lines[i] : "") +
                     "\": " + why;
        return std::nullopt;
    };
    size_t i = 0;
    while (i < lines.size()) {
        DetailBlock b;
        // The order of kKeys is the required order of the lines. A block is one line for each of
        // the 11 keys plus the closing line, 12 in all. Empty input gives an empty list, not a
        // failure.
        for (const char* key : kKeys) {
            if (i >= lines.size()) return fail(i, "the block ends early");
            const std::optional<std::string> v = Field(lines[i], key);
            if (!v) return fail(i, std::string("expected INFO ") + key);
            long long n = 0;
            const std::string k = key;
            if (k == "EVAL") {
                b.eval = *v;
                // "+M5" sets mate to 5 and "-M12" sets it to -12. Plies below 1 are refused, so
                // the sign always survives. Anything else must be a plain integer: "-35" passes,
                // "+35" does not.
                if (!v->empty() && (v->at(0) == '+' || v->at(0) == '-') && v->size() > 2 &&
                    v->at(1) == 'M') {
                    if (!ParseInteger(v->substr(2), n) || n < 1) return fail(i, "bad plies");
                    b.mate = static_cast<int>(v->at(0) == '+' ? n : -n);
                } else if (!ParseInteger(*v, n)) {
                    return fail(i, "bad evaluation");
                }
            } else if (k == "WINRATE") {
                char* end = nullptr;
                b.winrate = std::strtod(v->c_str(), &end);
                // Both ends of 0..1 are allowed, and the whole value must be consumed, so "45%"
                // fails.
                if (v->empty() || end != v->c_str() + v->size() || b.winrate < 0 || b.winrate > 1)
                    return fail(i, "bad winrate");
            } else if (k == "BESTLINE") {
                std::istringstream in(*v);
                std::string cell;
                while (in >> cell) {
                    const std::optional<Cell> c = ParseMoveLine(cell);
                    if (!c) return fail(i, "bad cell " + cell);
                    b.line.push_back(*c);
                }
            } else {
                if (!ParseInteger(*v, n) || n < 0) return fail(i, "bad number");
                if (k == "PV") b.pv = static_cast<int>(n);
                if (k == "NUMPV") b.numPv = static_cast<int>(n);
                if (k == "DEPTH") b.depth = static_cast<int>(n);
                if (k == "SELDEPTH") b.selDepth = static_cast<int>(n);
                if (k == "NODES") b.nodes = n;
                if (k == "TOTALNODES") b.totalNodes = n;
                if (k == "TOTALTIME") b.totalTime = n;
                if (k == "SPEED") b.speed = n;
            }
            ++i;
        }
        if (i >= lines.size() || lines[i] != "INFO PV DONE")
            return fail(i, "expected INFO PV DONE");
        ++i;
        // i has already moved past the closing line, so i - 1 makes the error name that line. The
        // check also ensures numPv is at least 1.
        if (b.pv < 1 || b.pv > b.numPv) return fail(i - 1, "rank out of 1..NUMPV");
        blocks.push_back(b);
    }
    return blocks;
}

std::vector<DetailBlock> LastBlockSet(const std::vector<DetailBlock>& blocks) {
    // Walks back to the latest run of ranks 1..n. With numPv 2 and ranks 1, 2, 1, end 3 is skipped
    // because rank 1 is not the last, and end 2 returns the first two blocks. The size test keeps
    // end - n from wrapping below zero.
    for (size_t end = blocks.size(); end > 0; --end) {
        const int n = blocks[end - 1].numPv;
        if (blocks[end - 1].pv != n || end < static_cast<size_t>(n)) continue;
        bool whole = true;
        for (int r = 1; r <= n && whole; ++r) whole = blocks[end - n + r - 1].pv == r;
        if (whole)
            return {blocks.begin() + static_cast<long>(end - n),
                    blocks.begin() + static_cast<long>(end)};
    }
    return {};
}

std::optional<RealtimeLine> ParseRealtime(const std::string& line) {
    const std::string prefix = "MESSAGE REALTIME ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string rest = line.substr(prefix.size());
    // REFRESH is the one kind without a cell. "REFRESH 7,8" goes on to the checks below and is
    // rejected there.
    if (rest == "REFRESH") return RealtimeLine{rest, std::nullopt};
    const size_t space = rest.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // "POS 7,8" gives kind "POS" and cell {7, 8}; a missing or malformed cell rejects the line.
    RealtimeLine r{rest.substr(0, space), ParseMoveLine(rest.substr(space + 1))};
    if (!r.cell || (r.kind != "BEST" && r.kind != "POS" && r.kind != "DONE" && r.kind != "LOSE"))
        return std::nullopt;
    return r;
}

std::optional<std::vector<Cell>> ParseForbid(const std::string& line) {
    const std::string prefix = "FORBID ";
    // The prefix test comes first and guarantees a non-empty line for back().
    if (line.rfind(prefix, 0) != 0 || line.back() != '.') return std::nullopt;
    const std::string digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Each cell takes four digits, two per coordinate: "FORBID 07080911." gives {7, 8} and {9,
    // 11}. "FORBID ." gives an empty list, which differs from nullopt.
    if (digits.size() % 4 != 0) return std::nullopt;
    std::vector<Cell> cells;
    for (size_t i = 0; i < digits.size(); i += 4) {
        // Checking all four characters first means stoi gets only digits and cannot throw.
        for (size_t k = i; k < i + 4; ++k)
            if (!std::isdigit(static_cast<unsigned char>(digits[k]))) return std::nullopt;
        cells.push_back({std::stoi(digits.substr(i, 2)), std::stoi(digits.substr(i + 2, 2))});
    }
    return cells;
}

}  // namespace quillmoor_test
