#pragma once

#include <cstdint>

// Wall-clock milliseconds since the process started (monotonic).
int64_t ClockMs();
