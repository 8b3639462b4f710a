// Fits the node search's ordering values (by the side to move's and the opponent's cell class)
// to the moves played in games, and prints them as range tables.
//   build/quillmoor-order-tune [--rule 0|1|4] [--steps N] FILE.sgf ...
// A sample is a quiet position after the fifth stone: nothing forces the side to move (no five
// point of the opponent, no open four or three to answer, no cell of its own that makes an open
// four) and every candidate's ordering score is ordinary (below 100). The model is a softmax over
// the candidates (the cells of positive score) of their scores; the fit raises the chance of the
// move that was played, which in games between this engine's builds is the choice of a full
// search. Only the ordinary values (between -100 and 100) are fitted, on the engine's candidates
// (with the fitted values a cell of score near 0 may join or leave them). One game in five is
// held out; the log loss and how often the played move ranks first, in the first 3 and in the
// first 10 are printed for the engine's values and the fitted ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AI/node_search.h"
#include "Value/pattern_cache.h"
#include "protocol/settings.h"
#include "tool_support.h"

namespace {

constexpr int kClasses = 92;
constexpr int kOrdinary = 100;         // engine ordering values below this are fitted
constexpr int kParams = 2 * kClasses;  // the side to move's classes, then the opponent's

struct Sample {
    std::vector<uint8_t> own, opp;  // the candidates' classes
    int played;                     // index of the played move among them
    bool heldOut;
};

struct Fit {
    double loss, first, firstThree, firstTen;
};

// The candidates' utilities (score / temperature) and their softmax in place.
double Softmax(const Sample& s, const std::vector<double>& w, double temperature,
               std::vector<double>& p) {
    const size_t n = s.own.size();
    p.resize(n);
    double top = -1e300;
    for (size_t i = 0; i < n; ++i) {
        p[i] = (w[s.own[i]] + w[kClasses + s.opp[i]]) / temperature;
        top = std::max(top, p[i]);
    }
    const double played = p[s.played];
    double z = 0;
    for (size_t i = 0; i < n; ++i) z += p[i] = std::exp(p[i] - top);
    for (size_t i = 0; i < n; ++i) p[i] /= z;
    return played - top - std::log(z);  // log chance of the played move
}

Fit Measure(const std::vector<Sample>& samples, const std::vector<double>& w, double temperature,
            bool heldOut) {
    Fit f{};
    int count = 0;
    std::vector<double> p;
    for (const Sample& s : samples) {
        if (s.heldOut != heldOut) continue;
        f.loss -= Softmax(s, w, temperature, p);
        // The played move's rank, ties counting half.
        double above = 0;
        for (size_t i = 0; i < p.size(); ++i)
            if (i != static_cast<size_t>(s.played))
                above += p[i] > p[s.played] ? 1 : p[i] == p[s.played] ? 0.5 : 0;
        f.first += above < 1, f.firstThree += above < 3, f.firstTen += above < 10;
        ++count;
    }
    if (count > 0) f.loss /= count, f.first /= count, f.firstThree /= count, f.firstTen /= count;
    return f;
}

void Report(const char* what, const Fit& f) {
    std::fprintf(stderr,
                 "%s: log loss %.4f, played move first %.3f, in first 3 %.3f, in first 10 %.3f\n",
                 what, f.loss, f.first, f.firstThree, f.firstTen);
}

}  // namespace

int main(int argc, char** argv) {
    int rule = 0, steps = 150;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rule") && i + 1 < argc)
            rule = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    const char* ruleName = UseRuleForGames(rule);
    UseOrdering(OrderOwnTable, OrderOppTable);

    std::vector<Sample> samples;
    const int games = ForEachGame(files, ruleName, [&](const SgfGame& g, bool heldOut) {
        for (size_t ply = 5; ply < g.moves.size(); ++ply) {
            Window win;
            BoardRecord board = SearchBoardOf(g, static_cast<int>(ply), win);
            const int32_t side = board.SideToMove();
            const int own = ColourIndex(side), opp = ColourIndex(-side);
            const int px = CodeX(g.moves[ply]) - win.x0, py = CodeY(g.moves[ply]) - win.y0;
            Sample s{{}, {}, -1, heldOut};
            bool quiet = true;
            for (int y = 0; y < windowSize && quiet; ++y)
                for (int x = 0; x < windowSize; ++x) {
                    if (board.at(x, y) != Empty) continue;
                    const int co = patterns.cellClass[own][x][y],
                              cp = patterns.cellClass[opp][x][y];
                    const int32_t score = OrderOwnScore[co] + OrderOppScore[cp];
                    if (score <= 0) continue;
                    if (score >= kOrdinary || patterns.cellThreat[opp][x][y] >= kThreatOpenFour ||
                        patterns.cellThreat[own][x][y] >= kThreatOpenFour) {
                        quiet = false;
                        break;
                    }
                    if (x == px && y == py) s.played = static_cast<int>(s.own.size());
                    s.own.push_back(static_cast<uint8_t>(co));
                    s.opp.push_back(static_cast<uint8_t>(cp));
                }
            if (quiet && s.played >= 0) samples.push_back(std::move(s));
        }
    });
    std::fprintf(stderr, "%d %s games, %zu quiet positions\n", games, ruleName, samples.size());
    if (samples.empty()) return 1;

    std::vector<double> w0(kParams);
    for (int c = 0; c < kClasses; ++c)
        w0[c] = OrderOwnTable[c], w0[kClasses + c] = OrderOppTable[c];
    const auto fitted = [&](int k) {
        return k % kClasses != 0 && w0[k] > -kOrdinary && w0[k] < kOrdinary;
    };

    // The temperature that best fits the engine's values, kept for the fit.
    double temperature = 1, best = 1e300;
    for (double t = 0.5; t < 1000; t *= 1.05) {
        const double l = Measure(samples, w0, t, false).loss;
        if (l < best) best = l, temperature = t;
    }
    std::fprintf(stderr, "temperature %.2f\n", temperature);
    Report("engine's values, held out", Measure(samples, w0, temperature, true));

    // Adam on the training samples' mean log loss.
    std::vector<double> w = w0, grad(kParams), p;
    Adam adam(kParams);
    int train = 0;
    for (const Sample& s : samples) train += !s.heldOut;
    for (int step = 1; step <= steps; ++step) {
        std::fill(grad.begin(), grad.end(), 0.0);
        for (const Sample& s : samples) {
            if (s.heldOut) continue;
            Softmax(s, w, temperature, p);
            for (size_t i = 0; i < p.size(); ++i) {
                const double e =
                    (p[i] - (i == static_cast<size_t>(s.played))) / temperature / train;
                grad[s.own[i]] += e;
                grad[kClasses + s.opp[i]] += e;
            }
        }
        for (int k = 0; k < kParams; ++k) {
            if (fitted(k)) adam.Step(k, w[k], grad[k], step, 0.3);
        }
    }
    // The engine's scores are whole numbers: so are the fitted ones.
    for (int k = 0; k < kParams; ++k)
        if (fitted(k)) w[k] = std::round(w[k]);
    Report("fitted values, held out", Measure(samples, w, temperature, true));
    PrintRanges("kOrderOwnRanges", w.data(), kClasses, 0);
    PrintRanges("kOrderOppRanges", w.data() + kClasses, kClasses, 0);
    return 0;
}
