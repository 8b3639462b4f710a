// The analysis GUIs' view of the engine's replies: detail blocks (INFO PV ... INFO PV DONE),
// realtime lines and FORBID lines, parsed strictly, as such a GUI reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/engine_process.h"

namespace quillmoor_test {

struct DetailBlock {
    int pv = 0, numPv = 0, depth = 0, selDepth = 0;
    long long nodes = 0, totalNodes = 0, totalTime = 0, speed = 0;
    std::string eval;      // an integer, or +Mp / -Mp
    int mate = 0;          // p for +Mp, -p for -Mp, 0 for an integer
    double winrate = 0.0;  // 0..1
    std::vector<Cell> line;
};

// The blocks of `lines` in order; on any line out of place or malformed, nullopt and `error`.
std::optional<std::vector<DetailBlock>> ParseDetailBlocks(const std::vector<std::string>& lines,
                                                          std::string* error);
// The last complete set of blocks (ranks 1..NUMPV of one iteration), empty when there is none.
std::vector<DetailBlock> LastBlockSet(const std::vector<DetailBlock>& blocks);

// "MESSAGE REALTIME KIND x,y" or "MESSAGE REALTIME REFRESH": the kind and the cell (none for
// REFRESH); nullopt for any other line.
struct RealtimeLine {
    std::string kind;
    std::optional<Cell> cell;
};
std::optional<RealtimeLine> ParseRealtime(const std::string& line);

// "FORBID " then %02d%02d cells, then ".": the cells, nullopt when malformed.
std::optional<std::vector<Cell>> ParseForbid(const std::string& line);

}  // namespace quillmoor_test
