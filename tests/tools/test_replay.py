#!/usr/bin/env python3
"""Tests of tools/replay.py: the masking of real engine lines, the transcript file and the
comparison, and the replay of the recorded reference games with the engine under test.

QUILLMOOR_ENGINE_PATH names the engine (default build/pbrain-quillmoor, skipped when missing; when
the variable is set, as ctest sets it, a missing engine is a failure)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import replay  # noqa: E402
from match import BLACK, WHITE  # noqa: E402

REPLAY = os.path.join(ROOT, "tools", "replay.py")
REFERENCE = os.path.join(HERE, "replay_reference.txt")
ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))


class MaskTest(unittest.TestCase):
    # Lines as the engine writes them, and what is left of them once masked.
    CASES = [
        ("MESSAGE Expected time=3599900ms", "MESSAGE Expected time=*ms"),
        ("MESSAGE  1;(06,08)       7 ----------        2", "MESSAGE  1;(06,08)       7 ---------- *"),
        ("MESSAGE 12;(13,04)     -41 ----------    10234", "MESSAGE 12;(13,04)     -41 ---------- *"),
        # An abandoned first iteration keeps move -1; decided scores overflow the field width.
        ("MESSAGE  1;(-1,00)       0 ----------        0", "MESSAGE  1;(-1,00)       0 ---------- *"),
        ("MESSAGE  7;(10,11) -20000000 ---------- 123456789",
         "MESSAGE  7;(10,11) -20000000 ---------- *"),
        ("MESSAGE Nodes=30000, Time=255ms, speed=117647, depth=5-8, Evaluation=10",
         "MESSAGE Nodes=30000, Time=*ms, speed=*, depth=5-8, Evaluation=10"),
        ("MESSAGE Nodes=0, Time=0ms, speed=0, depth=1-0, Evaluation=-15000",
         "MESSAGE Nodes=0, Time=*ms, speed=*, depth=1-0, Evaluation=-15000"),
        # Nothing to mask in these.
        ("MESSAGE Here it is!", "MESSAGE Here it is!"),
        ("MESSAGE Er...", "MESSAGE Er..."),
        ("7,9", "7,9"),
        ("ERROR Board error.", "ERROR Board error."),
    ]

    def test_real_lines(self):
        for line, masked in self.CASES:
            with self.subTest(line):
                self.assertEqual(replay.mask(line), masked)

    def test_only_times_and_speeds_are_hidden(self):
        # Each pair differs in one field: the first pairs only in times, the rest in what the
        # search did, which must stay visible.
        pairs = [
            (True, "MESSAGE  3;(07,09)      11 ----------       18",
             "MESSAGE  3;(07,09)      11 ----------     1800"),
            (True, "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-2, Evaluation=3",
             "MESSAGE Nodes=9, Time=250ms, speed=36, depth=1-2, Evaluation=3"),
            (False, "MESSAGE  3;(07,09)      11 ----------       18",
             "MESSAGE  3;(07,10)      11 ----------       18"),
            (False, "MESSAGE  3;(07,09)      11 ----------       18",
             "MESSAGE  3;(07,09)      12 ----------       18"),
            (False, "MESSAGE  3;(07,09)      11 ----------       18",
             "MESSAGE  4;(07,09)      11 ----------       18"),
            (False, "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-2, Evaluation=3",
             "MESSAGE Nodes=8, Time=1ms, speed=9000, depth=1-2, Evaluation=3"),
            (False, "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-2, Evaluation=3",
             "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-3, Evaluation=3"),
            (False, "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-2, Evaluation=3",
             "MESSAGE Nodes=9, Time=1ms, speed=9000, depth=1-2, Evaluation=-3"),
        ]
        for same, a, b in pairs:
            with self.subTest(a=a, b=b):
                self.assertEqual(replay.mask(a) == replay.mask(b), same)


def fixture():
    """A three-request game after a two-stone opening."""
    setup = replay.GameSetup(4, 15, 500, 3, ((7, 7), (7, 6)), "renju15.txt#1")
    t = replay.Transcript(setup, end="move cap of 3 reached")
    t.requests = [
        replay.Request(3, BLACK, "BOARD 7,7,1 7,6,2",
                       ["MESSAGE Expected time=*ms", "MESSAGE  1;(06,08)       7 ---------- *",
                        "MESSAGE Nodes=500, Time=*ms, speed=*, depth=3-5, Evaluation=7", "6,8"]),
        replay.Request(4, WHITE, "BOARD 7,7,2 7,6,1 6,8,2",
                       ["MESSAGE Expected time=*ms", "MESSAGE  1;(05,09)     -12 ---------- *",
                        "MESSAGE Nodes=500, Time=*ms, speed=*, depth=3-6, Evaluation=-12",
                        "5,9"]),
        replay.Request(5, BLACK, "TURN 5,9", ["MESSAGE Here it is!", "8,8"]),
    ]
    return t


def copy(t):
    out = replay.Transcript(t.setup, end=t.end)
    out.requests = [replay.Request(r.number, r.colour, r.command, list(r.lines))
                    for r in t.requests]
    return out


class TranscriptTest(unittest.TestCase):
    def test_file_round_trip(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "t.txt")
            replay.write_transcripts(path, [fixture(), fixture()], "two games")
            back = replay.read_transcripts(path)
        self.assertEqual(len(back), 2)
        for t in back:
            self.assertEqual(t.setup, fixture().setup)
            self.assertEqual(t.requests, fixture().requests)
            self.assertEqual(t.end, fixture().end)
            self.assertIsNone(replay.first_difference(fixture(), t))

    def test_first_difference(self):
        def changed_line(t):
            t.requests[1].lines[2] = t.requests[1].lines[2].replace("Nodes=500", "Nodes=499")

        def extra_line(t):
            t.requests[2].lines.insert(1, "MESSAGE Er...")

        def cut_short(t):  # as in a truncated file
            del t.requests[2].lines[-1]

        def shorter_game(t):
            del t.requests[2]
            t.end = "White made five at move 4"

        def other_move(t):
            t.requests[0].lines[-1] = "6,9"

        # change, then what is reported: (move, colour, request, line of the fixture, line of
        # the changed game)
        cases = {
            "node count": (changed_line, (
                4, WHITE, "BOARD 7,7,2 7,6,1 6,8,2",
                "MESSAGE Nodes=500, Time=*ms, speed=*, depth=3-6, Evaluation=-12",
                "MESSAGE Nodes=499, Time=*ms, speed=*, depth=3-6, Evaluation=-12")),
            "extra line": (extra_line, (5, BLACK, "TURN 5,9", "8,8", "MESSAGE Er...")),
            "request cut short": (cut_short, (5, BLACK, "TURN 5,9", "8,8", "<nothing>")),
            "game ends sooner": (shorter_game, (5, BLACK, "TURN 5,9", "MESSAGE Here it is!",
                                                "<game over: White made five at move 4>")),
            "move": (other_move, (3, BLACK, "BOARD 7,7,1 7,6,2", "6,8", "6,9")),
        }
        for name, (change, expected) in cases.items():
            with self.subTest(name):
                b = copy(fixture())
                change(b)
                self.assertEqual(replay.first_difference(fixture(), b), expected)
                # Swapped, the lines swap sides.
                self.assertEqual(replay.first_difference(b, fixture())[3:],
                                 (expected[4], expected[3]))
        b = copy(fixture())
        b.end = "Black made five at move 5"
        self.assertEqual(replay.first_difference(fixture(), b),
                         (None, None, "end", fixture().end, b.end))

    def test_bad_files(self):
        cases = {
            "request before any game": "> 1 Black BEGIN\n",
            "unknown colour": "game rule=0 size=15 nodes=9 max_moves=9 opening=- label=x\n"
                              "> 1 Grey BEGIN\n",
            "opening off the board": "game rule=0 size=15 nodes=9 max_moves=9 opening=15,0 "
                                     "label=x\n",
            "missing field": "game rule=0 size=15 max_moves=9 opening=- label=x\n",
            "stray line": "game rule=0 size=15 nodes=9 max_moves=9 opening=- label=x\nhello\n",
        }
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "bad.txt")
            for name, text in cases.items():
                with self.subTest(name):
                    with open(path, "w") as f:
                        f.write("# comment\n" + text)
                    with self.assertRaisesRegex(ValueError, r"bad\.txt:\d+:"):
                        replay.read_transcripts(path)

    def test_standard_set(self):
        games = replay.default_games()
        self.assertGreaterEqual(len(games), 20)
        self.assertEqual({(g.rule, g.size) for g in games},
                         {(r, s) for r in (0, 1, 4) for s in (15, 20)})
        # The first three already cover every rule, both sizes, BEGIN and BOARD.
        first = games[:3]
        self.assertEqual({g.rule for g in first}, {0, 1, 4})
        self.assertEqual({g.size for g in first}, {15, 20})
        self.assertEqual({bool(g.opening) for g in first}, {False, True})
        # Each opening at most once per rule and size.
        keys = [(g.rule, g.size, g.label) for g in games]
        self.assertEqual(len(keys), len(set(keys)))


def run_replay(*args, timeout=600):
    return subprocess.run([sys.executable, REPLAY, *args], capture_output=True, text=True,
                          timeout=timeout)


class EngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(ENGINE, os.X_OK):
            if "QUILLMOOR_ENGINE_PATH" in os.environ:
                raise AssertionError(f"no engine at {ENGINE}")
            raise unittest.SkipTest(f"no engine at {ENGINE}")

    def test_reference_games_replay_identically(self):
        # The reference was recorded by an older build; a build that searches differently fails
        # here. Re-record it only with a commit that changes the bench signature.
        done = run_replay("--engine", ENGINE, "--check", REFERENCE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        games = len(replay.read_transcripts(REFERENCE))
        self.assertIn(f"{games} games, ", done.stdout)
        self.assertEqual(done.stdout.count(": identical, "), games, done.stdout)

    def test_a_changed_reference_is_caught(self):
        game = replay.read_transcripts(REFERENCE)[0]
        request = [r for r in game.requests if any("Nodes=" in line for line in r.lines)][-1]
        i = next(i for i, line in enumerate(request.lines) if "Nodes=" in line)
        request.lines[i] = request.lines[i].replace("Nodes=", "Nodes=1", 1)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "changed.txt")
            replay.write_transcripts(path, [game])
            done = run_replay("--engine", ENGINE, "--check", path)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(f"DIFFERS at move {request.number} ", done.stdout)
        self.assertIn(f"recorded: {request.lines[i]}", done.stdout)
        self.assertIn("1 differ", done.stdout)

    def test_two_builds(self):
        # The same build twice is identical; a "build" that searches twice the nodes is not, from
        # its first searched move on (move 1 of the first game is the centre, without a search).
        with tempfile.TemporaryDirectory() as tmp:
            shim = os.path.join(tmp, "double_nodes.py")
            with open(shim, "w") as f:
                f.write(DOUBLE_NODES_SHIM)
            common = ("--games", "2", "--nodes", "1000", "--max-moves", "6")
            same = run_replay("--engine-a", ENGINE, "--engine-b", ENGINE, *common)
            other = run_replay("--engine-a", ENGINE, "--engine-b",
                               f"{sys.executable} {shim} {ENGINE}", *common)
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        self.assertIn("2 games, 12 moves", same.stdout)
        self.assertEqual(other.returncode, 1, other.stdout + other.stderr)
        self.assertIn("game 1/2 (freestyle 15x15, empty, 1000 nodes): DIFFERS at move 2 ",
                      other.stdout)
        self.assertIn("2 differ", other.stdout)


# Passes everything through to the engine, with INFO max_node doubled.
DOUBLE_NODES_SHIM = """\
import subprocess, sys
engine = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, text=True)
for line in iter(sys.stdin.readline, ""):
    words = line.split()
    if len(words) == 3 and words[:2] == ["INFO", "max_node"]:
        line = f"INFO max_node {2 * int(words[2])}\\n"
    engine.stdin.write(line)
    engine.stdin.flush()
engine.stdin.close()
sys.exit(engine.wait())
"""


if __name__ == "__main__":
    unittest.main(verbosity=2)
