// The plus mode's evaluation values: cell classes, tempo and stone-shape weight fitted to game
// results, and the learned network's correction on top (it won its matches against the fitted
// values alone).
#pragma once

#include "Value/evaluate.h"

extern const EvaluationValues kPlusValues;
