// libFuzzer target: arbitrary bytes as a manager session on the engine's standard input, through
// the real command loop, think threads included. Searches are kept tiny: lines that set time or
// node limits are dropped and a 64-node limit with a 30 ms turn leads every session.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "protocol/command_loop.h"
#include "protocol/game_record.h"
#include "protocol/output.h"
#include "protocol/settings.h"

namespace {

bool SetsLimits(const std::string& line) {
    std::string lower;
    for (char c : line) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower.find("max_node") != std::string::npos ||
           lower.find("timeout") != std::string::npos ||
           lower.find("time_left") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* sink = [] {
        std::FILE* f = std::fopen("/dev/null", "w");
        replyStream = f != nullptr ? f : stdout;
        return f;
    }();
    (void)sink;
    settings = EngineSettings{};
    game.moveCount.store(0);
    boardSize = 0;

    std::string session = "INFO max_node 64\nINFO timeout_turn 30\n";
    std::istringstream raw(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(raw, line))
        if (!SetsLimits(line)) session += line + '\n';
    // Keep a last line without its line feed as the engine would see it.
    if (size > 0 && data[size - 1] != '\n' && !session.empty() && session.back() == '\n')
        session.pop_back();

    std::istringstream in(session);
    CommandLoop(in);
    return 0;
}
