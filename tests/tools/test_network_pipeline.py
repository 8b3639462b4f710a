#!/usr/bin/python3
"""The network's training pipeline end to end on the committed self-play records in data/ (a few
dozen games of each rule at a small node limit): the data tool's samples against the records
(and their static evaluations against one computed here), a short training run, and the exported
weights source compiled with src/Value/network.cpp and tools/network_check.cpp, which must give
the trainer's integer values. Not a strength test.

QUILLMOOR_NETWORK_DATA names the data tool (default build/quillmoor-network-data), CXX the
compiler (default g++). Runs under Debian's Python (/usr/bin/python3), where python3-torch and
python3-numpy load; without them the tests are skipped, except in CI (CI set), where they fail."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import selfplay  # noqa: E402

DATA_TOOL = os.environ.get("QUILLMOOR_NETWORK_DATA",
                           os.path.join(ROOT, "build", "quillmoor-network-data"))
CXX = os.environ.get("CXX", "g++")
TRAINER = os.path.join(ROOT, "tools", "train_network.py")
RECORDS = [os.path.join(HERE, "data", name) for name in
           ("selfplay-freestyle15.txt", "selfplay-exact13.txt", "selfplay-renju15.txt")]

try:
    import numpy as np
    import torch  # noqa: F401
    import train_network as tn
    MISSING = None
except ImportError as e:
    MISSING = f"{e}: tools/setup.sh installs python3-torch and python3-numpy"


def run(*words, check=True):
    p = subprocess.run([str(w) for w in words], capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, words))} exited {p.returncode}:\n"
                             f"{p.stdout}{p.stderr}")
    return p


def header_of(path):
    """Size and rule of a record file's header line."""
    with open(path) as f:
        words = f.readline().split()
    return int(words[words.index("size") + 1]), int(words[words.index("rule") + 1])


def searched_positions(path):
    """(game, stones, score, result, moves before it) of each engine move of known score below
    15000 in size and depth 2 or more, in order: the data tool's samples, but for those whose
    static evaluation is decided."""
    out = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rec = selfplay.parse_record(line)
            if rec is None:
                continue
            index, result, opening_len, moves = rec
            for i, (_, _, score, depth) in enumerate(moves[opening_len:], opening_len):
                if score is None or depth is None or abs(score) >= 15000 or depth < 2:
                    continue
                mover = "B" if i % 2 == 0 else "W"
                out.append((index, i, score, 0.5 if result == "D" else float(result == mover),
                            [(x, y) for x, y, _, _ in moves[:i]]))
    return out


def listing(positions, rule):
    """A --positions listing of (size, moves) under `rule`."""
    return "".join(" ".join([str(rule), str(size)] + [f"{x},{y}" for x, y in moves]) + "\n"
                   for size, moves in positions)


def plus_values():
    """The plus mode's cell values in tenths (the last mover's, the side to move's, by class),
    its tempo and its stone-shape weight in tenths, read from the engine's source."""
    with open(os.path.join(ROOT, "src", "Value", "plus_values.cpp")) as f:
        src = f.read()

    def table(name):
        body = re.search(name + r"\[\] = \{(.*?)\};", src, re.S).group(1)
        values, cls = [], 0
        for last, value in re.findall(r"\{(\d+),\s*(-?[\d.]+)\}", body):
            values += [round(float(value) * 10)] * (int(last) + 1 - cls)
            cls = int(last) + 1
        assert cls == 92, name
        return np.array(values, np.int64)
    # kPlusValues = {own table, opp table, tempo tenths, shape tenths, network}
    tempo, shape = re.search(r"kPlusValues = \{[^{}]*?,[^{}]*?, (-?\d+), (-?\d+),", src,
                             re.S).groups()
    return table("kOwnRanges"), table("kOppRanges"), int(tempo), int(shape)


LINES = ((1, 0), (0, 1), (1, 1), (1, -1))


def free_style_shape_score(size, moves):
    """The evaluation's stone-shape score from the last mover's view under free-style: each stone
    counts its eight neighbours that are off the board, taken, or empty on a line where its colour
    can make no five through them; none, or five and more, are badly placed."""
    cells = {m: 1 + k % 2 for k, m in enumerate(moves)}
    last = 1 + (len(moves) - 1) % 2

    def at(x, y):
        return cells.get((x, y), 0) if 0 <= x < size and 0 <= y < size else None

    def dead(x, y, dx, dy, colour):
        return not any(all(at(x + k * dx, y + k * dy) in (0, colour) for k in range(a, a + 5))
                       for a in range(-4, 1))
    score = 0
    for (x, y), colour in cells.items():
        blocked = sum(1 if at(x + s * dx, y + s * dy) != 0 else
                      dead(x + s * dx, y + s * dy, dx, dy, colour)
                      for dx, dy in LINES for s in (1, -1))
        penalty = 5 if blocked == 0 else blocked - 3 if blocked >= 5 else 0
        score += -penalty if colour == last else penalty
    return score


