#!/usr/bin/python3
"""Trains the plus mode's network (src/Value/network.h) on samples of tools/network_data.cpp and
exports it as the weights source the engine compiles.

    build/quillmoor-network-data --out samples.bin selfplay/freestyle15-1.txt \\
        selfplay/renju15-2.txt
    tools/train_network.py samples.bin --seed 1 --plot loss.png \\
        --out src/Value/network_weights.cpp --fixture tests/Value/data/network_fixture.txt

The network is a correction to the plus mode's static evaluation: the engine's value for the side
to move is base + v, where base is that evaluation (the data tool records it per sample) and v
the network's value. One game in ten is held out (chosen by a hash of the record file's name and
the game's index, so a game stays on its side whatever else is added). The float model is trained
with AdamW on the cross-entropy between sigmoid((base + v) / S) and lambda * result + (1 -
lambda) * sigmoid(score / S), where S is the logistic scale that best fits the recorded search
scores to the results (or --scale). The network's output layer starts at zero, so training starts
from base alone (or from a network it wrote: --init; one written before the line features starts
with their rows at zero). The first layer's row of a pair of classes (of lines) is a term per
class (line) plus one for the pair, and only the pairs' terms decay (--weight-decay): pairs seen
in few games lean on their classes. The background's rows (cells and lines where neither colour
makes more than a one, CLASS_COUNTED and LINE_COUNTED) stay zero, those of a network it starts
from too. The forward pass rounds the weights to the engine's steps (straight-through), so the
quantised network the engine computes loses next to nothing. The held-out losses reported are
those of base plus the float and the quantised network, and of base alone (what the network has
to improve on) and the search's score alone.

--fixture writes positions with the quantised network's value (v alone), a dozen per rule (0,
1, 4), for the engine's test that replays them: from the samples of that rule, or, for a rule
without samples, positions of the other rules evaluated under it. Their features come from the
data tool (--data-tool) under the fixture's rule.

Runs under Debian's Python (/usr/bin/python3) with python3-torch, python3-numpy and, for --plot,
python3-matplotlib. With a fixed --seed and --threads (and no --max-seconds) a run repeats
exactly.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

CLASSES = 92
CLASS_FEATURES = CLASSES * CLASSES  # kNetClassFeatures: own class * 92 + the other's
LINES = 42  # kNetLines: a line's pattern class * 3 + its four count
LINE_FEATURES = LINES * LINES  # after the class features: own line * 42 + the other's
# NetLineCounted: a line feature has a row when either colour makes more than a one (class 2).
_LINE_CLASS = np.arange(LINES) // 3
LINE_COUNTED = ((_LINE_CLASS[:, None] > 2) | (_LINE_CLASS[None, :] > 2)).reshape(-1)
# NetClassCounted: a class feature has a row unless neither colour makes more than a one on any
# of the cell's lines (classes 1 to 6): the empty board's cells, whose count grows with the board.
_BACKGROUND_CLASS = (np.arange(CLASSES) >= 1) & (np.arange(CLASSES) <= 6)
CLASS_COUNTED = ~(_BACKGROUND_CLASS[:, None] & _BACKGROUND_CLASS[None, :]).reshape(-1)
FEATURES = CLASS_FEATURES + LINE_FEATURES
HIDDEN = 32  # kNetHidden
LAYER1 = 32  # kNetLayer1
ACC_ONE = 1024  # kNetAccOne: 1.0 in the accumulators' units
ONE = 64  # kNetOne: 1.0 in the hidden layer's units
HIDDEN_SHIFT, OUTPUT_SHIFT = 10, 12
VALUE_LIMIT = 10000
RULES = (0, 1, 4)
MAGIC = b"QMNETv3\n"
SAMPLE_DTYPE = np.dtype([("score", "<i4"), ("base", "<i4"), ("game", "<u4"), ("file", "<u2"),
                         ("pairs", "<u2"), ("stones", "<u2"), ("rule", "u1"), ("result", "u1")])
PAIR_DTYPE = np.dtype([("feature", "<u2"), ("count", "<u2")])

# Float bounds that keep every quantised weight in its integer type, and every sum the engine
# forms in 32 bits: acc = b0 + sum over at most 400 cells' five rows of w0 (int32); b1 + 64 * 127
# * 1024; b2 + 32 * 32767 * 64. A row of w0 stays within kNetRowLimit (8191): the engine adds two
# rows and takes two away in 16 bits.
ROW_LIMIT = 8191  # kNetRowLimit
W0_LIMIT = ROW_LIMIT / ACC_ONE
B0_LIMIT = 32767 / ACC_ONE
W1_LIMIT = 127 / 64
W2_LIMIT = 32767 / 64
B1_LIMIT = 30000.0  # 65536 * B1_LIMIT + 64 * 127 * 1024 < 2**31
B2_LIMIT = 100000.0  # 4096 * B2_LIMIT + 32 * 32767 * 64 < 2**31
FIXTURE_PER_RULE = 12


class Samples:
    """The samples of one or more data files, concatenated."""

    def __init__(self, paths):
        self.paths = list(paths)
        self.commands, self.files = [], []  # files: (games, samples, path)
        parts, pair_parts = [], []
        for path in self.paths:
            with open(path, "rb") as f:
                data = f.read()
            if data[:8] != MAGIC:
                old = data[:5] == MAGIC[:5]
                raise SystemExit(f"{path}: not a sample file of quillmoor-network-data" +
                                 (" of this format: make it again" if old else ""))
            text_len = int(np.frombuffer(data, "<u4", 1, 8)[0])
            text = data[12:12 + text_len].decode()
            pos = 12 + text_len
            n, p = (int(v) for v in np.frombuffer(data, "<u8", 2, pos))
            pos += 16
            s = np.frombuffer(data, SAMPLE_DTYPE, n, pos).copy()
            pos += n * SAMPLE_DTYPE.itemsize
            pairs = np.frombuffer(data, PAIR_DTYPE, p, pos)
            if pos + p * PAIR_DTYPE.itemsize != len(data) or int(s["pairs"].sum()) != p:
                raise SystemExit(f"{path}: truncated or inconsistent")
            s["file"] += len(self.files)
            for line in text.splitlines():
                kind, _, rest = line.partition(" ")
                if kind == "command":
                    self.commands.append(rest)
                elif kind == "file":
                    _, games, count, name = rest.split(" ", 3)
                    self.files.append((int(games), int(count), name))
            parts.append(s)
            pair_parts.append(pairs)
        s = np.concatenate(parts) if parts else np.zeros(0, SAMPLE_DTYPE)
        pairs = np.concatenate(pair_parts) if pair_parts else np.zeros(0, PAIR_DTYPE)
        self.score = s["score"].astype(np.int64)
        self.base = s["base"].astype(np.int64)
        self.game = s["game"].astype(np.int64)
        self.file = s["file"].astype(np.int64)
        self.stones = s["stones"].astype(np.int64)
        self.rule = s["rule"].astype(np.int64)
        self.result = s["result"].astype(np.float64) / 2
        self.npairs = s["pairs"].astype(np.int64)
        self.start = np.concatenate(([0], np.cumsum(self.npairs)[:-1])).astype(np.int64)
        self.feature = pairs["feature"].astype(np.int64)
        self.count = pairs["count"].astype(np.int64)

    def __len__(self):
        return len(self.score)

    def pairs_of(self, i):
        a, b = self.start[i], self.start[i] + self.npairs[i]
        return self.feature[a:b], self.count[a:b]

    def record_names(self):
        """The record files' names, sorted, that game_keys numbers."""
        return sorted({os.path.basename(name) for _, _, name in self.files})

    def game_keys(self):
        """One key per game: its record file's number in record_names and the game's index, the
        same for a game's samples in every data file made from it (its positions, children and
        hindsight)."""
        number = {name: k for k, name in enumerate(self.record_names())}
        of_file = np.array([number[os.path.basename(name)] for _, _, name in self.files],
                           np.int64)
        return (of_file[self.file] << 32) + self.game if len(self) else np.zeros(0, np.int64)

    def held_out(self):
        """True for the samples of the held-out games: one game in ten."""
        uniq, inverse = np.unique(self.game_keys(), return_inverse=True)
        names = self.record_names()
        out = np.array([zlib.crc32(f"{names[k >> 32]}#{k & 0xFFFFFFFF}".encode()) % 10 == 0
                        for k in uniq.tolist()], dtype=bool)
        return out[inverse] if len(uniq) else np.zeros(0, dtype=bool)

    def padded(self, rows):
        """Features and counts of the samples `rows`, padded to one width with count 0."""
        n = len(rows)
        width = max(int(self.npairs[rows].max()), 1) if n else 1
        feature = np.zeros((n, width), np.int16)
        count = np.zeros((n, width), np.int16)
        lengths = self.npairs[rows]
        row = np.repeat(np.arange(n), lengths)
        starts = np.repeat(self.start[rows], lengths)
        first = np.repeat(np.cumsum(lengths) - lengths, lengths)
        col = np.arange(len(row)) - first
        src = starts + col
        feature[row, col] = self.feature[src]
        count[row, col] = self.count[src]
        return feature, count


