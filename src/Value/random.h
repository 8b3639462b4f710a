// The engine's random generator: a linear congruential generator whose state is private to
// each thread, so a search draws the same numbers run after run.
#pragma once

#include <cstdint>

inline thread_local uint32_t randomState = 1;  // every new thread starts from 1

inline void SeedRandom(uint32_t seed) {
    randomState = seed;
}

// A draw from 0 to 32767.
inline int32_t DrawRandom() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int32_t>((randomState >> 16) & 32767u);
}
