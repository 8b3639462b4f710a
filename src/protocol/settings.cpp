#include "protocol/settings.h"

#include <algorithm>

#include "AI/memory_budget.h"
#include "AI/plus_threads.h"
#include "AI/transposition.h"
#include "protocol/scan.h"
#include "threat/vct.h"
#include "threat/visited.h"

EngineSettings settings;

namespace {

// The largest table the memory limit allows beside the rest of the engine in its mode, and the
// heap memo's share.
void FitToMemoryLimit() {
    const MemoryPlan plan = PlanMemory(settings.maxMemory, settings.plus != 0, SearchThreadCount());
    int bits = plan.tableBits;
    if (settings.hashSizeKb > 0) {
        // The smaller of the two wins: 2^b entries of 16 bytes in k KiB, b = log2(k) + 6.
        int capBits = 6;
        while (capBits < 62 && (int64_t{1} << (capBits - 5)) <= settings.hashSizeKb) ++capBits;
        bits = std::min(bits, capBits);
    }
    SetTableBits(bits);
    SetVisitedCapBytes(plan.vcfMemo);
}

}  // namespace

void HandleInfo(std::string_view line) {
    Scanner s{line};
    s.Token();  // INFO
    std::string_view key = s.Token();
    int32_t value = 0;
    if (key.empty() || !s.Int(value)) return;

    // Tested in this order; the first matching key applies. Keys are case-sensitive.
    if (key == "timeout_turn") {
        settings.turnTimeMs = value == 0 ? 200 : value;
    } else if (key == "timeout_match") {
        settings.matchTimeMs = value == 0 ? 99999999 : value;
    } else if (key == "max_memory") {
        // Bytes, 0 for no limit. INFO runs only while no search does, so the table may change.
        if (value >= 0) {
            settings.maxMemory = value;
            FitToMemoryLimit();
        }
    } else if (key == "time_left") {
        settings.matchTimeMs = value;
    } else if (key == "game_type") {
    } else if (key == "rule") {
        if (settings.guiProtocol && value == 2) value = 4;  // the GUIs' renju
        switch (value & 5) {
            case 0:
                settings.exactFiveRule = 0, settings.renjuRule = 0;
                break;
            case 1:
                settings.exactFiveRule = 1, settings.renjuRule = 0;
                break;
            case 4:
                settings.exactFiveRule = 0, settings.renjuRule = 1;
                break;
            default:
                break;  // 5: both bits set, nothing changes
        }
    } else if (key == "show_detail") {
        if (value >= 0 && value <= 3) settings.showDetail = value;
    } else if (key == "thread_num") {
        if (value >= 1) {
            settings.threadNum = value;
            FitToMemoryLimit();  // the plus mode's helper threads need room of their own
        }
    } else if (key == "hash_size") {
        if (value >= 0) {
            settings.hashSizeKb = value;
            FitToMemoryLimit();
        }
    } else if (key == "max_depth") {
        if (value >= 0) settings.maxDepth = value;
    } else if (key == "evaluate" || key == "folder") {
    } else if (key == "static") {
        settings.staticWindow = value % 2;  // C++ remainder keeps the sign: -3 -> -1
    } else if (key == "max_node") {
        settings.nodeLimit = value;
    } else if (key == "compute_vcf") {
        settings.computeVcf = value;
    } else if (key == "plus") {
        const int32_t was = settings.plus;
        settings.plus = value != 0 ? 1 : 0;
        if (settings.plus == 0)
            ReleaseVctMemo();
        else
            PrepareVctMemo();
        FitToMemoryLimit();  // the plus mode's memo needs room of its own
        // The plus mode keeps depths in quarter plies: entries of the other mode would be read
        // as four times as deep, or a quarter as deep.
        if (settings.plus != was) ClearTable();
    }
}
