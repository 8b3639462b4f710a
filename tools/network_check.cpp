// Checks a generated weights source against the trainer's integer pass: built with that source and
// src/Value/network.cpp only (not the engine's library, which holds weights of its own),
//   g++ -O1 -std=c++17 -Isrc tools/network_check.cpp src/Value/network.cpp WEIGHTS.cpp
// it reads lines `value feature:count feature:count ...` (the side to move's features of the
// empty cells and their lines; the other side's swap own and other), builds both accumulators from
// the weights, and compares NetworkValue with the value. Exits 0 when every line agrees, 1 on a
// difference, 2 on input it cannot read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Value/network.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: network-check VALUES.txt\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const NetworkWeights& w = kNetworkWeights;
    std::string line;
    int lines = 0, wrong = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long expected = 0;
        if (!(words >> expected)) continue;
        ++lines;
        Accumulator own{}, other{};
        for (int i = 0; i < kNetHidden; ++i) own.v[i] = other.v[i] = w.b0[i];
        std::string pair;
        while (words >> pair) {
            int f = -1, count = -1;
            if (std::sscanf(pair.c_str(), "%d:%d", &f, &count) != 2 || f < 0 || f >= kNetFeatures ||
                count < 0) {
                std::fprintf(stderr, "line %d: not feature:count: %s\n", lines, pair.c_str());
                return 2;
            }
            const int swapped = NetOtherView(f);
            for (int i = 0; i < kNetHidden; ++i) {
                own.v[i] += count * w.w0[f][i];
                other.v[i] += count * w.w0[swapped][i];
            }
        }
        const int32_t got = NetworkValue(own, other);
        if (got != expected) {
            if (++wrong <= 10)
                std::fprintf(stderr, "line %d: NetworkValue %d, expected %ld\n", lines, got,
                             expected);
        }
    }
    std::printf("%d positions, %d differ\n", lines, wrong);
    return lines > 0 && wrong == 0 ? 0 : lines > 0 ? 1 : 2;
}
