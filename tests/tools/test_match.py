#!/usr/bin/env python3
"""Tests of tools/match.py: its verdicts on faulting engines (driven by fake_engine.py), the
records it writes, and a short real match of the engine against itself. The referee's own rules
are tested in test_rules.py.

QUILLMOOR_ENGINE_PATH names the engine for the real match (default build/pbrain-quillmoor)."""

import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import match  # noqa: E402
from match import BLACK, WHITE, Board  # noqa: E402

FAKE = f"{sys.executable} {os.path.join(HERE, 'fake_engine.py')}"
MATCH = os.path.join(ROOT, "tools", "match.py")
ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))


def fake(mode="good", **options):
    extra = " ".join(f"--{k.replace('_', '-')} {v}" for k, v in options.items())
    return f"{FAKE} --mode {mode} {extra}"


def quick_config(engine1, engine2, **kw):
    base = dict(size=15, rule=match.RULE_FREE, turn_ms=300, tolerance_ms=200, hang_ms=800)
    base.update(kw)
    return match.Config(engine1, engine2, **base)


class FaultTest(unittest.TestCase):
    # mode and options of the faulting engine, the reason code and words of the verdict.
    CASES = [
        ("hang", {}, "time", "gave no move within 1300 ms"),
        ("slow", {"slow_ms": 700}, "time", "moved after"),
        ("offboard", {}, "illegal", "off the board"),
        ("occupied", {"at": 2}, "illegal", "occupied cell"),
        ("crash", {"at": 3}, "crash", "exited (status 3)"),
        ("garbage", {}, "illegal", "'this is not a move', not a move"),
    ]

    def test_faulting_engine_loses(self):
        for mode, options, reason, words in self.CASES:
            for engine1_black in (True, False):
                with self.subTest(mode=mode, faulting_colour="White" if engine1_black else "Black"):
                    cfg = quick_config(fake(seed=1), fake(mode, **options))
                    result = match.play_game(cfg, 0, engine1_black=engine1_black)
                    self.assertEqual(result.engine1_score(), 1.0, result.detail)
                    self.assertEqual(result.reason, reason)
                    self.assertIn(words, result.detail)
                    # The faulty move is not part of the record.
                    board = Board(15)
                    for x, y, colour, _ in result.moves:
                        self.assertIsNone(board.play(x, y, colour))

    def test_move_within_tolerance_is_accepted(self):
        cfg = quick_config(fake(seed=1), fake("slow", slow_ms=450, seed=2), size=7,
                           tolerance_ms=500)
        result = match.play_game(cfg, 0)
        self.assertIn(result.reason, ("five", "draw"), result.detail)
        self.assertGreaterEqual(result.longest_ms[2], 450)

    def test_match_time_runs_out(self):
        # 600 ms a move against 1500 ms for the game: the third move gets about 300 ms + 200 ms
        # (300 exactly when each of the first two took less than 600.5 ms).
        cfg = quick_config(fake(seed=1), fake("slow", slow_ms=600, slow_moves=5), turn_ms=1000, match_ms=1500)
        result = match.play_game(cfg, 0)
        self.assertEqual((result.winner, result.reason), (BLACK, "time"), result.detail)
        self.assertEqual(sum(1 for m in result.moves if m[2] == WHITE), 2)
        self.assertRegex(result.detail, r"limit (2\d\d|300) ms")

    def test_time_odds(self):
        # Both answer after 700 ms: within engine 1's own 1200 ms, past engine 2's 300 + 200 ms.
        # Each is told its own turn time.
        with tempfile.TemporaryDirectory() as tmp:
            logs = [os.path.join(tmp, f"engine{n}.log") for n in (1, 2)]
            for engine1_black in (True, False):
                with self.subTest(engine1_black=engine1_black):
                    cfg = quick_config(fake("slow", slow_ms=700, slow_moves=9, seed=1, log=logs[0]),
                                       fake("slow", slow_ms=700, slow_moves=9, seed=2, log=logs[1]),
                                       size=7, turn_ms1=1200)
                    result = match.play_game(cfg, 0, engine1_black=engine1_black)
                    self.assertEqual((result.engine1_score(), result.reason), (1.0, "time"),
                                     result.detail)
                    self.assertIn("limit 300 ms", result.detail)
                    if engine1_black:  # it moved first, slowly, and that stood
                        self.assertGreaterEqual(result.longest_ms[1], 700)
            with open(logs[0]) as f1, open(logs[1]) as f2:
                told = [[l.strip() for l in f if l.startswith("INFO timeout_turn")] for f in (f1, f2)]
        self.assertEqual(set(told[0]), {"INFO timeout_turn 1200"})
        self.assertEqual(set(told[1]), {"INFO timeout_turn 300"})

    def test_thread_counts(self):
        # Each engine is told its own thread count, and none when it has none.
        with tempfile.TemporaryDirectory() as tmp:
            logs = [os.path.join(tmp, f"engine{n}.log") for n in (1, 2)]
            cfg = quick_config(fake(seed=1, log=logs[0]), fake(seed=2, log=logs[1]), size=7,
                               threads1=2)
            match.play_game(cfg, 0)
            told = []
            for log in logs:
                with open(log) as f:
                    told.append({l.strip() for l in f if l.startswith("INFO thread_num")})
        self.assertEqual(told, [{"INFO thread_num 2"}, set()])

    def test_scripted_foul_and_five(self):
        black = "7,5 7,6 5,7 6,7 7,7"  # the last move makes two open threes
        white = "0,0 0,2 0,4 0,6"
        cfg = quick_config(fake("script", moves=f'"{black}"'), fake("script", moves=f'"{white}"'),
                           rule=match.RULE_RENJU)
        result = match.play_game(cfg, 0)
        self.assertEqual((result.winner, result.reason), (WHITE, "foul"))
        self.assertEqual(len(result.moves), 9)
        # Under freestyle the same move is fine, and Black's five two moves later wins.
        black5 = black + " 4,7 3,7"
        white5 = white + " 0,8 0,10"
        cfg = quick_config(fake("script", moves=f'"{black5}"'), fake("script", moves=f'"{white5}"'))
        result = match.play_game(cfg, 0)
        self.assertEqual((result.winner, result.reason, len(result.moves)), (BLACK, "five", 13))

    def test_opening_is_sent_and_recorded(self):
        opening = [(7, 7), (8, 7), (7, 9)]
        # White moves first after a 3-stone opening: it answers from a BOARD listing.
        white = "8,8 8,9 8,10 8,11 8,12"
        black = "0,0 0,2 0,4 0,6"
        cfg = quick_config(fake("script", moves=f'"{black}"'), fake("script", moves=f'"{white}"'))
        result = match.play_game(cfg, 0, opening, 0, engine1_black=True)
        self.assertEqual([m[:2] for m in result.moves[:3]], opening)
        self.assertEqual((result.winner, result.reason), (WHITE, "five"))
        self.assertEqual(result.opening_len, 3)


