#include "threat/vcf.h"

// The threat search is not built yet: it never reports a win, exactly as with compute_vcf 0.
int32_t SearchVcf(BoardRecord&, int32_t, int32_t, int32_t) {
    return windowSize * windowSize + 1;
}
