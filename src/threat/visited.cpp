/*
 * Keeps the line of move pairs being played and a capped memo of results found under its sorted
 * key. The key holds moves alone, neither starting position nor attacker, so entries stay
 * meaningful only while both are unchanged. AppendPair and RemovePair must balance, or later keys
 * describe another line.
 */
#include "threat/visited.h"

#include <algorithm>

#include "Value/board.h"

VcfLine vcfLine;
std::unordered_map<VcfLine, uint32_t, VcfKeyHash> VisitedSet;

namespace {
size_t capEntries = static_cast<size_t>(kVisitedMaxBytes / kVisitedEntryBytes);
}  // namespace

VcfLine VcfKey(const VcfLine& line) {
    VcfLine key = line;
    // Units 20 31 18 30 sort to 18 20 on even places and 30 31 on odd ones, giving 18 30 20 31.
    for (size_t parity = 0; parity < 2; ++parity) {
        char16_t units[kCells];
        size_t count = 0;
        for (size_t i = parity; i < key.size(); i += 2) units[count++] = key[i];
        std::sort(units, units + count);
        for (size_t i = parity, k = 0; i < key.size(); i += 2) key[i] = units[k++];
    }
    return key;
}

uint64_t VcfKeyHash::operator()(const VcfLine& key) const {
    uint32_t h = 0;
    for (char16_t u : key) h = h * 5u + static_cast<uint32_t>(u);
    return static_cast<uint64_t>(key.size()) * h;
}

void AppendPair(int32_t attackerMove, int32_t defenderMove) {
    vcfLine.push_back(static_cast<char16_t>(attackerMove + windowSize));
    vcfLine.push_back(static_cast<char16_t>(defenderMove + windowSize));
}

void RemovePair() {
    // Needs a pair on the line: from an empty one the unsigned size wraps and resize throws.
    vcfLine.resize(vcfLine.size() - 2);
}

int32_t LookupVisited(const VcfLine& key, int32_t depth) {
    const auto it = VisitedSet.find(key);
    if (it == VisitedSet.end()) return -1;
    const int32_t result = static_cast<int32_t>(it->second & kMemoResultMask);
    const int32_t stored = static_cast<int32_t>(it->second >> kMemoDepthShift);
    const int32_t n = windowSize;
    // With n = 15, results up to 225 answer any depth; 226 must match its stored depth.
    if (result <= n * n) return result;
    return stored == depth ? result : -1;
}

void StoreVisited(const VcfLine& key, int32_t depth, int32_t result) {
    const uint32_t word =
        static_cast<uint32_t>(depth) << kMemoDepthShift | static_cast<uint32_t>(result);
    if (VisitedSet.size() < capEntries) {
        VisitedSet[key] = word;
        return;
    }
    // Uses find because operator[] would insert a new key past the cap.
    const auto it = VisitedSet.find(key);
    if (it != VisitedSet.end()) it->second = word;
}

void SetVisitedCapBytes(int64_t bytes) {
    // A negative size counts as 0, which admits no entries; 1 MiB gives 1048576 / 120 = 8738.
    capEntries = static_cast<size_t>(std::max<int64_t>(bytes, 0) / kVisitedEntryBytes);
    // A clear keeps the bucket array of the largest memo so far: a lower cap gives it back.
    std::unordered_map<VcfLine, uint32_t, VcfKeyHash>().swap(VisitedSet);
}

int64_t VisitedCapEntries() {
    return static_cast<int64_t>(capEntries);
}