def read_source(path):
    """The header comment and the weights (as the trainer's integer dict) of a weights source."""
    with open(path) as f:
        text = f.read()
    header = [line[3:] for line in text.splitlines() if line.startswith("//")]
    return text, header, tn.read_weights(path)


def pair_lines(samples, values):
    return [" ".join([str(int(v))] + [f"{f}:{c}" for f, c in zip(*samples.pairs_of(i))])
            for i, v in enumerate(values)]


class PipelineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = MISSING
        if not missing and not os.access(DATA_TOOL, os.X_OK):
            missing = f"no data tool at {DATA_TOOL} (build the quillmoor-network-data target)"
        if not missing and not shutil.which(CXX):
            missing = f"no C++ compiler {CXX}"
        if missing:
            if os.environ.get("CI"):
                raise AssertionError(f"CI runs the network pipeline: {missing}")
            raise unittest.SkipTest(missing)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.samples_path = os.path.join(cls.dir, "samples.bin")
        cls.data_log = run(DATA_TOOL, "--out", cls.samples_path, *RECORDS).stderr
        cls.samples = tn.Samples([cls.samples_path])
        # Small batches and a high rate: enough steps on this little data to move every layer.
        cls.train_args = [cls.samples_path, "--epochs", "8", "--batch", "256", "--lr", "3e-3",
                          "--seed", "5", "--threads", "2", "--data-tool", DATA_TOOL]
        cls.out = os.path.join(cls.dir, "network_weights.cpp")
        cls.fixture = os.path.join(cls.dir, "network_fixture.txt")
        cls.summary_path = os.path.join(cls.dir, "summary.json")
        cls.plot = os.path.join(cls.dir, "loss.png")
        cls.train_log = run(sys.executable, TRAINER, *cls.train_args, "--max-seconds", "60",
                            "--out", cls.out,
                            "--fixture", cls.fixture, "--summary", cls.summary_path,
                            "--plot", cls.plot).stdout
        with open(cls.summary_path) as f:
            cls.summary = json.load(f)
        cls.text, cls.header, cls.weights = read_source(cls.out)
        cls.check = os.path.join(cls.dir, "network-check")
        run(CXX, "-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror", "-I",
            os.path.join(ROOT, "src"), os.path.join(ROOT, "tools", "network_check.cpp"),
            os.path.join(ROOT, "src", "Value", "network.cpp"), cls.out, "-o", cls.check)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def check_values(self, samples, values):
        """Runs the compiled check on the samples' features with the expected values."""
        path = self.write("values.txt", "\n".join(pair_lines(samples, values)) + "\n")
        return run(self.check, path, check=False)

    def data_of(self, name, text, *options, check=True):
        """The data tool's samples of a record file with `text`, and its messages."""
        out = os.path.join(self.dir, name + ".bin")
        p = run(DATA_TOOL, *options, "--out", out, self.write(name + ".txt", text), check=check)
        return (tn.Samples([out]) if p.returncode == 0 else None), p.stderr

    # ---- the data tool ----------------------------------------------------------------------

    def test_samples_are_the_records_searched_moves(self):
        s = self.samples
        self.assertEqual([name for _, _, name in s.files], [os.path.realpath(r) for r in RECORDS])
        faced_five = 0
        for k, path in enumerate(RECORDS):
            with self.subTest(os.path.basename(path)):
                size, rule = header_of(path)
                rows = np.flatnonzero(s.file == k)
                # Every searched position on its own board, as --positions evaluates it: its base
                # decides whether it is a sample, and the samples' features and bases must be the
                # same, although the tool evaluated the earlier positions of their game (which can
                # move the pattern cache to a deeper board) on the board it goes on with.
                searched = searched_positions(path)
                alone_path = os.path.join(self.dir, f"alone{k}.bin")
                run(DATA_TOOL, "--positions", "--out", alone_path,
                    self.write("alone.txt", listing([(size, m) for *_, m in searched], rule)))
                alone = tn.Samples([alone_path])
                kept = np.flatnonzero(np.abs(alone.base) < 15000)
                got = [(int(s.game[i]), int(s.stones[i]), int(s.score[i]), float(s.result[i]))
                       for i in rows]
                self.assertEqual(got, [searched[j][:4] for j in kept])
                self.assertEqual(s.base[rows].tolist(), alone.base[kept].tolist())
                for i, j in zip(rows, kept):
                    self.assertEqual(self.features_of(s, i), self.features_of(alone, j))
                    f = s.pairs_of(i)[0]
                    faced_five += bool((f[f < tn.CLASS_FEATURES] % tn.CLASSES >= 79).any())
                self.assertTrue((s.rule[rows] == rule).all())
                for i in rows:
                    f, c = s.pairs_of(i)
                    empty = size * size - s.stones[i]
                    cells = f < tn.CLASS_FEATURES
                    self.assertEqual(int(c[cells].sum()), empty, "a class feature an empty cell")
                    self.assertLessEqual(int(c[~cells].sum()), 4 * empty, "a feature a line")
                    lines = f[~cells] - tn.CLASS_FEATURES
                    self.assertTrue(tn.LINE_COUNTED[lines].all(), "a background line")
                    self.assertTrue((np.diff(f) > 0).all() and (c > 0).all())
                    self.assertTrue((f < tn.FEATURES).all())
        self.assertIn(f"{len(s)} samples", self.data_log)
        self.assertGreater(np.mean(s.feature >= tn.CLASS_FEATURES), 0.3, "few line features")
        # Positions where the last mover has a five point are evaluated after the forced block,
        # on a deeper board: the comparison above covers them.
        self.assertGreater(faced_five, 10)
        # The base is the mover's view, like the score; the committed games decide no base.
        self.assertGreater(np.corrcoef(s.base, s.score)[0, 1], 0.3)
        self.assertIn("0 decided by the static evaluation", self.data_log)

    def test_base_is_the_plus_evaluation(self):
        # Under free-style, where the evaluation is ordinary (no five point, four-three or open
        # four decides it), base is minus the last mover's value, truncated:
        #   sum of the last mover's cell values - the side to move's - tempo + weight * shape
        # computed here from the features' classes and the board. A value that is a whole number
        # in tenths may come out of the evaluator's floating-point sums one lower in size.
        own, opp, tempo, shape = plus_values()
        s, checked, whole = self.samples, 0, 0
        for i in np.flatnonzero(s.rule == 0):
            f, c = s.pairs_of(i)
            cells = f < tn.CLASS_FEATURES
            f, c = f[cells], c[cells]
            diff = int((own[f % tn.CLASSES] * c).sum() - (opp[f // tn.CLASSES] * c).sum())
            if abs(diff) >= 327680 - 10:
                continue
            path = s.files[s.file[i]][2]
            size = header_of(path)[0]
            moves = tn.record_moves(path, int(s.game[i]), int(s.stones[i]))
            v = diff - tempo + shape * free_style_shape_score(size, moves)
            expected = -(abs(v) // 10) if v >= 0 else abs(v) // 10
            checked += 1
            if v % 10 == 0 and abs(int(s.base[i]) - expected) == 1:
                whole += 1
                continue
            self.assertEqual(int(s.base[i]), expected, (path, int(s.game[i]), int(s.stones[i])))
        self.assertGreater(checked, 800)
        self.assertLess(whole, checked / 10)

    def test_left_out_positions_and_a_record_being_written(self):
        header = "# quillmoor self-play: size 9 rule 0 nodes 1 seed 1\n"
        # Black makes an open three on row 1, then an open four, then five; White only answers
        # the four. Black to move with its open three (it makes an open four), White facing the
        # open four, Black to move with its four: their bases are decided, whatever the scores.
        game = "0 B 0 1,1,5,3 7,7,-5,3 2,1,6,3 7,5,-6,3 3,1,8,3 7,3,-7,3 4,1,9,3 0,1,-9,3 5,1,9,3\n"
        # Black's four on row 1 has one five point, (5, 1), that neither side takes until the
        # end: White facing it is evaluated after the block there, on a board the game never
        # reaches, and the positions after it must still be this game's.
        ignored = "1 B 0 1,1,1,3 0,1,-2,3 2,1,3,3 8,8,-4,3 3,1,5,3 8,6,-6,3 4,1,7,3 8,4,-8,3 " \
                  "6,6,9,3 8,2,-10,3 5,1,11,3\n"
        s, log = self.data_of("decided", header + game + ignored)
        self.assertIn("5 decided by the static evaluation (|base| >= 15000)", log)
        for k, line in enumerate((game, ignored)):
            with self.subTest(game=k):
                moves = [tuple(map(int, m.split(",")[:2])) for m in line.split()[3:]]
                alone, _ = self.data_of("alone", listing(
                    [(9, moves[:n]) for n in range(len(moves))], 0), "--positions")
                kept = np.flatnonzero(np.abs(alone.base) < 15000)
                rows = np.flatnonzero(s.game == k)
                self.assertEqual(s.stones[rows].tolist(), kept.tolist())
                self.assertEqual(s.base[rows].tolist(), alone.base[kept].tolist())
                for i, j in zip(rows, kept):
                    self.assertEqual(self.features_of(s, i), self.features_of(alone, j))
                decided = alone.base[6:].tolist() if k == 0 else alone.base[[7, 8, 9, 10]].tolist()
                self.assertEqual(decided, [15000, -15000, 15000] if k == 0 else
                                 [s.base[rows][-2], 15000, s.base[rows][-1], 15000])
        self.assertEqual(s.stones.tolist(), [0, 1, 2, 3, 4, 5] + list(range(8)) + [9])

        # A self-play run appends a line at a time: a last line without its newline is one being
        # written, skipped with a word, wherever it was cut.
        second = "1 W 0 4,4,3,3 5,5,-4,3 6,6,2,3 3,3,-1,3\n"
        whole, _ = self.data_of("written", header + game + second)
        self.assertEqual(whole.game.tolist(), [0] * 6 + [1] * 4)
        first = s.base[s.game == 0].tolist()
        for cut in (len(second) - 1, len(second) - 3, 5, 1):
            with self.subTest(cut=cut):
                part, log = self.data_of("cut", header + game + second[:cut])
                self.assertIn("cut.txt:3: the last line has no newline", log)
                self.assertIn("1 cut short", log)
                self.assertEqual(part.game.tolist(), [0] * 6)
                self.assertEqual(part.base.tolist(), first)
        # A cut-off line that is not the last one is still an error.
        _, log = self.data_of("inner", header + second[:12] + "\n" + game, check=False)
        self.assertIn("not a move", log)

    def test_data_tool_repeats_itself(self):
        out = os.path.join(self.dir, "again.bin")
        texts = []
        for _ in range(2):
            run(DATA_TOOL, "--out", out, *RECORDS)
            with open(out, "rb") as f:
                texts.append(f.read())
        self.assertEqual(texts[0], texts[1])
        with open(self.samples_path, "rb") as f:
            self.assertEqual(f.read(8), b"QMNETv3\n")

    def test_hindsight_where_the_games_were_lost(self):
        # In won games, the position of the winner's first decided score with that score, and the
        # winner's positions before it, a winner's move apart going back from it, each a VCT win
        # of the side to move that the engine finds too.
        record, rule = RECORDS[0], header_of(RECORDS[0])[1]
        out = os.path.join(self.dir, "hindsight.bin")
        log = run(DATA_TOOL, "--hindsight", "200000", "--out", out, record).stderr
        h = tn.Samples([out])
        self.assertIn(f"positions before them tried, {len(h)} samples", log)
        self.assertTrue((h.result == 1).all() and (np.abs(h.base) < 15000).all())
        games = {}
        with open(record) as f:
            for line in f:
                rec = None if line.startswith("#") else selfplay.parse_record(line)
                if rec is not None:
                    games[rec[0]] = rec
        listed, before = [], []
        for i in range(len(h)):
            index, result, opening_len, moves = games[int(h.game[i])]
            self.assertNotEqual(result, "D")
            parity = 0 if result == "B" else 1
            seen = next(k for k in range(opening_len, len(moves))
                        if k % 2 == parity and moves[k][2] is not None and moves[k][2] >= 15000)
            stones = int(h.stones[i])
            self.assertTrue(stones <= seen and (seen - stones) % 2 == 0, f"sample {i}")
            self.assertEqual(int(h.score[i]), moves[seen][2] if stones == seen else 20000)
            listed.append((15, [(x, y) for x, y, _, _ in moves[:stones]]))
            if stones < seen:
                before.append(i)
        self.assertGreater(len(before), 5)
        self.assertGreater(len(h) - len(before), 5)
        # Going back a move at a time from the first decided score.
        for g in set(h.game.tolist()):
            got = sorted((int(s) for s in h.stones[h.game == g]), reverse=True)
            self.assertEqual(got, [got[0] - 2 * k for k in range(len(got))])
        near = os.path.join(self.dir, "hindsight-positions.bin")
        run(DATA_TOOL, "--positions", "--out", near, self.write("hp.txt", listing(listed, rule)))
        p = tn.Samples([near])
        for i in range(len(h)):
            self.assertEqual(self.features_of(p, i), self.features_of(h, i))
        # The plus engine, given one of the positions before, announces its VCT (its share is a
        # twentieth of the nodes).
        engine = os.path.join(os.path.dirname(DATA_TOOL), "pbrain-quillmoor-plus")
        for i in before[::max(1, len(before) // 3)]:
            self.assertIn("VCT in", self.engine_output(engine, listed[i][1]), f"sample {i}")
        # --hindsight-moves 1 goes back one move at most; shards split the games.
        one_path = os.path.join(self.dir, "hindsight-one.bin")
        run(DATA_TOOL, "--hindsight", "200000", "--hindsight-moves", "1", "--out", one_path,
            record)
        one = tn.Samples([one_path])
        top = {g: int(h.stones[h.game == g].max()) for g in set(h.game.tolist())}
        self.assertEqual(sorted(zip(one.game.tolist(), one.stones.tolist())),
                         sorted((g, s) for g, s in zip(h.game.tolist(), h.stones.tolist())
                                if s >= top[g] - 2))
        parts = []
        for k in range(2):
            path = os.path.join(self.dir, f"hindsight{k}.bin")
            run(DATA_TOOL, "--hindsight", "200000", "--shard", f"{k}/2", "--out", path, record)
            part = tn.Samples([path])
            self.assertTrue((part.game % 2 == k).all())
            parts += list(zip(part.game.tolist(), part.stones.tolist()))
        self.assertEqual(sorted(parts), sorted(zip(h.game.tolist(), h.stones.tolist())))
        p = run(DATA_TOOL, "--hindsight", "1000", "--children", "1", "--out", out, record,
                check=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("combines with neither", p.stderr)

    def engine_output(self, engine, moves):
        """What the plus engine says about the position after `moves` (Black's first), searching
        it with 4,000,000 nodes as the side to move."""
        mover = len(moves) % 2
        lines = ["START 15", "INFO max_node 4000000", "INFO plus 1", "BOARD"]
        lines += [f"{x},{y},{1 if k % 2 == mover else 2}" for k, (x, y) in enumerate(moves)]
        lines.append("DONE")
        proc = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            proc.stdin.write("\n".join(lines) + "\n")
            proc.stdin.flush()
            said = []
            for line in proc.stdout:  # up to the move (END now would stop the search)
                said.append(line)
                if re.fullmatch(r"\d+,\d+\s*", line):
                    break
            proc.stdin.write("END\n")
            proc.stdin.flush()
        finally:
            proc.stdin.close()
            proc.wait(timeout=60)
            proc.stdout.close()
        return "".join(said)

    def test_children_beside_the_games(self):
        # Children of the free-style games: each one or two plies from a searched position of its
        # game, never along the game's own move, labelled by a search (some decided), the same on
        # every run, and the same split into shards.
        record = RECORDS[0]
        size, rule = header_of(record)
        out = os.path.join(self.dir, "children.bin")
        options = ["--children", "2", "--label-nodes", "3000", "--seed", "3"]
        log = run(DATA_TOOL, *options, "--out", out, record).stderr
        c = tn.Samples([out])
        self.assertIn(f"children: {len(c)} samples", log)
        self.assertGreater(len(c), 500)
        self.assertTrue((np.abs(c.score) >= 15000).any(), "some children are decided")
        self.assertTrue((np.abs(c.base) < 15000).all())

        # The children of a few games against every position one stone from their positions: a
        # child at t stones is one stone from the game's position at t - 1, never along the
        # game's own move, or else two plies from its position at t - 2.
        searched = {(p[0], p[1]): p[4] for p in searched_positions(record) if p[0] < 4}
        listed, keys = [], []
        for (game, stones), moves in searched.items():
            taken = set(moves)
            played = tn.record_moves(record, game, stones + 1)[-1]
            for x in range(size):
                for y in range(size):
                    if (x, y) not in taken:
                        listed.append((size, moves + [(x, y)]))
                        keys.append((game, stones + 1, (x, y) == played))
        near_path = os.path.join(self.dir, "near.bin")
        run(DATA_TOOL, "--positions", "--out", near_path,
            self.write("near.txt", listing(listed, rule)))
        near = tn.Samples([near_path])
        by_features = {}
        for k, key in enumerate(keys):
            by_features.setdefault((key[:2], tuple(self.features_of(near, k))), []).append(key[2])
        plies = []
        for i in np.flatnonzero(c.game < 4):
            at = (int(c.game[i]), int(c.stones[i]))
            found = by_features.get((at, tuple(self.features_of(c, i))))
            if found is not None:
                self.assertIn(False, found, f"child {i} is the game's own next position")
                plies.append(1)
            else:
                self.assertIn((at[0], at[1] - 2), searched, f"child {i} is no game's neighbour")
                plies.append(2)
        self.assertEqual(sorted(set(plies)), [1, 2])
        # --max-plies 1: every child is one stone from its game's position.
        single_path = os.path.join(self.dir, "single.bin")
        run(DATA_TOOL, *options, "--max-plies", "1", "--out", single_path, record)
        single = tn.Samples([single_path])
        rows = np.flatnonzero(single.game < 4)
        self.assertTrue(len(rows))
        for i in rows:
            found = by_features.get(((int(single.game[i]), int(single.stones[i])),
                                     tuple(self.features_of(single, i))))
            self.assertIsNotNone(found, f"child {i} is not one stone from its game")
            self.assertIn(False, found, f"child {i} is the game's own next position")

        again = os.path.join(self.dir, "children-again.bin")
        run(DATA_TOOL, *options, "--out", again, record)
        with open(out, "rb") as f, open(again, "rb") as g:
            self.assertEqual(f.read().split(b"QMNETv3", 1)[1].split(b"\n", 1)[0],
                             g.read().split(b"QMNETv3", 1)[1].split(b"\n", 1)[0])
        def rows_of(samples):
            return sorted((int(samples.game[i]), int(samples.stones[i]), int(samples.score[i]),
                           int(samples.base[i]), tuple(self.features_of(samples, i)))
                          for i in range(len(samples)))
        self.assertEqual(rows_of(tn.Samples([again])), rows_of(c))
        shards = []
        for k in range(2):
            path = os.path.join(self.dir, f"shard{k}.bin")
            run(DATA_TOOL, *options, "--shard", f"{k}/2", "--out", path, record)
            part = tn.Samples([path])
            self.assertTrue((part.game % 2 == k).all())
            shards += rows_of(part)
        self.assertEqual(sorted(shards), rows_of(c))

        # --label-network: the same children, searched with the network (the engine's own play),
        # so labels of their own. A child shallower than depth 2 under one search may not be
        # under the other: the children agree but for a few.
        labelled = os.path.join(self.dir, "children-network.bin")
        run(DATA_TOOL, *options, "--label-network", "--out", labelled, record)
        def labels_of(samples):
            return {(int(samples.game[i]), int(samples.stones[i]), int(samples.base[i]),
                     tuple(self.features_of(samples, i))): int(samples.score[i])
                    for i in range(len(samples))}
        plain, network = labels_of(c), labels_of(tn.Samples([labelled]))
        shared = plain.keys() & network.keys()
        self.assertGreater(len(shared), 0.9 * max(len(plain), len(network)))
        changed = sum(plain[k] != network[k] for k in shared)
        self.assertGreater(changed, len(shared) // 2, "the network changes most labels")

        # The trainer's --max-score leaves the decided ones out of both sides of the split.
        log = run(sys.executable, TRAINER, out, "--epochs", "1", "--threads", "1",
                  "--max-score", "15000").stdout
        kept = int((np.abs(c.score) < 15000).sum())
        m = re.search(r"(\d+) training, (\d+) held out", log)
        self.assertEqual(int(m.group(1)) + int(m.group(2)), kept)

    def replay_listing(self, rows, rule=None):
        """A --positions listing of the samples `rows`, from their records."""
        lines = []
        for i in rows:
            path = self.samples.files[self.samples.file[i]][2]
            size, own_rule = header_of(path)
            moves = tn.record_moves(path, int(self.samples.game[i]), int(self.samples.stones[i]))
            lines.append(" ".join([str(own_rule if rule is None else rule), str(size)] +
                                  [f"{x},{y}" for x, y in moves]))
        return self.write("positions.txt", "\n".join(lines) + "\n")

    def features_of(self, samples, i):
        f, c = samples.pairs_of(i)
        return list(zip(f.tolist(), c.tolist()))

    def test_positions_mode_and_the_rule_override(self):
        s = self.samples
        rows = np.arange(0, len(s), 37)
        listed = os.path.join(self.dir, "listed.bin")
        run(DATA_TOOL, "--positions", "--out", listed, self.replay_listing(rows))
        p = tn.Samples([listed])
        self.assertEqual(len(p), len(rows))
        for k, i in enumerate(rows):
            self.assertEqual(self.features_of(p, k), self.features_of(s, i))
            self.assertEqual((int(p.stones[k]), int(p.rule[k])), (int(s.stones[i]), int(s.rule[i])))

        # The free-style games read as renju: the same samples, and where Black's fouls or the
        # overlines count, other classes; the listing under --rule 4 agrees.
        free = np.flatnonzero(s.file == 0)
        renju_path = os.path.join(self.dir, "as-renju.bin")
        run(DATA_TOOL, "--rule", "4", "--out", renju_path, RECORDS[0])
        r = tn.Samples([renju_path])
        self.assertEqual(r.stones.tolist(), s.stones[free].tolist())
        self.assertTrue((r.rule == 4).all())
        differ = [k for k, i in enumerate(free) if self.features_of(r, k) != self.features_of(s, i)]
        self.assertTrue(differ, "renju must change some free-style position's classes")
        relisted = os.path.join(self.dir, "relisted.bin")
        run(DATA_TOOL, "--positions", "--rule", "4", "--out", relisted,
            self.replay_listing(free[differ[:20]], rule=0))
        q = tn.Samples([relisted])
        for k, i in enumerate(differ[:20]):
            self.assertEqual(self.features_of(q, k), self.features_of(r, i))

    def test_data_tool_refuses_bad_input(self):
        header = "# quillmoor self-play: size 9 rule 0 nodes 1 seed 1\n"
        cases = [  # (name, text, positions mode, words of the message)
            ("no header", "0 B 1 4,4 5,5,10,3\n", False, "before the header"),
            ("a rule it does not know", header.replace("rule 0", "rule 2"), False, "rule 0, 1"),
            ("no size", "# quillmoor self-play: rule 0\n", False, "no size and rule"),
            ("a bad move", header + "0 B 1 4,4 5;5,10,3\n", False, "not a move"),
            ("a bad result", header + "0 X 1 4,4\n", False, "not a record"),
            ("a position off the board", "0 9 4,4 9,0\n", True, "not a move on an empty cell"),
            ("a position on a stone", "4 9 4,4 4,4\n", True, "not a move on an empty cell"),
            ("an unknown rule", "3 9 4,4\n", True, "rule 0, 1 or 4"),
        ]
        for name, text, positions, message in cases:
            with self.subTest(name):
                path = self.write("bad.txt", text)
                p = run(DATA_TOOL, *(["--positions"] if positions else []), "--out",
                        os.path.join(self.dir, "bad.bin"), path, check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)

        # A game that cannot be replayed is left out whole; the others stay.
        path = self.write("clash.txt", header + "0 B 1 4,4 4,4,10,3 5,5,12,3\n"
                          "1 W 1 4,4 5,5,10,3 6,6,-8,2 1,1,5,1\n0 skip unbalanced: 400\n")
        out = os.path.join(self.dir, "clash.bin")
        p = run(DATA_TOOL, "--out", out, path)
        self.assertIn("game 0 places a stone", p.stderr)
        s = tn.Samples([out])
        self.assertEqual(s.game.tolist(), [1, 1])
        self.assertEqual(s.result.tolist(), [1.0, 0.0])  # White won: White's move, then Black's
        self.assertEqual(s.score.tolist(), [10, -8])

    # ---- the trainer and the exported source ------------------------------------------------

    def test_held_out_games_are_whole_games(self):
        s, held = self.samples, self.samples.held_out()
        games = {}
        for key, h in zip(zip(s.file.tolist(), s.game.tolist()), held.tolist()):
            games.setdefault(key, set()).add(h)
        self.assertTrue(all(len(v) == 1 for v in games.values()), "a game on both sides")
        share = sum(v == {True} for v in games.values()) / len(games)
        self.assertTrue(0.03 < share < 0.25, share)
        self.assertEqual(self.summary["held_out_samples"], int(held.sum()))

    def test_exported_source_is_well_formed(self):
        q = self.weights
        shapes = {"w0": (tn.FEATURES, 32), "b0": (32,), "w1": (32, 64), "b1": (32,),
                  "w2": (32,), "b2": ()}
        ranges = {"w0": tn.ROW_LIMIT + 1, "b0": 2 ** 15, "w1": 2 ** 7, "b1": 2 ** 31,
                  "w2": 2 ** 15, "b2": 2 ** 31}
        self.assertLessEqual(int(np.abs(q["w0"]).max()), tn.ROW_LIMIT)
        for name, shape in shapes.items():
            self.assertEqual(q[name].shape, shape, name)
            self.assertTrue(-ranges[name] <= q[name].min() and q[name].max() < ranges[name], name)
        self.assertGreater(len(np.unique(q["w0"])), 3, "an untrained first layer")
        # The background's rows stay zero: cells and lines where neither colour makes a two.
        counted = np.concatenate([tn.CLASS_COUNTED, tn.LINE_COUNTED])
        self.assertEqual(int((~tn.CLASS_COUNTED).sum()), 36)
        self.assertFalse(q["w0"][~counted].any(), "a background row")
        self.assertTrue(q["w0"][counted].any())
        header = "\n".join(self.header)
        self.assertTrue(self.header[0].startswith("Generated by tools/train_network.py"))
        self.assertIn('#include "Value/network.h"', self.text)
        for name in RECORDS:
            self.assertIn(os.path.basename(name), header)
        self.assertIn(f"{self.summary['training_samples']} training", header)
        self.assertIn("seed 5", header)
        self.assertIn(f"{self.summary['held_out_loss']:.5f}", header)
        # The commands, unwrapped, are the ones that were run.
        joined = " ".join(line.strip() for line in self.header)
        self.assertIn(" ".join(["tools/train_network.py"] + self.train_args +
                               ["--max-seconds", "60", "--out", self.out]), joined)
        self.assertIn(f"--out {self.samples_path} " + " ".join(RECORDS), joined)
        with open(self.plot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        if shutil.which("clang-format"):
            with open(self.out) as src:
                p = subprocess.run(["clang-format", "--dry-run", "--Werror", "--assume-filename",
                                    os.path.join(ROOT, "src", "Value", "network_weights.cpp")],
                                   stdin=src, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr[:2000])

    def test_compiled_weights_give_the_trainers_values(self):
        s = self.samples
        values = tn.quantised_values(self.weights, s.feature, s.count, s.npairs)
        self.assertGreater(len(np.unique(values)), 20, "too few distinct values to compare")
        p = self.check_values(s, values)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(f"{len(s)} positions, 0 differ", p.stdout)

        # Random bags of features, some with counts far beyond a board's, drive the accumulators
        # and the hidden layer into both ends of their clamps.
        rng = np.random.default_rng(11)
        npairs = rng.integers(0, 60, 300)
        feature = rng.integers(0, tn.FEATURES, int(npairs.sum()))
        count = rng.integers(1, 400, int(npairs.sum()))
        bag = tn.quantised_values(self.weights, feature, count, npairs)
        acc = tn.accumulators(self.weights, feature, count, npairs)
        self.assertTrue((acc < 0).any() and (acc > 64).any(), "the clamps are not reached")
        starts = np.concatenate(([0], np.cumsum(npairs)))
        lines = [" ".join([str(int(bag[k]))] + [f"{f}:{c}" for f, c in
                                                zip(feature[starts[k]:starts[k + 1]],
                                                    count[starts[k]:starts[k + 1]])])
                 for k in range(len(npairs))]
        path = self.write("bags.txt", "\n".join(lines) + "\n")
        p = run(self.check, path, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)

        # The check itself notices one value off by one.
        wrong = values.copy()
        wrong[len(wrong) // 2] += 1
        p = self.check_values(s, wrong)
        self.assertEqual(p.returncode, 1)
        self.assertIn(f"{len(s)} positions, 1 differ", p.stdout)

    def test_quantised_network_is_the_trained_one(self):
        sm = self.summary
        self.assertGreaterEqual(sm["epochs"], 2)
        history = sm["history"]
        self.assertEqual([h[0] for h in history], list(range(sm["epochs"] + 1)))
        self.assertLess(history[-1][1], history[0][1], "training did not lower the loss")
        # Training rounds as the engine does, so the exported network loses next to nothing.
        self.assertAlmostEqual(sm["held_out_loss_quantised"], sm["held_out_loss"], delta=0.01)
        self.assertIn(f"scale {sm['scale']:.1f}", self.train_log)

    def test_training_starts_from_base_alone(self):
        # The network's output starts at zero: epoch 0's losses are those of base alone,
        # computed here from the samples, and they differ from a network with no base (log 2).
        s, sm = self.samples, self.summary
        held = s.held_out()
        scale = sm["scale"]
        lam = sm["lambda"]
        target = lam * s.result + (1 - lam) * tn.sigmoid(s.score / scale)
        base_train = tn.cross_entropy(s.base[~held] / scale, target[~held])
        base_test = tn.cross_entropy(s.base[held] / scale, target[held])
        score_test = tn.cross_entropy(s.score[held] / scale, target[held])
        self.assertAlmostEqual(sm["history"][0][1], base_train, delta=1e-5)
        self.assertAlmostEqual(sm["history"][0][2], base_test, delta=1e-5)
        self.assertAlmostEqual(sm["held_out_loss_base"], base_test, places=9)
        self.assertAlmostEqual(sm["held_out_loss_search_score"], score_test, places=9)
        self.assertGreater(abs(base_train - np.log(2)), 0.02)
        self.assertIn(f"base alone {base_test:.5f}", self.train_log)
        self.assertIn(f"base alone {base_test:.5f}", "\n".join(self.header))
        for rule in (0, 1, 4):
            mine = held & (s.rule == rule)
            per_rule = sm[f"held_out_rule{rule}"]
            self.assertEqual(per_rule["samples"], int(mine.sum()))
            self.assertAlmostEqual(per_rule["base"],
                                   tn.cross_entropy(s.base[mine] / scale, target[mine]), places=9)

    def test_fixture_values_are_the_exported_networks(self):
        with open(self.fixture) as f:
            lines = [line.split() for line in f if line.strip()]
        rules = [int(w[0]) for w in lines]
        self.assertEqual(sorted(set(rules)), [0, 1, 4])
        self.assertTrue(all(rules.count(r) == 12 for r in (0, 1, 4)))
        for w in lines:
            size, moves = int(w[1]), [tuple(map(int, m.split(","))) for m in w[2:-1]]
            self.assertEqual(len(set(moves)), len(moves))
            self.assertTrue(all(0 <= x < size and 0 <= y < size for x, y in moves))
        self.assertEqual(len({tuple(w[:-1]) for w in lines}), len(lines), "a repeated position")
        # The data tool reads the fixture itself (the values after the moves are ignored), each
        # line under its own rule.
        listed = os.path.join(self.dir, "fixture.bin")
        run(DATA_TOOL, "--positions", "--out", listed, self.fixture)
        p = tn.Samples([listed])
        self.assertEqual(p.rule.tolist(), rules)
        values = tn.quantised_values(self.weights, p.feature, p.count, p.npairs)
        self.assertEqual(values.tolist(), [int(w[-1]) for w in lines])
        self.assertEqual(self.check_values(p, values).returncode, 0)

    def test_a_run_repeats_exactly(self):
        texts = []
        for name in ("first.cpp", "second.cpp"):
            out = os.path.join(self.dir, name)
            run(sys.executable, TRAINER, *self.train_args, "--epochs", "3", "--out", out)
            with open(out) as f:
                texts.append(f.read().replace(name, "OUT"))
        self.assertEqual(texts[0], texts[1])

    def test_repeat_counts_files_again_and_init_starts_from_weights(self):
        # --repeat N FILE trains as FILE listed N times over after the others.
        def weights(name, *args):
            out = os.path.join(self.dir, name)
            log = run(sys.executable, TRAINER, *args, "--epochs", "1", "--seed", "5",
                      "--threads", "2", "--batch", "256", "--out", out).stdout
            with open(out) as f:
                return re.sub(r"(?s)^(//[^\n]*\n)*", "", f.read()), log
        path = self.samples_path
        listed, log = weights("listed.cpp", path, path, path)
        self.assertEqual(listed, weights("repeated.cpp", path, "--repeat", "2", path)[0])
        # A game's samples in several files are one game.
        self.assertIn(f"{3 * len(self.samples)} samples of {self.summary['games']} games", log)
        self.assertIn(f"held out ({self.summary['held_out_games']} games)", log)
        keys = self.samples.game_keys()
        self.assertEqual(self.summary["held_out_games"],
                         len(set(keys[self.samples.held_out()].tolist())))
        # --init: the exported network starts as the given one's weights, exactly.
        out = os.path.join(self.dir, "init.cpp")
        run(sys.executable, TRAINER, path, "--init", self.out, "--epochs", "1", "--lr", "1e-12",
            "--out", out)
        got = tn.read_weights(out)
        for name, value in self.weights.items():
            np.testing.assert_array_equal(got[name], value, err_msg=name)
        p = run(sys.executable, TRAINER, path, "--repeat", "0", path, check=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("--repeat takes a count", p.stderr)

    def test_trainer_refuses_other_hidden_sizes_for_export(self):
        p = run(sys.executable, TRAINER, self.samples_path, "--hidden", "16", "--out",
                os.path.join(self.dir, "x.cpp"), check=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("32 hidden units", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.cpp")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
