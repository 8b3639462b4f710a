/*
 * Measures elapsed milliseconds on the steady clock, from a start instant captured during static
 * initialisation.
 */
#include "AI/clock.h"

#include <chrono>

namespace {
const auto processStart = std::chrono::steady_clock::now();
}

int64_t ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 processStart)
        .count();
}
