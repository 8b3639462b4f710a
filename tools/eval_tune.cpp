// Fits the evaluator's cell-class values to game results (logistic regression on the value of
// quiet positions, as chess engines tune theirs) and prints them as range tables.
//   build/quillmoor-eval-tune [--rule 0|1|4] [--lambda L] [--steps N] [--from-plus] FILE.sgf ...
// Every position after the fifth stone whose value is ordinary (no five point of the last mover,
// no four-three or better of the side to move) is a sample: the class counts of the empty cells
// of the search window for both sides, the stone-shape score, and the result for the last mover.
// One game in five is held out; the log loss of the engine's values and of the fitted ones on
// those games says whether the fit generalises. The fit is pulled towards the engine's values
// (L2, weight --lambda per sample), so that rare classes keep them. With --from-plus the fit
// starts from, and is pulled towards, the plus mode's values instead (a further round).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AI/think.h"
#include "Value/evaluate.h"
#include "Value/pattern_cache.h"
#include "Value/plus_values.h"
#include "protocol/game_record.h"
#include "protocol/settings.h"
#include "tool_support.h"

namespace {

constexpr int kClasses = 92;
// Tuned: the last mover's classes below five points, the side to move's below its four-threes.
constexpr int kOwnTuned = 79, kOppTuned = 64;
constexpr int kParams = kOwnTuned + kOppTuned + 2;  // + tempo, shape weight
constexpr int kTempoParam = kOwnTuned + kOppTuned, kShapeParam = kTempoParam + 1;

struct Sample {
    float own[kOwnTuned], opp[kOppTuned];
    float shape, result;
    bool heldOut;
};

double ValueOf(const Sample& s, const std::vector<double>& w) {
    double v = -w[kTempoParam] + w[kShapeParam] * s.shape;
    for (int c = 0; c < kOwnTuned; ++c) v += w[c] * s.own[c];
    for (int c = 0; c < kOppTuned; ++c) v -= w[kOwnTuned + c] * s.opp[c];
    return v;
}

double Sigmoid(double z) {
    return 1.0 / (1.0 + std::exp(-z));
}

double LogLoss(const std::vector<Sample>& samples, const std::vector<double>& w, double scale,
               bool heldOut) {
    double sum = 0;
    int count = 0;
    for (const Sample& s : samples) {
        if (s.heldOut != heldOut) continue;
        const double p = std::clamp(Sigmoid(ValueOf(s, w) / scale), 1e-9, 1 - 1e-9);
        sum -= s.result * std::log(p) + (1 - s.result) * std::log(1 - p);
        ++count;
    }
    return count > 0 ? sum / count : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rule = 0, steps = 3000;
    double lambda = 0.002;
    bool fromPlus = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rule") && i + 1 < argc)
            rule = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--lambda") && i + 1 < argc)
            lambda = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--from-plus"))
            fromPlus = true;
        else
            files.push_back(argv[i]);
    }
    const char* ruleName = UseRuleForGames(rule);

    std::vector<Sample> samples;
    const int games = ForEachGame(files, ruleName, [&](const SgfGame& g, bool heldOut) {
        for (size_t ply = 4; ply < g.moves.size(); ++ply) {
            Window win;
            BoardRecord board = SearchBoardOf(g, static_cast<int>(ply) + 1, win);
            const int32_t p = ply % 2 == 0 ? Black : White;  // the last mover
            const int own = ColourIndex(p), opp = ColourIndex(-p);
            Sample s{};
            double a = 0, b = 0;
            bool ordinary = true;
            for (int x = 0; x < windowSize; ++x)
                for (int y = 0; y < windowSize; ++y) {
                    if (board.at(x, y) != Empty) continue;
                    const int co = patterns.cellClass[own][x][y],
                              cp = patterns.cellClass[opp][x][y];
                    a += EvalOwnTable[co];
                    b += EvalOppTable[cp];
                    if (co >= kOwnTuned || cp >= kOppTuned) ordinary = false;
                    if (co < kOwnTuned) s.own[co] += 1;
                    if (cp < kOppTuned) s.opp[cp] += 1;
                }
            if (!ordinary || std::fabs(a - b) >= 32768) continue;
            // The evaluator's ordinary value is a - b - tempo + weight * shape.
            const double value = Evaluate(board, p);
            s.shape =
                static_cast<float>((value - (a - b) + EvaluationTempo()) / EvaluationShapeWeight());
            s.result = static_cast<float>(p == Black ? g.blackResult : 1 - g.blackResult);
            s.heldOut = heldOut;
            samples.push_back(s);
        }
    });
    std::fprintf(stderr, "%d %s games, %zu quiet positions\n", games, ruleName, samples.size());
    if (samples.empty()) return 1;