class Swap2Test(unittest.TestCase):
    def test_answer_grammar(self):
        cases = [
            ("SWAP", 3, "SWAP"), ("SWAP", 5, "SWAP"), ("SWAP", 0, None),
            ("7,7 8,8 9,9", 0, [(7, 7), (8, 8), (9, 9)]), ("7,7 8,8", 0, None),
            ("7,7", 3, [(7, 7)]), ("7,7 8,8", 3, [(7, 7), (8, 8)]), ("7,7 8,8 9,9", 3, None),
            ("7,7", 5, [(7, 7)]), ("7,7 8,8", 5, None), ("7, 7", 3, None), ("", 3, None),
            ("swap", 3, None), ("OK", 5, None), ("-1,3", 3, [(-1, 3)]),
        ]
        for line, given, expected in cases:
            with self.subTest(line=line, given=given):
                self.assertEqual(match.parse_swap2_answer(line, given), expected)

    # Every way through the opening, each followed by the game: the fake engines track the stones
    # from SWAP2BOARD, TURN, BEGIN and BOARD and play random free cells, so a request that does
    # not match what an engine answered before ends in an illegal move.
    PATHS = [
        # opener's answers, second player's answers, Black's engine, stones, how it went
        ("7,7 8,8 6,6", "SWAP", 2, 3, "second player swapped"),
        ("7,7 8,8 6,6", "5,5", 1, 4, "second player stayed White"),
        ("7,7 8,8 6,6;SWAP", "5,5 4,4", 1, 5, "opener took Black"),
        ("7,7 8,8 6,6;3,3", "5,5 4,4", 2, 6, "opener stayed White"),
    ]

    def test_each_path_then_the_game(self):
        for opener, second, black, stones, words in self.PATHS:
            for seed in (1, 2, 3):
                with self.subTest(opener=opener, second=second, seed=seed):
                    cfg = quick_config(fake(seed=seed, swap2=f'"{opener}"'),
                                       fake(seed=seed + 10, swap2=f'"{second}"'), size=9,
                                       swap2=True)
                    result = match.play_game(cfg, 0, engine1_black=True)
                    self.assertIn(result.reason, ("five", "draw"), result.detail)
                    self.assertIn(words, result.swap2)
                    self.assertEqual(result.engine1_black, black == 1)
                    self.assertEqual(result.opening_len, stones)
                    cells = [(7, 7), (8, 8), (6, 6), (5, 5), (4, 4), (3, 3)][:stones]
                    self.assertEqual([m[:2] for m in result.moves[:stones]], cells)
                    self.assertEqual([m[2] for m in result.moves[:stones]],
                                     [BLACK if i % 2 == 0 else WHITE for i in range(stones)])

    def test_bad_answers_lose(self):
        cases = [
            # opener's answers, second player's answers, the engine that loses, words
            ("7,7 8,8", "", 1, "answered SWAP2BOARD with 0 stones by '7,7 8,8'"),
            ("SWAP", "", 1, "answered SWAP2BOARD with 0 stones by 'SWAP'"),
            ("7,7 8,8 6,6", "8,8", 2, "the second player placed 8,8 on a stone"),
            ("7,7 8,8 6,6", "4,4 9,3", 2, "the second player placed 9,3 off the board"),
            ("7,7 8,8 6,6", "1,1 2,2 3,3", 2, "with 3 stones by '1,1 2,2 3,3'"),
            ("7,7 8,8 6,6;1,1 2,2", "4,4 5,5", 1, "with 5 stones by '1,1 2,2'"),
            ("7,7 8,8 6,6", "ERROR Swap2 error: no", 2, "'ERROR Swap2 error: no'"),
        ]
        for opener, second, loser, words in cases:
            for engine1_opens in (True, False):
                with self.subTest(opener=opener, second=second, engine1_opens=engine1_opens):
                    first, other = fake(seed=1, swap2=f'"{opener}"'), fake(seed=2, swap2=f'"{second}"')
                    engines = (first, other) if engine1_opens else (other, first)
                    cfg = quick_config(*engines, size=9, swap2=True)
                    result = match.play_game(cfg, 0, engine1_black=engine1_opens)
                    self.assertEqual(result.reason, "illegal", result.detail)
                    self.assertIn(words, result.detail)
                    loser_is_engine1 = (loser == 1) == engine1_opens
                    self.assertEqual(result.engine1_score(), 0.0 if loser_is_engine1 else 1.0)

    def test_renju_is_refused(self):
        done = subprocess.run([sys.executable, MATCH, "--engine1", FAKE, "--engine2", FAKE,
                               "--rule", "4", "--swap2"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not used under renju", done.stderr)


class StatisticsTest(unittest.TestCase):
    def test_elo(self):
        self.assertAlmostEqual(match.elo_estimate(5, 5, 4)[0], 0.0)
        elo, err = match.elo_estimate(3, 1, 0)
        self.assertAlmostEqual(elo, 190.85, places=2)
        self.assertAlmostEqual(match.elo_estimate(1, 3, 0)[0], -elo)
        self.assertLess(match.elo_estimate(30, 10, 0)[1], err)
        self.assertEqual(match.elo_estimate(4, 0, 0), (float("inf"), float("inf")))

    def test_pairs(self):
        def game(index, engine1_black, winner):
            return match.GameResult(index, index // 2, engine1_black, winner, "five", "")

        B, W, D = BLACK, WHITE, match.EMPTY
        # Engine 1's points per pair: 2, 1, 1, 0, 2, 2, and a lone game that makes no pair.
        games = [game(0, True, B), game(1, False, W), game(2, True, B), game(3, False, B),
                 game(4, True, W), game(5, False, W), game(6, True, W), game(7, False, B),
                 game(8, True, B), game(9, False, W), game(10, True, B), game(11, False, W),
                 game(12, True, B)]
        counts, elo, err = match.pair_estimate(games)
        self.assertEqual(counts, [3, 0, 2, 0, 1])
        # s = 8/12; per-pair variance 0.13889 over 6 pairs: s -/+ 0.2982.
        self.assertAlmostEqual(elo, 120.41, places=2)
        self.assertAlmostEqual(err, 334.56, places=2)
        self.assertEqual(match.pair_estimate([game(0, True, D), game(1, False, W)])[0],
                         [0, 1, 0, 0, 0])
        # Every opening won by the same colour both times: no evidence either way.
        counts, elo, err = match.pair_estimate(
            [game(i, i % 2 == 0, B if i % 4 < 2 else W) for i in range(6)])
        self.assertEqual(counts, [0, 0, 3, 0, 0])
        self.assertEqual((elo, err), (0.0, float("inf")))

    def test_sprt(self):
        # 60-40-0 plus half a win and half a loss, against H0 0 / H1 10: s = 60.5 / 101,
        # var = 0.240197, s1 = 0.514387.
        self.assertAlmostEqual(match.sprt_llr(60, 40, 0, 0, 10), 0.5555, places=3)
        self.assertLess(match.sprt_llr(50, 50, 0, 0, 10), 0)
        # One-sided results decide only after a run of games, not after the first one.
        low, high = match.sprt_bounds(0.05, 0.05)
        self.assertTrue(low < match.sprt_llr(0, 1, 0, 0, 10) < 0 < match.sprt_llr(3, 0, 0, 0, 10)
                        < high)
        self.assertGreater(match.sprt_llr(20, 0, 0, 0, 10), high)
        low, high = match.sprt_bounds(0.05, 0.1)
        self.assertAlmostEqual(low, -2.2513, places=3)
        self.assertAlmostEqual(high, 2.8904, places=3)


def read_summary(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]


def sgf_moves(text):
    return [(colour, ord(xy[0]) - 97, ord(xy[1]) - 97)
            for colour, xy in re.findall(r";([BW])\[([a-z]{2})\]", text)]


class CommandLineTest(unittest.TestCase):
    def run_match(self, *args, timeout=120):
        done = subprocess.run([sys.executable, MATCH, *args], capture_output=True, text=True,
                              timeout=timeout)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_records_and_progress(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = self.run_match("--engine1", fake(seed=3), "--engine2", fake("crash", at=3),
                                 "--games", "3", "--concurrency", "2", "--turn-ms", "300",
                                 "--sgf-dir", tmp, "--summary", os.path.join(tmp, "s.tsv"))
            self.assertEqual(len(re.findall(r"^Game \d/3: ", out, re.M)), 3, out)
            self.assertIn("W-L-D 3-0-0", out)
            rows = read_summary(os.path.join(tmp, "s.tsv"))
            self.assertEqual(sorted(int(r[0]) for r in rows), [1, 2, 3])
            for row in rows:
                with open(os.path.join(tmp, row[12])) as f:
                    sgf = f.read()
                self.assertTrue(sgf.startswith("(;FF[4]GM[4]SZ[15]"))
                black_lost = row[4] == "0-1"
                self.assertIn("RE[W+F]" if black_lost else "RE[B+F]", sgf)
                self.assertIn("exited (status 3)", sgf)
                self.assertEqual(len(sgf_moves(sgf)), int(row[7]))
                self.assertEqual(row[5], "W")

    def test_sprt_stops_the_match(self):
        out = self.run_match("--engine1", fake(seed=4), "--engine2", fake("offboard"),
                             "--games", "40", "--sprt", "0,10,0.05,0.05")
        games = len(re.findall(r"^Game ", out, re.M))
        self.assertLess(games, 40)
        self.assertIn("H1 accepted", out)

    def test_resume_plays_only_the_missing_games(self):
        with tempfile.TemporaryDirectory() as tmp:
            summary = os.path.join(tmp, "s.tsv")
            args = ["--engine1", fake(seed=7), "--engine2", fake(seed=8), "--size", "9",
                    "--summary", summary, "--sgf-dir", tmp]
            self.run_match(*args, "--games", "4")
            # As a runner killed after two games, in the middle of the third game's line.
            with open(summary) as f:
                lines = f.readlines()
            with open(summary, "w") as f:
                f.write("".join(lines[:3]) + lines[3][:10])
            out = self.run_match(*args, "--games", "6", "--resume")
            self.assertIn("Resumed 2 games", out)
            self.assertEqual(sorted(re.findall(r"^Game (\d)/6: ", out, re.M)), list("3456"))
            with open(summary) as f:
                self.assertTrue(f.read().startswith("".join(lines[:3])))
            self.assertEqual(sorted(int(r[0]) for r in read_summary(summary)), list(range(1, 7)))
            self.assertIn("6 games, W-L-D", out)

            # A summary of other settings is refused and left as it is.
            with open(summary) as f:
                before = f.read()
            path = os.path.join(tmp, "openings.txt")
            with open(path, "w") as f:
                f.write("0,0, 1,0\n")
            for extra, words in ((["--games", "5"], "is not one of this match's games"),
                                 (["--games", "6", "--name1", "a", "--name2", "b"],
                                  "was not played between a and b"),
                                 (["--games", "6", "--openings", path], "another opening")):
                with self.subTest(extra=extra):
                    done = subprocess.run([sys.executable, MATCH, *args, "--resume", *extra],
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn(words, done.stderr)
                    with open(summary) as f:
                        self.assertEqual(f.read(), before)

    def test_a_resumed_match_that_the_sprt_decided_plays_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            args = ["--engine1", fake(seed=4), "--engine2", fake("offboard"), "--games", "40",
                    "--sprt", "0,10,0.05,0.05", "--summary", os.path.join(tmp, "s.tsv")]
            first = len(re.findall(r"^Game ", self.run_match(*args), re.M))
            out = self.run_match(*args, "--resume")
            self.assertIn(f"Resumed {first} games", out)
            self.assertNotIn("Game ", out)
            self.assertIn("H1 accepted", out)

    def test_openings_are_played_with_both_colours(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "openings.txt")
            with open(path, "w") as f:
                f.write("# test openings\n0,0, 1,0, 0,2\n-1,-1, 1,1\n")
            summary = os.path.join(tmp, "s.tsv")
            self.run_match("--engine1", fake(seed=5), "--engine2", fake(seed=6), "--size", "9",
                           "--openings", path, "--sgf-dir", tmp, "--summary", summary)
            rows = {int(r[0]): r for r in read_summary(summary)}
            self.assertEqual(len(rows), 4)  # each opening twice by default
            first = {}
            for game, row in rows.items():
                self.assertEqual(row[1], str((game + 1) // 2))
                with open(os.path.join(tmp, row[12])) as f:
                    moves = sgf_moves(f.read())
                first.setdefault(row[1], []).append((moves[:3] if row[1] == "1" else moves[:2],
                                                     row[2]))
            self.assertEqual(first["1"][0][0], [("B", 4, 4), ("W", 5, 4), ("B", 4, 6)])
            for (stones_a, black_a), (stones_b, black_b) in first.values():
                self.assertEqual(stones_a, stones_b)
                self.assertNotEqual(black_a, black_b)

    def test_shipped_openings_parse(self):
        for name, size in (("freestyle15.txt", 15), ("freestyle20.txt", 20), ("renju15.txt", 15)):
            with self.subTest(name):
                openings = match.parse_openings(os.path.join(ROOT, "tools", "openings", name),
                                                size)
                self.assertTrue(8 <= len(openings) <= 16)
                rule = match.RULE_RENJU if name.startswith("renju") else match.RULE_FREE
                for stones in openings:
                    self.assertTrue(2 <= len(stones) <= 4)
                    board = Board(size, rule)
                    for i, (x, y) in enumerate(stones):
                        self.assertIsNone(board.play(x, y, BLACK if i % 2 == 0 else WHITE))


@unittest.skipUnless(os.access(ENGINE, os.X_OK), f"no engine at {ENGINE}")
class RealMatchTest(unittest.TestCase):
    def test_engine_against_itself(self):
        with tempfile.TemporaryDirectory() as tmp:
            summary = os.path.join(tmp, "s.tsv")
            done = subprocess.run(
                [sys.executable, MATCH, "--engine1", ENGINE, "--engine2", ENGINE, "--size", "15",
                 "--turn-ms", "200", "--games", "2", "--concurrency", "2",
                 "--openings", os.path.join(ROOT, "tools", "openings", "freestyle15.txt"),
                 "--sgf-dir", tmp, "--summary", summary],
                capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            rows = read_summary(summary)
            self.assertEqual(len(rows), 2, done.stdout)
            for row in rows:
                self.assertIn(row[6], ("five", "draw"), row[-1])
                self.assertLessEqual(max(int(row[8]), int(row[9])), 200 + 1000)
                self.assertGreater(min(int(row[10]), int(row[11])), 0)
                # Replaying the record must reach the same verdict on its last move.
                with open(os.path.join(tmp, row[12])) as f:
                    moves = sgf_moves(f.read())
                board = Board(15)
                outcomes = [board.play(x, y, BLACK if c == "B" else WHITE) for c, x, y in moves]
                self.assertTrue(all(o is None for o in outcomes[:-1]))
                winner = {"1-0": BLACK, "0-1": WHITE}.get(row[4])
                self.assertEqual(outcomes[-1][0], winner)
            self.assertNotEqual(rows[0][2], rows[1][2])
            self.assertIn("peak memory max", done.stdout)

    def test_swap2_openings(self):
        done = subprocess.run(
            [sys.executable, MATCH, "--engine1", ENGINE, "--engine2", ENGINE, "--size", "15",
             "--turn-ms", "300", "--games", "2", "--concurrency", "2", "--swap2"],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Timed games: either may fill the board instead of ending in a five.
        endings = re.search(r"^Endings: (.*)$", done.stdout, re.M)
        self.assertIsNotNone(endings, done.stdout)
        counts = dict(e.rsplit(" ", 1) for e in endings.group(1).split(", "))
        self.assertLessEqual(set(counts), {"five", "draw"}, done.stdout)
        self.assertEqual(sum(map(int, counts.values())), 2, done.stdout)
        self.assertEqual(done.stdout.count("(swap2: opener placed three, "), 2, done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
