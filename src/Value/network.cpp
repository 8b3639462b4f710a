#include "Value/network.h"

#include <algorithm>

namespace {

// The second layer's weights widened once to 16 bits: the products then vectorise as pairwise
// multiply-adds without widening the bytes at every call.
struct WideLayer1 {
    int16_t w[kNetLayer1][2 * kNetHidden];
};

WideLayer1 BuildWideLayer1() {
    WideLayer1 t{};
    for (int j = 0; j < kNetLayer1; ++j)
        for (int i = 0; i < 2 * kNetHidden; ++i) t.w[j][i] = kNetworkWeights.w1[j][i];
    return t;
}

}  // namespace

int32_t NetworkValue(const Accumulator& toMove, const Accumulator& other) {
    const NetworkWeights& w = kNetworkWeights;
    static const WideLayer1 w1 = BuildWideLayer1();
    // 16-bit inputs, so that the products below vectorise as pairwise multiply-adds.
    int16_t x[2 * kNetHidden];
    for (int i = 0; i < kNetHidden; ++i) {
        x[i] = static_cast<int16_t>(std::clamp(toMove.v[i], 0, kNetAccOne));
        x[kNetHidden + i] = static_cast<int16_t>(std::clamp(other.v[i], 0, kNetAccOne));
    }
    int32_t out = w.b2;
    for (int j = 0; j < kNetLayer1; ++j) {
        int32_t sum = 0;
        for (int i = 0; i < 2 * kNetHidden; ++i)
            sum += static_cast<int32_t>(x[i]) * static_cast<int32_t>(w1.w[j][i]);
        out += w.w2[j] * std::clamp((w.b1[j] + sum) >> kNetHiddenShift, 0, kNetOne);
    }
    return std::clamp(out >> kNetOutputShift, -kNetValueLimit, kNetValueLimit);
}
