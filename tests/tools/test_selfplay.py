#!/usr/bin/env python3
"""Tests of tools/selfplay.py: the records it writes are legal games whose results the referee
agrees with, a stopped run goes on with only the missing games, the same seed gives the same
games, and a file made with other settings is refused. The engine plays at a small node limit.

QUILLMOOR_ENGINE_PATH names the engine (default build/pbrain-quillmoor; INFO plus 1 is sent)."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import selfplay  # noqa: E402
from rules import BLACK, RULE_FREE, RULE_RENJU, WHITE, Board  # noqa: E402

ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))


def run(*args):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        selfplay.main(["--engine", ENGINE, "--plus", "--nodes", "3000", "--jobs", "2", *args])
    return err.getvalue()


def games_of(path):
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f]
    return lines[0], {int(line.split()[0]): line for line in lines[1:]}


@unittest.skipUnless(os.access(ENGINE, os.X_OK), f"no engine at {ENGINE}")
class SelfPlayTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "games.txt")

    def tearDown(self):
        self.dir.cleanup()

    def check_games(self, path, rule, size):
        _, games = games_of(path)
        kept = 0
        for index, line in games.items():
            record = selfplay.parse_record(line)
            if record is None:
                self.assertIn("unbalanced", line)
                continue
            kept += 1
            _, result, opening_len, moves = record
            board = Board(size, rule)
            outcome = None
            for i, (x, y, score, depth) in enumerate(moves):
                self.assertIsNone(outcome, f"game {index}: a move after the end")
                self.assertEqual(score is None, i < opening_len, f"game {index} move {i}")
                if i >= opening_len:
                    self.assertGreaterEqual(depth, 0)
                    self.assertLessEqual(abs(score), 20000)
                outcome = board.play(x, y, BLACK if i % 2 == 0 else WHITE)
            self.assertIsNotNone(outcome, f"game {index} ends before its result")
            winner = {BLACK: "B", WHITE: "W", None: "D"}[outcome[0]]
            self.assertEqual(result, winner, f"game {index}")
            first = moves[opening_len][2]
            self.assertLessEqual(abs(first), 150, "an unbalanced opening was kept")
        return kept

    def test_records_are_legal_games_and_a_rerun_plays_only_what_is_missing(self):
        run("--games", "4", "--seed", "5", "--out", self.out)
        head, first = games_of(self.out)
        self.assertEqual(sorted(first), [0, 1, 2, 3])
        self.assertGreater(self.check_games(self.out, RULE_FREE, 15), 0)
        # A longer run of the same settings keeps those four lines and adds the others.
        said = run("--games", "7", "--seed", "5", "--out", self.out)
        self.assertIn("4 were already in", said)
        head2, second = games_of(self.out)
        self.assertEqual(head, head2)
        self.assertEqual(sorted(second), list(range(7)))
        for i in range(4):
            self.assertEqual(first[i], second[i])
        # The same seed in a fresh file gives the same games: the node limit makes them
        # deterministic.
        again = os.path.join(self.dir.name, "again.txt")
        run("--games", "7", "--seed", "5", "--out", again)
        self.assertEqual(games_of(again)[1], second)

    def test_renju_games_on_another_board(self):
        run("--games", "3", "--rule", "4", "--size", "13", "--out", self.out)
        self.check_games(self.out, RULE_RENJU, 13)

    def test_a_file_of_other_settings_is_refused(self):
        run("--games", "1", "--seed", "5", "--out", self.out)
        with self.assertRaises(SystemExit) as e:
            run("--games", "2", "--seed", "6", "--out", self.out)
        self.assertIn("other settings", str(e.exception))
        self.assertEqual(len(games_of(self.out)[1]), 1)

    def test_malformed_records_are_refused(self):
        for bad in ("3 X 3 7,7", "1 B 2 7,7 8", "1 B 2 7,7,3", "x skip"):
            with self.assertRaises(ValueError, msg=bad):
                selfplay.parse_record(bad)
        self.assertIsNone(selfplay.parse_record("4 skip unbalanced: first score 400"))
        self.assertEqual(selfplay.parse_record("2 D 1 7,7 8,8,-5,3"),
                         (2, "D", 1, [(7, 7, None, None), (8, 8, -5, 3)]))


if __name__ == "__main__":
    unittest.main()
