// Engine settings: everything the manager configures with INFO lines.
#pragma once

#include <cstdint>
#include <string_view>

struct EngineSettings {
    int32_t turnTimeMs = 30000000;   // timeout_turn
    int32_t matchTimeMs = 30000000;  // timeout_match and time_left (the last one sent wins)
    int32_t staticWindow = 1;        // not 0: search the whole board; 0: a window around the stones
    int32_t computeVcf = 1;          // 0 switches the threat search off
    int32_t nodeLimit = 0;           // > 0: stop a move's search after this many nodes
    int32_t exactFiveRule = 0;       // 1: only exactly five wins
    int32_t renjuRule = 0;  // 1: renju; Black's double three, double four and overline lose
    int32_t plus = 0;       // plus: 1 adds the search for wins by fours and open threes
    int64_t maxMemory = 0;  // max_memory: the engine's memory limit in bytes, 0 for none
    // The analysis GUIs' keys and commands.
    int32_t guiProtocol = 0;  // 1 after YXSHOWINFO: INFO rule 2 means renju
    int32_t showDetail = 0;   // show_detail: 1 realtime lines, 2 detail blocks, 3 both
    int32_t threadNum = 1;    // thread_num: the plus mode's search threads
    int32_t hashSizeKb = 0;   // hash_size: > 0 caps the table at that many KiB
    int32_t maxDepth = 0;     // max_depth: > 0 starts no iteration deeper than that
};

// Written by the command loop only while no think thread runs; read by the search.
extern EngineSettings settings;

// Applies one INFO line (the whole line, command word included). A line whose key is unknown
// or whose value is missing or not a number changes nothing. Never replies.
void HandleInfo(std::string_view line);
