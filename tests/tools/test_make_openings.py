#!/usr/bin/env python3
"""Tests of tools/make_openings.py: symmetric duplicates, the candidate rules, the books it writes
(read back by match.py) and the choice of the openings closest to even. A fake scorer stands in
for the engine, except in one short real search.

QUILLMOOR_ENGINE_PATH names the engine for that search (default build/pbrain-quillmoor)."""

import contextlib
import io
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import make_openings as mo  # noqa: E402
import match  # noqa: E402
from match import BLACK, RULE_FREE, RULE_RENJU, WHITE, Board  # noqa: E402

ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))


def chebyshev(cell):
    return max(abs(cell[0]), abs(cell[1]))


def fake_score(stones):
    """A score that depends on the position only, with ties, decided games and a failure."""
    h = 0
    for x, y in stones:
        h = (h * 31 + (x + 7) * 15 + (y + 7)) % 1000003
    if h % 17 == 0:
        return 20000 if h % 2 else -15000
    if h % 29 == 0:
        return None
    return h % 61 - 30


class SymmetryTest(unittest.TestCase):
    OPENING = [(1, -2), (3, 0), (-1, 2), (0, 3)]

    def test_every_image_has_one_key(self):
        key = mo.canonical(self.OPENING)
        for k, f in enumerate(mo.SYMMETRIES):
            with self.subTest(symmetry=k):
                self.assertEqual(mo.canonical([f(x, y) for x, y in self.OPENING]), key)
        # One side's stones in the other order: the same position.
        b1, w1, b2, w2 = self.OPENING
        self.assertEqual(mo.canonical([b2, w2, b1, w1]), key)
        # The eight images are all different positions, so none is skipped by chance.
        images = {tuple(f(x, y) for x, y in self.OPENING) for f in mo.SYMMETRIES}
        self.assertEqual(len(images), 8)

    def test_different_positions_differ(self):
        key = mo.canonical(self.OPENING)
        b1, w1, b2, w2 = self.OPENING
        self.assertNotEqual(mo.canonical([w1, b1, w2, b2]), key)  # colours swapped
        self.assertNotEqual(mo.canonical([b1, w1, b2, (0, 2)]), key)  # one stone moved
        self.assertNotEqual(mo.canonical([b1, w1, b2]), key)  # a stone fewer

    def test_candidates_are_distinct_under_symmetry(self):
        # Under renju the space is small (about a thousand positions), so 400 random draws
        # repeat positions often: each must come out once.
        for rule in (RULE_FREE, RULE_RENJU):
            with self.subTest(rule=rule):
                candidates = mo.generate(rule, 400, seed=5)
                self.assertEqual(len(candidates), 400)
                keys = [mo.canonical(c) for c in candidates]
                self.assertEqual(len(set(keys)), len(keys))

    def test_small_space_runs_out(self):
        # Asking for more positions than the rule has must stop, with each found once.
        candidates = mo.generate(RULE_RENJU, 5000, seed=1, max_draws=20000)
        self.assertLess(len(candidates), 5000)
        self.assertEqual(len({mo.canonical(c) for c in candidates}), len(candidates))


class CandidateTest(unittest.TestCase):
    def test_freestyle(self):
        candidates = mo.generate(RULE_FREE, 300, seed=2)
        for stones in candidates:
            self.assertIn(len(stones), (3, 4), stones)
            self.assertEqual(len(set(stones)), len(stones), stones)
            self.assertTrue(all(chebyshev(c) <= mo.RADIUS for c in stones), stones)
        self.assertEqual({len(s) for s in candidates}, {3, 4})
        # The whole square is used, out to its corners.
        cells = {c for s in candidates for c in s}
        self.assertEqual(cells, set(mo.cells_within(mo.RADIUS)))

    def test_renju(self):
        candidates = mo.generate(RULE_RENJU, 300, seed=3)
        for stones in candidates:
            self.assertIn(len(stones), (3, 4), stones)
            self.assertEqual(len(set(stones)), len(stones), stones)
            self.assertEqual(stones[0], (0, 0))
            self.assertEqual(chebyshev(stones[1]), 1, stones)
            self.assertLessEqual(chebyshev(stones[2]), 2, stones)
            if len(stones) == 4:
                self.assertLessEqual(chebyshev(stones[3]), 3, stones)
        self.assertEqual({len(s) for s in candidates}, {3, 4})
        self.assertEqual({chebyshev(s[2]) for s in candidates}, {1, 2})
        self.assertIn(3, {chebyshev(s[3]) for s in candidates if len(s) == 4})

    def test_same_seed_same_candidates(self):
        for rule in (RULE_FREE, RULE_RENJU):
            with self.subTest(rule=rule):
                self.assertEqual(mo.generate(rule, 50, 9), mo.generate(rule, 50, 9))
                self.assertNotEqual(mo.generate(rule, 50, 9), mo.generate(rule, 50, 10))