    const auto valuesInUse = [] {
        std::vector<double> w(kParams);
        for (int c = 0; c < kOwnTuned; ++c) w[c] = EvalOwnTable[c];
        for (int c = 0; c < kOppTuned; ++c) w[kOwnTuned + c] = EvalOppTable[c];
        w[kTempoParam] = EvaluationTempo(), w[kShapeParam] = EvaluationShapeWeight();
        return w;
    };
    std::vector<double> w0 = valuesInUse();

    // The scale that best fits the engine's own values, kept for the fit.
    double scale = 100, best = 1e9;
    for (double s = 10; s <= 1000; s *= 1.05) {
        const double l = LogLoss(samples, w0, s, false);
        if (l < best) best = l, scale = s;
    }
    std::fprintf(stderr, "scale %.1f; log loss of the engine's values: train %.5f, held out %.5f\n",
                 scale, LogLoss(samples, w0, scale, false), LogLoss(samples, w0, scale, true));
    if (fromPlus) {
        UseEvaluation(kPlusValues);
        w0 = valuesInUse();
        std::fprintf(stderr, "log loss of the plus mode's values: train %.5f, held out %.5f\n",
                     LogLoss(samples, w0, scale, false), LogLoss(samples, w0, scale, true));
    }

    // Adam on the training samples' mean log loss plus lambda * |w - w0|^2.
    std::vector<double> w = w0, grad(kParams);
    Adam adam(kParams);
    int train = 0;
    for (const Sample& s : samples) train += !s.heldOut;
    for (int step = 1; step <= steps; ++step) {
        std::fill(grad.begin(), grad.end(), 0.0);
        for (const Sample& s : samples) {
            if (s.heldOut) continue;
            const double e = (Sigmoid(ValueOf(s, w) / scale) - s.result) / scale / train;
            for (int c = 0; c < kOwnTuned; ++c) grad[c] += e * s.own[c];
            for (int c = 0; c < kOppTuned; ++c) grad[kOwnTuned + c] -= e * s.opp[c];
            grad[kTempoParam] -= e;
            grad[kShapeParam] += e * s.shape;
        }
        for (int k = 0; k < kParams; ++k) {
            const double g = grad[k] + 2 * lambda * (w[k] - w0[k]) / scale / scale;
            adam.Step(k, w[k], g, step, 0.05);
        }
        if (step % 500 == 0)
            std::fprintf(stderr, "step %d: train %.5f, held out %.5f\n", step,
                         LogLoss(samples, w, scale, false), LogLoss(samples, w, scale, true));
    }
    // The last mover's table keeps its five points, the side to move's its four-threes and more.
    double own[kClasses], opp[kClasses];
    for (int c = 0; c < kClasses; ++c) {
        own[c] = c < kOwnTuned ? w[c] : EvalOwnTable[c];
        opp[c] = c < kOppTuned ? w[kOwnTuned + c] : EvalOppTable[c];
    }
    PrintRanges("kOwnRanges", own, kClasses, 1);
    PrintRanges("kOppRanges", opp, kClasses, 1);
    std::printf("// tempo %.1f, shape weight %.2f\n", w[kTempoParam], w[kShapeParam]);
    return 0;
}