def other_view(feature):
    """The other colour's feature of the same cells: own and other classes (lines) swapped."""
    line = feature - CLASS_FEATURES
    return np.where(line < 0, (feature % CLASSES) * CLASSES + feature // CLASSES,
                    CLASS_FEATURES + (line % LINES) * LINES + line // LINES)


def sigmoid(z):
    return 1 / (1 + np.exp(-np.clip(z, -500, 500)))


def cross_entropy(logit, target):
    """Mean binary cross-entropy of sigmoid(logit) against soft targets, computed stably."""
    logit = np.asarray(logit, np.float64)
    return float(np.mean(np.maximum(logit, 0) - logit * target + np.log1p(np.exp(-np.abs(logit)))))


def fit_scale(score, result):
    """The S minimising the cross-entropy of sigmoid(score / S) against the results."""
    def loss(log_s):
        return cross_entropy(score / np.exp(log_s), result)
    grid = np.linspace(np.log(5), np.log(20000), 200)
    best = grid[int(np.argmin([loss(g) for g in grid]))]
    lo, hi = best - (grid[1] - grid[0]), best + (grid[1] - grid[0])
    ratio = (np.sqrt(5) - 1) / 2
    for _ in range(60):  # golden section on the bracket around the grid's best
        a, b = hi - ratio * (hi - lo), lo + ratio * (hi - lo)
        if loss(a) < loss(b):
            hi = b
        else:
            lo = a
    return float(np.exp((lo + hi) / 2))


# ---- the quantised network, exactly as the engine computes it ----------------------------------

def quantise(params):
    """The engine's integer weights from the float ones (numpy arrays in score units)."""
    def q(values, unit, dtype):
        info = np.iinfo(dtype)
        r = np.round(np.asarray(values, np.float64) * unit)
        if r.min(initial=0) < info.min or r.max(initial=0) > info.max:
            raise ValueError(f"a weight does not fit {np.dtype(dtype).name}")
        return r.astype(dtype)
    w0 = q(params["w0"], ACC_ONE, np.int16)
    if np.abs(w0).max(initial=0) > ROW_LIMIT:
        raise ValueError(f"a first-layer weight beyond {ROW_LIMIT}")
    return {
        "w0": w0,
        "b0": q(params["b0"], ACC_ONE, np.int16),
        "w1": q(params["w1"], ONE, np.int8),
        "b1": q(params["b1"], ACC_ONE * ONE, np.int32),
        "w2": q(params["w2"], ONE, np.int16),
        "b2": q(params["b2"], 4096, np.int32).reshape(()),
    }


def accumulators(q, feature, count, npairs):
    """int64 accumulators, one row per sample, from flat (feature, count) pairs."""
    contrib = count[:, None].astype(np.int64) * q["w0"][feature].astype(np.int64)
    sums = np.vstack([np.zeros((1, contrib.shape[1]), np.int64), np.cumsum(contrib, axis=0)])
    ends = np.cumsum(npairs)
    return q["b0"].astype(np.int64) + sums[ends] - sums[ends - npairs]


def quantised_forward(q, acc_own, acc_other):
    """The engine's value for the side to move from its and the other's accumulators."""
    x = np.clip(np.concatenate([acc_own, acc_other], axis=1), 0, ACC_ONE)
    h = q["b1"].astype(np.int64) + x @ q["w1"].astype(np.int64).T
    y = np.clip(h >> HIDDEN_SHIFT, 0, ONE)  # numpy's >> on int64 floors, as C++'s does
    v = (int(q["b2"]) + y @ q["w2"].astype(np.int64)) >> OUTPUT_SHIFT
    return np.clip(v, -VALUE_LIMIT, VALUE_LIMIT)


def quantised_values(q, feature, count, npairs, chunk=20000):
    """Values of samples given as flat own-view pairs and each sample's pair count."""
    npairs = np.asarray(npairs, np.int64)
    starts = np.concatenate(([0], np.cumsum(npairs)))
    out = []
    for a in range(0, len(npairs), chunk):
        b = min(a + chunk, len(npairs))
        f = feature[starts[a]:starts[b]]
        c = count[starts[a]:starts[b]]
        n = npairs[a:b]
        out.append(quantised_forward(q, accumulators(q, f, c, n),
                                     accumulators(q, other_view(f), c, n)))
    return np.concatenate(out) if out else np.zeros(0, np.int64)


def sample_values(q, samples, rows):
    rows = np.asarray(rows, np.int64)
    idx = np.concatenate([np.arange(samples.start[i], samples.start[i] + samples.npairs[i])
                          for i in rows]) if len(rows) else np.zeros(0, np.int64)
    return quantised_values(q, samples.feature[idx], samples.count[idx], samples.npairs[rows])


# ---- the weights source -----------------------------------------------------------------------

def format_rows(rows, indent):
    return "\n".join(indent + "{" + ",".join(str(int(v)) for v in row) + "}," for row in rows)


def write_source(path, q, header):
    body = ["const NetworkWeights kNetworkWeights = {",
            "    // clang-format off",
            "    {  // w0[feature][hidden], 1/1024",
            format_rows(q["w0"], "        "),
            "    },",
            "    {" + ",".join(str(int(v)) for v in q["b0"]) + "},  // b0, 1/1024",
            "    {  // w1[layer1][input]: the side to move's inputs first, 1/64",
            format_rows(q["w1"], "        "),
            "    },",
            "    {" + ",".join(str(int(v)) for v in q["b1"]) + "},  // b1, 1/65536",
            "    {" + ",".join(str(int(v)) for v in q["w2"]) + "},  // w2, 1/64 of a score unit",
            f"    {int(q['b2'])},  // b2, 1/4096 of a score unit",
            "    // clang-format on",
            "};"]
    text = "".join(f"// {line}".rstrip() + "\n" for line in header)
    text += '#include "Value/network.h"\n\n' + "\n".join(body) + "\n"
    with open(path, "w") as f:
        f.write(text)


def wrapped(words, first, rest, width=100):
    """Comment lines holding `words` (a command) within `width` columns."""
    lines, line = [], first
    for w in words:
        if len(line) + 1 + len(w) + 3 > width and line.strip():
            lines.append(line)
            line = rest
        line = f"{line} {w}" if line.strip() else line + w
    lines.append(line)
    return lines


# ---- fixtures ---------------------------------------------------------------------------------

def record_moves(path, index, count):
    """The first `count` moves (x, y) of game `index` of a self-play record file."""
    import selfplay
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rec = selfplay.parse_record(line)
            if rec is not None and rec[0] == index:
                return [(x, y) for x, y, _, _ in rec[3][:count]]
    raise SystemExit(f"{path}: no game {index}")


def record_size(path):
    with open(path) as f:
        words = f.readline().split()
    return int(words[words.index("size") + 1])


def spread(rows, stones, count):
    """`count` of `rows` spread over their stone counts, deterministically."""
    rows = np.asarray(rows)
    if len(rows) <= count:
        return list(rows)
    order = rows[np.lexsort((rows, stones[rows]))]
    return [int(order[int(k)]) for k in np.linspace(0, len(order) - 1, count).round()]


def fixture_positions(samples, held_out):
    """(rule, size, moves) for each fixture line: the empty board, then positions of the data."""
    positions = []
    for rule in RULES:
        own = np.flatnonzero(samples.rule == rule)
        pool = own[held_out[own]] if held_out[own].sum() >= FIXTURE_PER_RULE else own
        if len(pool) == 0:  # no data under this rule: other rules' positions, evaluated under it
            pool = np.flatnonzero(held_out) if held_out.sum() else np.arange(len(samples))
        rows = spread(pool, samples.stones, FIXTURE_PER_RULE - 1)
        size = record_size(samples.files[samples.file[rows[0]]][2]) if rows else 15
        positions.append((rule, size, []))
        for i in rows:
            path = samples.files[samples.file[i]][2]
            positions.append((rule, record_size(path),
                              record_moves(path, int(samples.game[i]), int(samples.stones[i]))))
    return positions


def write_fixture(path, q, samples, held_out, data_tool):
    positions = fixture_positions(samples, held_out)
    with tempfile.TemporaryDirectory() as tmp:
        listing, features = os.path.join(tmp, "positions.txt"), os.path.join(tmp, "features.bin")
        with open(listing, "w") as f:
            for rule, size, moves in positions:
                f.write(" ".join([str(rule), str(size)] + [f"{x},{y}" for x, y in moves]) + "\n")
        subprocess.run([data_tool, "--positions", "--out", features, listing], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        evaluated = Samples([features])
    if len(evaluated) != len(positions):
        raise SystemExit("the data tool evaluated a different number of positions")
    values = quantised_values(q, evaluated.feature, evaluated.count, evaluated.npairs)
    with open(path, "w") as f:
        for (rule, size, moves), value in zip(positions, values):
            f.write(" ".join([str(rule), str(size)] + [f"{x},{y}" for x, y in moves] +
                             [str(int(value))]) + "\n")
    return len(positions)


# ---- training ---------------------------------------------------------------------------------

def build_model(torch, hidden, scale, seed, quantised, factorised):
    """The network; `quantised`: its forward pass rounds the weights to the engine's steps (the
    gradient passing straight through the rounding), so that it learns what the engine computes:
    most empty cells share a few features, and their weights' rounding errors add up."""
    nn = torch.nn

    def fake(t, unit):
        return t + (torch.round(t * unit) / unit - t).detach()

    class Net(nn.Module):
        def __init__(self):
            super().__init__()
            torch.manual_seed(seed)
            # The first layer's row of feature own * 92 + other is own_w[own] + other_w[other]
            # + w0[own * 92 + other]: pairs of classes seen in a few games only then start
            # from what their classes are worth alone, and w0 learns only what the pair adds.
            # The line features likewise, with own_l and other_l. Most empty cells share a few
            # features, so their counts are large: small weights keep the accumulators inside
            # the clamp's linear range at the start.
            self.w0 = nn.Parameter(torch.zeros(FEATURES, hidden))
            self.own_w = nn.Parameter(torch.randn(CLASSES, hidden) * 0.002)
            self.other_w = nn.Parameter(torch.randn(CLASSES, hidden) * 0.002)
            self.own_l = nn.Parameter(torch.randn(LINES, hidden) * 0.002)
            self.other_l = nn.Parameter(torch.randn(LINES, hidden) * 0.002)
            counted = np.concatenate([CLASS_COUNTED, LINE_COUNTED])
            self.register_buffer("counted", torch.tensor(counted, dtype=torch.float32)[:, None])
            self.register_buffer("swapped", torch.from_numpy(other_view(np.arange(FEATURES))))
            if not factorised:
                with torch.no_grad():
                    self.w0.copy_(self.table())
                for t in self.factors():
                    t.requires_grad_(False).zero_()
            self.b0 = nn.Parameter(torch.full((hidden,), 0.5))
            self.l1 = nn.Linear(2 * hidden, LAYER1)
            nn.init.uniform_(self.l1.weight, -0.5 / np.sqrt(hidden), 0.5 / np.sqrt(hidden))
            with torch.no_grad():
                self.l1.bias.fill_(0.5)
            # The output in units of the scale: the network's logit is w2 . y + b2. Zero at the
            # start, so that training starts from the static evaluation alone.
            self.w2 = nn.Parameter(torch.zeros(LAYER1))
            self.b2 = nn.Parameter(torch.zeros(1))

        def factors(self):
            return (self.own_w, self.other_w, self.own_l, self.other_l)

        def table(self):
            classes = self.own_w.repeat_interleave(CLASSES, 0) + self.other_w.repeat(CLASSES, 1)
            lines = self.own_l.repeat_interleave(LINES, 0) + self.other_l.repeat(LINES, 1)
            table = self.w0 + torch.cat([classes, lines])
            return table * self.counted  # the background cells' and lines' rows stay zero

        def logit(self, feature, count):
            own = feature.long()
            other = self.swapped[own]
            weight = count.float()
            w0, b0, w1, b1 = self.table(), self.b0, self.l1.weight, self.l1.bias
            if quantised:
                w0, b0 = fake(w0, ACC_ONE), fake(b0, ACC_ONE)
                w1, b1 = fake(w1, ONE), fake(b1, ACC_ONE * ONE)
            bag = torch.nn.functional.embedding_bag
            a_own = bag(own, w0, per_sample_weights=weight, mode="sum") + b0
            a_other = bag(other, w0, per_sample_weights=weight, mode="sum") + b0
            x = torch.cat([a_own.clamp(0, 1), a_other.clamp(0, 1)], dim=1)
            h = x @ w1.T + b1
            if quantised:  # the engine's shift floors to its 1/64 steps
                h = h + (torch.floor(h * ONE) / ONE - h).detach()
            return h.clamp(0, 1) @ self.w2 + self.b2

        def clip_(self):
            with torch.no_grad():
                for t in (self.w0,) + self.factors():  # so that their sum fits too
                    t.clamp_(-W0_LIMIT / 3, W0_LIMIT / 3)
                self.b0.clamp_(-B0_LIMIT, B0_LIMIT)
                self.l1.weight.clamp_(-W1_LIMIT, W1_LIMIT)
                self.l1.bias.clamp_(-B1_LIMIT, B1_LIMIT)
                self.w2.clamp_(-W2_LIMIT / scale, W2_LIMIT / scale)
                self.b2.clamp_(-B2_LIMIT / scale, B2_LIMIT / scale)

        def load_(self, q):
            """Starts from integer weights (read_weights): the pairs' rows hold the whole
            table, the classes' and lines' terms nothing. Weights of a network without the line
            features start with those at zero: the same values."""
            # clip_ bounds each term alone: a row beyond a term's bound would be cut silently.
            if np.abs(q["w0"]).max(initial=0) / ACC_ONE > W0_LIMIT / 3:
                raise SystemExit(f"--init: a first-layer weight beyond {ROW_LIMIT // 3}, which "
                                 "this trainer cannot start from exactly")
            with torch.no_grad():
                w0 = np.zeros((FEATURES, q["w0"].shape[1]))
                w0[:len(q["w0"])] = q["w0"] / ACC_ONE
                self.w0.copy_(torch.from_numpy(w0))
                for t in self.factors():
                    t.zero_()
                self.b0.copy_(torch.from_numpy(q["b0"] / ACC_ONE))
                self.l1.weight.copy_(torch.from_numpy(q["w1"] / ONE))
                self.l1.bias.copy_(torch.from_numpy(q["b1"] / (ACC_ONE * ONE)))
                self.w2.copy_(torch.from_numpy(q["w2"] / (ONE * scale)))
                self.b2.copy_(torch.from_numpy(q["b2"].reshape(1) / (4096 * scale)))

        def params(self):
            """Float weights in the engine's units (the output in score units)."""
            d = lambda t: t.detach().double().numpy().copy()  # noqa: E731
            return {"w0": d(self.table()), "b0": d(self.b0), "w1": d(self.l1.weight),
                    "b1": d(self.l1.bias), "w2": d(self.w2) * scale, "b2": d(self.b2) * scale}

    return Net()


def read_weights(path):
    """The integer weights (as quantise returns them) of a weights source this script wrote."""
    with open(path) as f:
        text = f.read()
    m = re.search(r"^const NetworkWeights kNetworkWeights = (\{.*\});\s*$", text, re.S | re.M)
    if m is None:
        raise SystemExit(f"{path}: no kNetworkWeights initialiser")
    stack = [[]]
    for t in re.findall(r"-?\d+|[{}]", re.sub(r"//[^\n]*", "", m.group(1))):
        if t == "{":
            stack.append([])
        elif t == "}":
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(int(t))
    if len(stack) != 1 or len(stack[0]) != 1 or len(stack[0][0]) != 6:
        raise SystemExit(f"{path}: not the six arrays of NetworkWeights")
    names = ("w0", "b0", "w1", "b1", "w2", "b2")
    return {name: np.array(v, np.int64) for name, v in zip(names, stack[0][0])}


def repeated_files(parser, groups):
    """The files of each --repeat group, the whole group as many times as its count."""
    out = []
    for group in groups:
        if len(group) < 2 or not group[0].isdigit() or int(group[0]) < 1:
            parser.error("--repeat takes a count of at least 1, then sample files")
        out += group[1:] * int(group[0])
    return out


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("data", nargs="+", help="sample files of quillmoor-network-data")
    p.add_argument("--repeat", nargs="+", action="append", default=[], metavar="N FILE",
                   help="N, then sample files counted N times (as if listed N times over, "
                        "after the others)")
    # The search score alone plays best: trained with lambda 0.5, the network lost to the fitted
    # values alone (-80 Elo), with 0 it won (+21), though 0.5 predicts the results better.
    p.add_argument("--lambda", dest="lam", type=float, default=0.0,
                   help="weight of the game result in the target (the rest: the search score)")
    p.add_argument("--scale", type=float, help="logistic scale S (default: fitted to the data)")
    p.add_argument("--max-score", type=int,
                   help="leave out the samples whose search score is this or more in size "
                   "(decided ones: the children of quillmoor-network-data keep them)")
    p.add_argument("--epochs", type=int, default=20)
    p.add_argument("--batch", type=int, default=1024)
    p.add_argument("--lr", type=float, default=5e-4)
    p.add_argument("--weight-decay", type=float, default=20.0,
                   help="decoupled weight decay of the first layer's class pairs (times --lr a "
                   "step)")
    p.add_argument("--no-factors", action="store_true",
                   help="learn the first layer's rows of class pairs without per-class terms")
    p.add_argument("--float", action="store_true",
                   help="train without rounding to the engine's steps in the forward pass")
    p.add_argument("--hidden", type=int, default=HIDDEN, help=f"must be {HIDDEN} to export")
    p.add_argument("--init", help="a weights source to start from instead of the output at zero")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=4, help="torch threads (fixed so runs repeat)")
    p.add_argument("--max-seconds", type=float, help="stop training after this long")
    p.add_argument("--plot", help="PNG of the training and held-out loss per epoch")
    p.add_argument("--out", help="the weights source to write")
    p.add_argument("--fixture", help="the engine test's positions with their values")
    p.add_argument("--data-tool", default=os.path.join(ROOT, "build", "quillmoor-network-data"),
                   help="quillmoor-network-data, for --fixture")
    p.add_argument("--summary", help="a JSON file of the figures reported")
    args = p.parse_args(argv)
    if args.hidden != HIDDEN and (args.out or args.fixture):
        p.error(f"the engine's network has {HIDDEN} hidden units: --hidden {args.hidden} "
                "cannot be exported")
    if not 0 <= args.lam <= 1 or args.epochs < 1 or args.batch < 1 or args.hidden < 1:
        p.error("lambda within 0..1, and epochs, batch and hidden of at least 1")
    if args.fixture and not os.access(args.data_tool, os.X_OK):
        p.error(f"--fixture needs the data tool: none at {args.data_tool}")

    try:
        import torch
    except ImportError as e:
        raise SystemExit(f"train_network.py needs PyTorch (Debian's python3-torch): {e}")
    torch.set_num_threads(args.threads)
    torch.use_deterministic_algorithms(True)
    started = time.monotonic()

    samples = Samples(args.data + repeated_files(p, args.repeat))
    held = samples.held_out()
    keep = (np.abs(samples.score) < args.max_score if args.max_score
            else np.ones(len(samples), dtype=bool))
    train_rows, test_rows = np.flatnonzero(~held & keep), np.flatnonzero(held & keep)
    if len(train_rows) == 0:
        raise SystemExit("no training samples")
    keys = samples.game_keys()
    games, held_games = len(np.unique(keys)), len(np.unique(keys[held]))
    print(f"{len(samples)} samples of {games} games: {len(train_rows)} training, "
          f"{len(test_rows)} held out ({held_games} games)")
    for rule in RULES:
        n = int((samples.rule == rule).sum())
        if n:
            print(f"  rule {rule}: {n} samples")

    scale = args.scale or fit_scale(samples.score[train_rows], samples.result[train_rows])
    print(f"scale {scale:.1f} ({'given' if args.scale else 'fitted to the search scores'})")
    target = args.lam * samples.result + (1 - args.lam) * sigmoid(samples.score / scale)
    score_logit = samples.score / scale
    base_logit = samples.base / scale

    feature, count = samples.padded(np.arange(len(samples)))
    tensors = (torch.from_numpy(feature), torch.from_numpy(count),
               torch.from_numpy(target.astype(np.float32)),
               torch.from_numpy(base_logit.astype(np.float32)))
    net = build_model(torch, args.hidden, scale, args.seed, not args.float, not args.no_factors)
    if args.init:
        net.load_(read_weights(args.init))
    net.clip_()
    # Decay on the first layer's pairs only: rare ones otherwise fit a few games' noise.
    others = [t for name, t in net.named_parameters() if name != "w0" and t.requires_grad]
    opt = torch.optim.AdamW([{"params": [net.w0], "weight_decay": args.weight_decay},
                             {"params": others, "weight_decay": 0.0}], lr=args.lr)
    # Cosine decay to a twentieth of the rate over the planned epochs.
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda e: 0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(e / args.epochs, 1))))
    bce = torch.nn.functional.binary_cross_entropy_with_logits

    def logits(rows):
        """The model's logits: base's plus the float network's."""
        with torch.no_grad():
            out = [net.logit(tensors[0][rows[a:a + 8192]], tensors[1][rows[a:a + 8192]])
                   for a in range(0, len(rows), 8192)]
        return base_logit[rows] + (torch.cat(out).double().numpy() if out else np.zeros(0))

    def loss_of(rows, prediction, targets=None):
        if len(rows) == 0:
            return float("nan")
        return cross_entropy(prediction, (target if targets is None else targets)[rows])

    rng = np.random.default_rng(args.seed)
    # (epoch, training loss, held-out loss), from epoch 0: base alone, the network's start
    history = [(0, loss_of(train_rows, logits(train_rows)), loss_of(test_rows, logits(test_rows)))]
    print(f"epoch 0: training {history[0][1]:.5f}, held out {history[0][2]:.5f}", flush=True)
    steps, stopped = 0, False
    train_t = torch.from_numpy(train_rows)
    for epoch in range(1, args.epochs + 1):
        order = train_t[torch.from_numpy(rng.permutation(len(train_rows)))]
        for a in range(0, len(order), args.batch):
            rows = order[a:a + args.batch]
            opt.zero_grad()
            loss = bce(net.logit(tensors[0][rows], tensors[1][rows]) + tensors[3][rows],
                       tensors[2][rows])
            loss.backward()
            opt.step()
            net.clip_()
            steps += 1
            if args.max_seconds is not None and time.monotonic() - started > args.max_seconds:
                stopped = True
                break
        sched.step()
        history.append((epoch, loss_of(train_rows, logits(train_rows)),
                        loss_of(test_rows, logits(test_rows))))
        print(f"epoch {epoch}: training {history[-1][1]:.5f}, held out {history[-1][2]:.5f}",
              flush=True)
        if stopped:
            print(f"stopped after {args.max_seconds} s (--max-seconds)")
            break
    train_seconds = time.monotonic() - started

    q = quantise(net.params())
    results = samples.result
    # Held-out logits of base plus the float and the quantised network, and of base and the
    # search's score alone.
    predictions = {
        "network": logits(test_rows),
        "quantised": base_logit[test_rows] + sample_values(q, samples, test_rows) / scale,
        "base": base_logit[test_rows],
        "search_score": score_logit[test_rows],
    }
    figures = {
        "samples": len(samples), "training_samples": len(train_rows),
        "held_out_samples": len(test_rows), "games": games, "held_out_games": held_games,
        "scale": scale, "lambda": args.lam, "epochs": len(history) - 1, "steps": steps,
        "seconds": round(train_seconds, 1),
        "training_loss": history[-1][1],
    }
    for name, prediction in predictions.items():
        suffix = "" if name == "network" else "_" + name
        figures["held_out_loss" + suffix] = loss_of(test_rows, prediction)
        figures["held_out_result_loss" + suffix] = loss_of(test_rows, prediction, results)
    figures["history"] = history

    def losses_line(of):
        return (f"base + network {of('held_out_loss'):.5f} (quantised "
                f"{of('held_out_loss_quantised'):.5f}), base alone "
                f"{of('held_out_loss_base'):.5f}, the search's score alone "
                f"{of('held_out_loss_search_score'):.5f}")
    print(f"held-out losses against the target: {losses_line(figures.get)}; training "
          f"{figures['training_loss']:.5f}")
    print("held-out losses against the results alone: " +
          losses_line(lambda key: figures[key.replace("_loss", "_result_loss")]))
    for rule in RULES:
        mine = samples.rule[test_rows] == rule
        if mine.any():
            rows = test_rows[mine]
            per_rule = {"samples": int(mine.sum())}
            for name, prediction in predictions.items():
                per_rule[name] = loss_of(rows, prediction[mine])
                per_rule[name + "_results"] = loss_of(rows, prediction[mine], results)
            figures[f"held_out_rule{rule}"] = per_rule
            print(f"  rule {rule}, {per_rule['samples']} held out: " + ", ".join(
                f"{name.replace('_', ' ')} {per_rule[name]:.5f} (results "
                f"{per_rule[name + '_results']:.5f})" for name in predictions))
    print(f"{steps} steps in {train_seconds:.1f} s")

    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
        fig, ax = plt.subplots(figsize=(7, 4.5))
        epochs = [h[0] for h in history]
        ax.plot(epochs, [h[1] for h in history], marker=".", label="training")
        ax.plot(epochs, [h[2] for h in history], marker=".", label="held out")
        ax.axhline(figures["held_out_loss_base"], color="tab:red", linestyle=":",
                   label="held out: the static evaluation alone")
        ax.axhline(figures["held_out_loss_search_score"], color="grey", linestyle="--",
                   label="held out: the search's score alone")
        ax.set_xlabel("epoch")
        ax.set_ylabel(f"cross-entropy (lambda {args.lam}, scale {scale:.0f})")
        ax.set_title(f"network training (base + network): {len(train_rows)} samples, "
                     f"{len(test_rows)} held out")
        ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
        ax.grid(alpha=0.3)
        ax.legend(loc="upper right")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=100)
        plt.close(fig)

    if args.out:
        def listed(files):
            return ", ".join(f"{os.path.basename(name)} ({g} games, {n} samples)"
                             for g, n, name in files)
        names, at = listed(samples.files[:len(args.data)]), len(args.data)
        for group in args.repeat:
            files = len(group) - 1
            names += f"; {group[0]} times over: " + listed(samples.files[at:at + files])
            at += files * int(group[0])
        header = [
            "Generated by tools/train_network.py: the plus mode's network weights. Do not edit;",
            "regenerate with the commands at the end of this comment.",
            *wrapped(names.split(" "), "Data:", "     "),
            f"Samples: {len(train_rows)} training, {len(test_rows)} held out ({held_games} "
            "games: one in ten, by game).",
            f"Settings: seed {args.seed}, lambda {args.lam}, scale {scale:.1f}"
            f"{' (fitted)' if not args.scale else ''}, epochs {figures['epochs']} of "
            f"{args.epochs}, "
            f"batch {args.batch},",
            f"  lr {args.lr}, weight decay {args.weight_decay},",
            f"  threads {args.threads}, hidden {args.hidden}, {steps} steps.",
            "The engine's value is base (the plus mode's static evaluation) + the network's.",
            "Held-out cross-entropy against lambda * result + (1 - lambda) * sigmoid(score / S):",
            f"  base + network {figures['held_out_loss']:.5f}, quantised "
            f"{figures['held_out_loss_quantised']:.5f}, base alone "
            f"{figures['held_out_loss_base']:.5f},",
            f"  the search's score alone {figures['held_out_loss_search_score']:.5f} (training "
            f"{figures['training_loss']:.5f}); against the results alone:",
            f"  base + network {figures['held_out_result_loss']:.5f}, quantised "
            f"{figures['held_out_result_loss_quantised']:.5f}, base alone "
            f"{figures['held_out_result_loss_base']:.5f}, the search's score "
            f"{figures['held_out_result_loss_search_score']:.5f}.",
            "Commands (each one line, wrapped here):",
        ]
        for command in dict.fromkeys(samples.commands):  # a repeated file's once
            header += wrapped(shlex.split(command), "  ", "      ")
        header += wrapped(["tools/train_network.py"] + list(sys.argv[1:] if argv is None
                                                             else argv), "  ", "      ")
        write_source(args.out, q, header)
        print(f"wrote {args.out}")
    if args.fixture:
        n = write_fixture(args.fixture, q, samples, held, args.data_tool)
        print(f"wrote {args.fixture} ({n} positions)")
    if args.summary:
        with open(args.summary, "w") as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