class BookTest(unittest.TestCase):
    def make(self, tmp, name, *args, scorer=fake_score):
        path = os.path.join(tmp, name)
        with contextlib.redirect_stderr(io.StringIO()):
            status = mo.main(list(args) + ["--out", path], scorer=scorer)
        with open(path) as f:
            return status, path, f.read()

    def test_books_parse_and_stay_on_the_board(self):
        with tempfile.TemporaryDirectory() as tmp:
            for rule, size in ((RULE_FREE, 7), (RULE_FREE, 20), (RULE_RENJU, 15)):
                with self.subTest(rule=rule, size=size):
                    status, path, text = self.make(
                        tmp, f"book{rule}-{size}.txt", "--rule", str(rule), "--size", str(size),
                        "--candidates", "120", "--keep", "40", "--nodes", "1234", "--seed", "7")
                    self.assertEqual(status, 0)
                    header = [line for line in text.splitlines() if line.startswith("#")]
                    self.assertIn("--nodes 1234 --seed 7", " ".join(header))
                    openings = match.parse_openings(path, size)
                    self.assertEqual(len(openings), 40)
                    centre = size // 2
                    for stones in openings:
                        board = Board(size, rule)
                        for i, (x, y) in enumerate(stones):
                            self.assertTrue(board.on_board(x, y))
                            # No five, no renju foul, no cell twice.
                            self.assertIsNone(board.play(x, y, BLACK if i % 2 == 0 else WHITE))
                        if rule == RULE_RENJU:
                            self.assertEqual(stones[0], (centre, centre))

    def test_shipped_books(self):
        for name, rule in (("freestyle15-wide.txt", RULE_FREE), ("renju15-wide.txt", RULE_RENJU)):
            with self.subTest(name):
                path = os.path.join(ROOT, "tools", "openings", name)
                openings = match.parse_openings(path, 15)
                self.assertEqual(len(openings), 100)
                keys = set()
                for stones in openings:
                    offsets = [(x - 7, y - 7) for x, y in stones]
                    keys.add(mo.canonical(offsets))
                    self.assertTrue(all(chebyshev(c) <= mo.RADIUS for c in offsets))
                    board = Board(15, rule)
                    for i, (x, y) in enumerate(stones):
                        self.assertIsNone(board.play(x, y, BLACK if i % 2 == 0 else WHITE))
                self.assertEqual(len(keys), 100)

    def test_keeps_the_closest_to_even(self):
        candidates = mo.generate(RULE_FREE, 200, seed=4)
        scores = [fake_score(c) for c in candidates]
        self.assertIn(None, scores)
        self.assertTrue(any(s is not None and abs(s) >= mo.DECIDED for s in scores))
        with tempfile.TemporaryDirectory() as tmp:
            _, path, text = self.make(tmp, "book.txt", "--candidates", "200", "--keep", "60",
                                      "--seed", "4")
            kept = [[(x - 7, y - 7) for x, y in s] for s in match.parse_openings(path, 15)]
        self.assertEqual(len(kept), 60)
        index = {tuple(c): i for i, c in enumerate(candidates)}
        order = [index[tuple(s)] for s in kept]
        kept_abs = [abs(scores[i]) for i in order]
        # Closest first, equal scores in drawing order.
        self.assertEqual(sorted(zip(kept_abs, order)), list(zip(kept_abs, order)))
        left = [abs(s) for i, s in enumerate(scores)
                if i not in order and s is not None and abs(s) < mo.DECIDED]
        self.assertLessEqual(max(kept_abs), min(left))
        header = " ".join(line[2:] for line in text.splitlines() if line.startswith("# "))
        self.assertIn(f"|score| {min(kept_abs)} to {max(kept_abs)}", header)

    def test_decided_and_unscored_are_never_kept(self):
        # More room than good candidates: the book is smaller rather than padded with them.
        candidates = mo.generate(RULE_FREE, 100, seed=6)
        scores = [fake_score(c) for c in candidates]
        usable = sum(1 for s in scores if s is not None and abs(s) < mo.DECIDED)
        kept = mo.closest_to_even(candidates, scores, 1000)
        self.assertEqual(len(kept), usable)
        self.assertLess(usable, 100)
        self.assertTrue(all(abs(s) < mo.DECIDED for _, s in kept))

    def test_parallel_scoring_gives_the_same_book(self):
        # The scorer finishes out of order; the book must not depend on it.
        def slow_score(stones):
            time.sleep((hash(tuple(stones)) % 5) / 1000)
            return fake_score(stones)

        with tempfile.TemporaryDirectory() as tmp:
            books = [self.make(tmp, f"book{jobs}.txt", "--rule", "4", "--candidates", "80",
                               "--keep", "30", "--seed", "3", "--jobs", str(jobs),
                               scorer=slow_score)[2]
                     for jobs in (1, 4)]
        self.assertEqual(books[0], books[1])


@unittest.skipUnless(os.access(ENGINE, os.X_OK), f"no engine at {ENGINE}")
class EngineScoreTest(unittest.TestCase):
    def test_scores_for_the_side_to_move(self):
        # Black has two stones side by side, White's lie far apart: White to move after three
        # stones scores below 0, Black to move after four above. Stones sent with the wrong side
        # as the engine's own get "ERROR Board error." or the opposite sign.
        black_pair = [(0, 0), (3, 3), (1, 0)]
        for rule in (RULE_FREE, RULE_RENJU):
            for stones, sign in ((black_pair, -1), (black_pair + [(-3, -3)], 1)):
                with self.subTest(rule=rule, stones=len(stones)):
                    first = mo.engine_score(ENGINE, 15, rule, 3000, stones, timeout_s=60)
                    self.assertIsInstance(first, int)
                    self.assertGreater(sign * first, 0)
                    self.assertLess(abs(first), mo.DECIDED)
                    # A fresh process for each score: the same search, the same score.
                    self.assertEqual(
                        mo.engine_score(ENGINE, 15, rule, 3000, stones, timeout_s=60), first)


if __name__ == "__main__":
    unittest.main()
