/*
 * Reads the rule flags at each call to choose the table for classifying a stone.
 */
#include "Value/line_pattern.h"

#include "protocol/settings.h"

// exactFiveRule binds both colours, whatever renjuRule says.
int RuleSetFor(int32_t stone) {
    if (settings.exactFiveRule) return kExactRules;
    return (stone == Black && settings.renjuRule) ? kExactRules : kFreeRules;
}

int32_t ClassifyLine(const int32_t* framedLine, int p) {
    return ClassifyLineWith(framedLine, p, RuleSetFor(framedLine[p + 2]));
}
