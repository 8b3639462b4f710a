#!/usr/bin/python3
"""Tests of tools/board.py: the server's safety checks and engine recovery over HTTP, and the page
in a real headless Chromium (Debian's chromium, chromium-driver and python3-selenium, which load
under /usr/bin/python3 only).

QUILLMOOR_ENGINE_PATH names the engine (default build/pbrain-quillmoor);
QUILLMOOR_BOARD_SHOTS the folder for the screenshots (default build/board-screenshots).
Without Chromium the browser tests are skipped, except in CI (CI set), where they fail."""

import http.client
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import rules  # noqa: E402
from rules import BLACK, WHITE  # noqa: E402

BOARD = os.path.join(ROOT, "tools", "board.py")
FAKE = os.path.join(HERE, "fake_engine.py")
ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))
SHOTS = os.environ.get("QUILLMOOR_BOARD_SHOTS", os.path.join(ROOT, "build", "board-screenshots"))
HAVE_ENGINE = os.access(ENGINE, os.X_OK)

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
    SELENIUM = None
except ImportError as e:
    SELENIUM = f"python3-selenium is missing ({e})"


def fake(mode="good", **options):
    words = [sys.executable, FAKE, "--mode", mode]
    for k, v in options.items():
        flag = f"--{k.replace('_', '-')}"
        if v is not False:
            words += [flag] if v is True else [flag, str(v)]
    return shlex.join(words)


def pv(*iterations):
    """The fake engine's --pv: iterations of lines (EVAL, "x,y x,y ...")."""
    return json.dumps([[list(line) for line in lines] for lines in iterations])


def sgf(size, rule, moves):
    letters = "abcdefghijklmnopqrst"
    names = {0: "freestyle", 1: "exact five", 4: "renju"}
    return (f"(;FF[4]GM[4]SZ[{size}]RU[{names[rule]}]" +
            "".join(f";{'BW'[i % 2]}[{letters[x]}{letters[y]}]" for i, (x, y) in enumerate(moves))
            + ")")


def referee_fouls(size, moves):
    """Black's forbidden cells after the moves under renju, as the referee finds them."""
    board = rules.Board(size, rules.RULE_RENJU)
    for i, (x, y) in enumerate(moves):
        board.place(x, y, BLACK if i % 2 == 0 else WHITE)
    return {(x, y): rules.FOUL_NAMES[board.renju_foul(x, y)] for y in range(size)
            for x in range(size)
            if board.get(x, y) == rules.EMPTY and board.renju_foul(x, y) != rules.NO_FOUL}


# Renju, Black to move, with each kind of foul: a double three at 7,7 (h8), a double four at
# 10,10 (k5), an overline at 5,1 (f14). White's stones keep to the edges, in no line of five.
FOUL_FIXTURE = (
    [(5, 7), (6, 7), (7, 5), (7, 6), (7, 10), (8, 10), (9, 10), (10, 7), (10, 8), (10, 9), (2, 1),
     (3, 1), (4, 1), (6, 1), (7, 1)],
    [(0, 14), (2, 14), (4, 14), (6, 14), (8, 14), (10, 14), (12, 14), (14, 14), (14, 12),
     (14, 10), (14, 8), (14, 6), (14, 4), (0, 4), (0, 8)])
FOUL_MOVES = [cell for pair in zip(*FOUL_FIXTURE) for cell in pair]


def wait_for(condition, timeout=10.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def children(pid):
    """Child processes of a process, whichever of its threads started them."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class Server:
    """tools/board.py on a free port, with the given engine command."""

    def __init__(self, engine):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([sys.executable, BOARD, "--port", "0", "--engine", engine],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.proc.kill()
            self.log.seek(0)
            raise AssertionError(f"board.py printed {line!r}: {self.log.read()}")
        self.port = int(m.group(1))
        self.url = f"http://127.0.0.1:{self.port}/"

    def request(self, method, path, body=None, headers=None, raw=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Host": f"127.0.0.1:{self.port}"}
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in h.items():
                conn.putheader(k, v)
            if data is not None and "Content-Length" not in h:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            response = conn.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            conn.close()

    def api(self, path, body=None, expect=200):
        status, text = self.request("POST" if body is not None else "GET", path, body)
        if expect is not None and status != expect:
            raise AssertionError(f"{path} {body}: {status} {text}")
        return json.loads(text)

    def state(self):
        return self.api("/api/state")

    def wait_state(self, condition, timeout=10.0, what="the game state"):
        found = []

        def check():
            s = self.state()
            if condition(s):
                found.append(s)
                return True
            return False
        wait_for(check, timeout, what)
        return found[0]

    def events(self):
        return EventStream(self.port)

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("board.py did not stop on a signal") from None
        self.proc.stdout.close()
        self.log.close()
        return self.proc.returncode


class EventStream:
    """The server's event stream, read event by event."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        self.conn.request("GET", "/api/events", headers={"Host": f"127.0.0.1:{port}"})
        self.response = self.conn.getresponse()

    def next(self):
        kind, data = None, None
        while True:
            line = self.response.fp.readline().decode()
            if not line:
                raise AssertionError("the event stream ended")
            line = line.rstrip("\n")
            if line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
            elif not line and kind:
                return kind, data

    def until(self, kind, condition=lambda data: True):
        """Every event up to the first of `kind` that meets the condition, that one included."""
        seen = []
        while True:
            seen.append(self.next())
            if seen[-1][0] == kind and condition(seen[-1][1]):
                return seen

    def close(self):
        self.conn.close()


def verdict(state):
    """The referee's verdict on the record of a finished game, replayed from the start."""
    board = rules.Board(state["size"], state["rule"])
    outcome = None
    for i, (x, y) in enumerate(state["record"]):
        assert outcome is None, "moves after the end"
        outcome = board.play(x, y, BLACK if i % 2 == 0 else WHITE)
    return outcome


# ---------------------------------------------------------------------------------------------
# The server alone


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.tmp.cleanup()

    def start(self, engine):
        if self.server:
            self.server.stop()
        self.server = Server(engine)
        return self.server

    def test_host_header_is_checked(self):
        s = self.start(fake())
        for host, ok in ((f"127.0.0.1:{s.port}", True), (f"localhost:{s.port}", True),
                         ("evil.example", False), (f"evil.example:{s.port}", False),
                         (f"127.0.0.1:{s.port + 1}", False), ("127.0.0.1", False), ("", False)):
            for path in ("/", "/api/state", "/api/events"):
                with self.subTest(host=host, path=path):
                    if path == "/api/events" and ok:
                        continue  # a stream that does not end
                    status, text = s.request("GET", path, headers={"Host": host})
                    if ok:
                        self.assertEqual(status, 200, text)
                    else:
                        self.assertEqual(status, 403, text)
                        self.assertIn("not allowed", text)
        status, text = s.request("POST", "/api/play", {"x": 1, "y": 1},
                                 headers={"Host": "rebound.example:%d" % s.port})
        self.assertEqual(status, 403)
        self.assertEqual(s.state()["record"], [])

    def test_files_only_from_the_static_folder(self):
        s = self.start(fake())
        status, page = s.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn('id="board"', page)
        self.assertEqual(s.request("GET", "/board.js")[0], 200)
        secret = "The referee shared by the match runner"  # in tools/rules.py, one folder up
        for path in ("/../rules.py", "/..%2frules.py", "/%2e%2e/rules.py", "/%2E%2E%2Frules.py",
                     "/board/../../rules.py", "//etc/passwd", "/../../../../etc/passwd",
                     "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/..%5crules.py", "/index.html%00.js",
                     "/" + os.path.join(ROOT, "tools", "rules.py")):
            with self.subTest(path):
                status, text = s.request("GET", path)
                self.assertIn(status, (400, 404), text)
                self.assertNotIn(secret, text)
                self.assertNotIn("root:", text)

    def test_malformed_requests_are_refused_with_a_message(self):
        s = self.start(fake())
        new = {"size": 15, "rule": 0, "players": "you", "turn_ms": 1000}
        cases = [
            # path, body or raw bytes, extra headers, status, words of the message
            ("/api/play", b'{"x": 3,', {}, 400, "Malformed JSON"),
            ("/api/play", b"[3, 4]", {}, 400, "JSON object"),
            ("/api/play", b"\xff\xfe", {}, 400, "Malformed JSON"),
            ("/api/play", {"x": -1, "y": 3}, {}, 400, "x -1 is out of range"),
            ("/api/play", {"x": 3, "y": 15}, {}, 400, "y 15 is out of range"),
            ("/api/play", {"x": "3", "y": 3}, {}, 400, "whole number"),
            ("/api/play", {"x": 1.5, "y": 3}, {}, 400, "whole number"),
            ("/api/play", {"x": True, "y": 3}, {}, 400, "whole number"),
            ("/api/play", {"x": 3}, {}, 400, "y must be"),
            ("/api/new", dict(new, size=4), {}, 400, "size 4 is out of range"),
            ("/api/new", dict(new, size=21), {}, 400, "size 21 is out of range"),
            ("/api/new", dict(new, size="15"), {}, 400, "whole number"),
            ("/api/new", dict(new, rule=2), {}, 400, "The rule must be"),
            ("/api/new", dict(new, players="robot"), {}, 400, "Who plays Black"),
            ("/api/new", dict(new, turn_ms=5), {}, 400, "out of range"),
            ("/api/goto", {"cursor": 3}, {}, 400, "out of range"),
            ("/api/undo", {}, {}, 409, "Nothing to undo"),
            ("/api/load", {"sgf": "(;FF[4]GM[4]SZ[25];B[aa])"}, {}, 400, "size 25"),
            ("/api/load", {"sgf": "(;FF[4]GM[4]SZ[9];B[ee];W[ee])"}, {}, 400, "occupied"),
            ("/api/load", {"sgf": "(;FF[4]GM[4]SZ[9];B[ee];B[ef])"}, {}, 400, "W should play"),
            ("/api/load", {"sgf": 12}, {}, 400, "SGF text"),
            ("/api/nothing", {}, {}, 404, "No such request"),
            ("/api/play", b'{"x": 1, "y": 1}', {"Content-Type": "text/plain"}, 415, "JSON"),
            ("/api/play", b'{"x": 1, "y": 1}', {"Content-Type": "application/json",
                                                 "Origin": "http://evil.example"}, 403, "Origin"),
            ("/api/play", b"{" + b" " * 70000 + b"}", {"Content-Type": "application/json"}, 413,
             "too large"),
        ]
        for path, body, headers, status, words in cases:
            with self.subTest(path=path, body=str(body)[:40]):
                if isinstance(body, bytes):
                    headers = dict({"Content-Type": "application/json"}, **headers)
                    got, text = s.request("POST", path, headers=headers, raw=body)
                else:
                    got, text = s.request("POST", path, body, headers=headers)
                self.assertEqual(got, status, text)
                self.assertIn(words, json.loads(text)["error"])
        self.assertEqual(s.state()["record"], [])
        # The server still plays after all that.
        s.api("/api/play", {"x": 7, "y": 7})
        s.wait_state(lambda st: len(st["record"]) == 2, what="the engine's reply")

    def test_engine_faults_restart_the_engine_with_the_position(self):
        # mode and options of the fake engine's fault at its second move request, and the words
        # of the page's message.
        cases = [
            ("crash", {}, "exited (status 3) instead of moving"),
            ("hang", {}, "gave no move within 1300 ms"),
            ("garbage", {}, "answered 'this is not a move', not a move"),
            ("offboard", {}, "played 9,4 off the board"),
            ("occupied", {}, "on an occupied cell"),
        ]
        for mode, options, words in cases:
            with self.subTest(mode):
                flag = os.path.join(self.tmp.name, mode + ".flag")
                log = os.path.join(self.tmp.name, mode + ".log")
                s = self.start(fake(mode, at=2, seed=1, fault_flag=flag, log=log, **options))
                s.api("/api/new", {"size": 9, "rule": 0, "players": "you", "turn_ms": 300})
                s.api("/api/play", {"x": 4, "y": 4})
                s.wait_state(lambda st: len(st["record"]) == 2, what="the first reply")
                s.api("/api/play", {"x": 3, "y": 3})
                state = s.wait_state(lambda st: st["notice"] is not None, timeout=5,
                                     what="the fault notice")
                self.assertIn(words, state["notice"]["text"])
                self.assertIn("restarted", state["notice"]["text"])
                state = s.wait_state(lambda st: len(st["record"]) == 4 and not st["busy"],
                                     what="the restarted engine's move")
                self.assertIsNone(verdict(state))
                # The new process got START, the INFO keys and the three stones in a BOARD.
                with open(log) as f:
                    sent = f.read().split("\n")
                self.assertEqual(sum(1 for line in sent if line.startswith("START 9")), 2)
                board = sent[len(sent) - 1 - sent[::-1].index("BOARD"):]
                restart = sent[len(sent) - 1 - sent[::-1].index("START 9"):]
                first, second = state["record"][1], state["record"][2]
                self.assertEqual(board[1:5], ["4,4,2", f"{first[0]},{first[1]},1", "3,3,2",
                                              "DONE"])
                self.assertEqual(second, [3, 3])
                self.assertIn("INFO rule 0", restart)

    def test_an_engine_that_keeps_failing_is_not_restarted_forever(self):
        s = self.start(fake("crash", at=1))
        s.api("/api/new", {"size": 9, "rule": 0, "players": "engine", "turn_ms": 300})
        state = s.wait_state(
            lambda st: st["notice"] and "3 faults in a row" in st["notice"]["text"],
            what="the engine to be given up")
        self.assertEqual(state["record"], [])
        self.assertFalse(state["auto"])
        time.sleep(0.5)
        self.assertEqual(children(s.proc.pid), [])

    def test_marked_fouls_are_the_referees(self):
        # The page marks Black's forbidden cells from a quick filter and then the referee's test:
        # on crowded random renju positions the marks are exactly the cells the referee refuses.
        import board
        rng = random.Random(7)
        checked = 0
        for _ in range(60):
            size = rng.choice((9, 15, 20))
            cells = [(x, y) for x in range(size) for y in range(size)]
            rng.shuffle(cells)
            referee = rules.Board(size, rules.RULE_RENJU)
            moves = []
            for x, y in cells[:rng.randrange(10, size * size // 2) // 2 * 2]:
                if referee.play(x, y, BLACK if len(moves) % 2 == 0 else WHITE):
                    break
                moves.append((x, y, None))
            if len(moves) % 2:
                moves.pop()
            game = board.Game.__new__(board.Game)
            game.size, game.rule, game.record, game.cursor, game.epoch = (
                size, rules.RULE_RENJU, moves, len(moves), 0)
            game.cond = threading.Condition()
            with game.cond:
                game._position_changed()
            exact = [[x, y] for y in range(size) for x in range(size)
                     if game.board.get(x, y) == rules.EMPTY
                     and game.board.renju_foul(x, y) != rules.NO_FOUL]
            self.assertEqual([f[:2] for f in game.referee_fouls], exact)
            checked += len(exact)
        self.assertGreater(checked, 20)

    def sent_lines(self, log):
        with open(log) as f:
            return f.read().split("\n")

    def test_analyse_reads_the_three_best_moves_from_the_detail_blocks(self):
        log = os.path.join(self.tmp.name, "engine.log")
        first = [("+35", "3,3 6,6"), ("12", "6,6"), ("-M9", "2,2 1,1")]
        second = [("40", "6,6 3,3"), ("+M7", "3,4"), ("-3", "2,2")]
        # The last report: a line that leaves the board is cut there, a block whose move is on
        # a stone is dropped, a block without a readable EVAL keeps its move.
        last = [("+50", "3,3 4,6 12,3 2,2"), ("7", "4,4 3,3"), ("x", "6,6")]
        s = self.start(fake(pv=pv(first, second, last), log=log))
        s.api("/api/load", {"sgf": sgf(9, 0, [(4, 4), (4, 5), (5, 5)]), "players": "none",
                            "turn_ms": 2000})
        stream = s.events()
        try:
            stream.until("state")
            s.api("/api/analyse", {})
            seen = stream.until("state", lambda st: st["analysis"])
        finally:
            stream.close()
        reports = [data for kind, data in seen if kind == "candidates"]
        self.assertEqual([[(c["rank"], c["move"], c.get("eval")) for c in r] for r in reports], [
            [(1, [3, 3], "+35"), (2, [6, 6], "+12"), (3, [2, 2], "-M9")],
            [(1, [6, 6], "+40"), (2, [3, 4], "+M7"), (3, [2, 2], "-3")],
            [(1, [3, 3], "+50"), (3, [6, 6], None)],
        ])
        self.assertEqual(reports[0][0]["line"], [[3, 3], [6, 6]])
        self.assertEqual((reports[1][1]["depth"], reports[1][1]["seldepth"]), (2, 4))
        state = seen[-1][1]
        self.assertEqual(state["candidates"], reports[-1])
        self.assertEqual(state["candidates"][0]["line"], [[3, 3], [4, 6]])
        self.assertEqual(state["record"], [[4, 4], [4, 5], [5, 5]])
        self.assertEqual((state["analysis"]["move"], state["analysis"]["colour"]),
                         ([3, 3], "white"))
        self.assertIsNone(state["notice"])
        sent = self.sent_lines(log)
        self.assertIn("INFO show_detail 3", sent[:sent.index("YXBOARD")])
        # White to move: White's stone is the side to move's (1).
        start = sent.index("YXBOARD")
        self.assertEqual(sent[start:start + 6],
                         ["YXBOARD", "4,4,2", "4,5,1", "5,5,2", "DONE", "YXNBEST 3"])
        # A move clears the marks.
        s.api("/api/play", {"x": 0, "y": 0})
        state = s.state()
        self.assertEqual((state["candidates"], state["analysis"]), ([], None))

    def test_live_best_move_is_the_realtime_line(self):
        # The fake prints REALTIME BEST for its move and a progress line for another cell.
        for realtime in (True, False):
            with self.subTest(realtime=realtime):
                s = self.start(fake("script", moves="2,2", until_stop=True,
                                    no_realtime=not realtime))
                s.api("/api/new", {"size": 9, "rule": 0, "players": "engine", "turn_ms": 60000})
                state = s.wait_state(lambda st: st["busy"] and st["lines"] and
                                     (st["live_best"] or not realtime), what="the search lines")
                self.assertEqual(state["live_best"], [2, 2] if realtime else None)
                self.assertEqual([line["move"] for line in state["lines"] if "move" in line],
                                 [[0, 0]])
                s.api("/api/stop", {})
                state = s.wait_state(lambda st: not st["busy"], what="the move")
                self.assertEqual((state["record"], state["live_best"]), ([[2, 2]], None))

    def test_each_engine_move_keeps_its_evaluation_from_blacks_side(self):
        # The fake's evaluations are its own side's: 35, -120, a forced win, then 60.
        for players, engine_colour in (("you", "white"), ("engine", "black")):
            with self.subTest(players=players):
                s = self.start(fake(seed=4, evals="35 -120 M 60"))
                s.api("/api/new", {"size": 9, "rule": 0, "players": players, "turn_ms": 500})
                sign = 1 if engine_colour == "black" else -1
                # Up to the engine's third move: the fifth or the sixth.
                n = 5 if sign == 1 else 6
                mine = iter([(0, 0), (2, 0), (4, 0), (6, 0), (8, 0), (8, 8)])
                while True:
                    state = s.wait_state(lambda st: not st["busy"] and (
                        len(st["record"]) >= n or st["to_move"] != engine_colour),
                        what="the engine's move")
                    if len(state["record"]) >= n:
                        break
                    taken = {tuple(m) for m in state["record"]}
                    x, y = next(c for c in mine if c not in taken)
                    s.api("/api/play", {"x": x, "y": y})
                engine_moves = [i for i in range(n) if (i % 2 == 0) == (sign == 1)]
                evals = state["evals"]
                self.assertEqual([(evals[i]["black"], evals[i]["text"], evals[i]["decided"])
                                  for i in engine_moves],
                                 [(35 * sign, f"{35 * sign:+d}", False),
                                  (-120 * sign, f"{-120 * sign:+d}", False),
                                  (20000 * sign, "+M" if sign > 0 else "-M", True)])
                self.assertEqual([evals[i] for i in range(n) if i not in engine_moves],
                                 [None] * (n - 3))
                # Takebacks keep them; a new engine move in place of its second one drops that
                # move's evaluation and those after it, and brings its own.
                s.api("/api/goto", {"cursor": 1})
                s.api("/api/goto", {"cursor": n})
                self.assertEqual(s.state()["evals"], evals)
                cut = engine_moves[1]
                s.api("/api/goto", {"cursor": cut})
                s.api("/api/engine-move", {})
                state = s.wait_state(lambda st: len(st["record"]) == cut + 1 and
                                     not st["busy"], what="the new answer")
                self.assertEqual(state["evals"][:cut], evals[:cut])
                self.assertEqual(state["evals"][cut]["black"], 60 * sign)

    def test_crossed_cells_are_the_engines_answer(self):
        moves = FOUL_MOVES
        referee = referee_fouls(15, moves)
        cases = [
            # --forbid answer (None: the true one), crossed cells, words of the notice
            (None, set(referee), None),
            ("FORBID 00000707.", {(0, 0), (7, 7)},
             "it forbids a15, which the referee allows; it allows f14 (overline), j7 (double "
             "three), i6 (double three), k5 (double four), which the referee forbids"),
            ("FORBID 0014.", set(), "it forbids a1 (a stone), which the referee allows"),
            ("FORBID .", set(), "it allows f14 (overline)"),
        ]
        for answer, crossed, words in cases:
            with self.subTest(answer=answer):
                s = self.start(fake(forbid=answer) if answer else fake())
                s.api("/api/load", {"sgf": sgf(15, 4, moves), "players": "none"})
                state = s.wait_state(lambda st: st["fouls_from"] == "engine",
                                     what="the engine's answer")
                self.assertEqual({(x, y) for x, y, _ in state["fouls"]}, crossed)
                for x, y, kind in state["fouls"]:
                    self.assertEqual(kind, referee.get((x, y),
                                                       "the engine's only, the referee allows it"))
                if words is None:
                    self.assertIsNone(state["forbid_notice"])
                else:
                    self.assertIn(words, state["forbid_notice"]["text"])
                self.assertIsNone(state["notice"])
                # The referee still judges the moves.
                status, text = s.request("POST", "/api/play", {"x": 7, "y": 7})
                self.assertEqual(status, 409)
                self.assertIn("h8 is forbidden for Black under renju: a double three", text)
                # White to move: no cross, nothing to ask.
                s.api("/api/play", {"x": 1, "y": 1})
                state = s.state()
                self.assertEqual((state["fouls"], state["fouls_from"], state["forbid_notice"]),
                                 ([], None, None))

    def test_an_engine_that_cannot_answer_forbid_leaves_the_referees_crosses(self):
        for answer, words in (("FORBID 12.", "answered YXSHOWFORBID with 'FORBID 12.', not a "
                                              "FORBID line"),
                              ("FORBID 0015.", "answered YXSHOWFORBID with 0,15, off the board"),
                              ("9,9", "answered YXSHOWFORBID with '9,9'")):
            with self.subTest(answer=answer):
                s = self.start(fake(forbid=answer))
                s.api("/api/load", {"sgf": sgf(15, 4, FOUL_MOVES), "players": "none"})
                state = s.wait_state(lambda st: st["fouls_from"] == "referee",
                                     what="the referee's crosses")
                self.assertIn(words, state["notice"]["text"])
                self.assertIn("3 faults in a row: the referee's forbidden cells are crossed",
                              state["notice"]["text"])
                self.assertEqual({(x, y) for x, y, _ in state["fouls"]},
                                 set(referee_fouls(15, FOUL_MOVES)))

    def test_the_question_for_the_crosses_blocks_no_request(self):
        flag = os.path.join(self.tmp.name, "answer")
        log = os.path.join(self.tmp.name, "engine.log")
        s = self.start(fake(forbid_wait=flag, log=log))
        s.api("/api/load", {"sgf": sgf(15, 4, FOUL_MOVES), "players": "none"})
        wait_for(lambda: os.path.exists(log) and "YXSHOWFORBID" in self.sent_lines(log),
                 what="the question")
        # The engine has not answered: the server still answers, and takes a move.
        self.assertEqual(s.state()["fouls_from"], "pending")
        s.api("/api/play", {"x": 1, "y": 1})
        open(flag, "w").close()
        s.api("/api/play", {"x": 1, "y": 13})
        state = s.wait_state(lambda st: st["fouls_from"] == "engine", what="the second answer")
        # The first answer was for the position before the move, and was dropped.
        self.assertEqual(self.sent_lines(log).count("YXSHOWFORBID"), 2)
        self.assertEqual({(x, y) for x, y, _ in state["fouls"]},
                         set(referee_fouls(15, FOUL_MOVES + [(1, 1), (1, 13)])))

    @unittest.skipUnless(HAVE_ENGINE, f"no engine at {ENGINE}")
    def test_real_engines_forbidden_cells_are_the_referees(self):
        s = self.start(ENGINE)
        # The fixture with each kind of foul, then positions of a random renju game.
        s.api("/api/load", {"sgf": sgf(15, 4, FOUL_MOVES), "players": "none"})
        state = s.wait_state(lambda st: st["fouls_from"] == "engine", 15, "the engine's answer")
        self.assertEqual({(x, y): kind for x, y, kind in state["fouls"]},
                         referee_fouls(15, FOUL_MOVES))
        self.assertEqual({kind for _, _, kind in state["fouls"]},
                         {"double three", "double four", "overline"})
        self.assertIsNone(state["forbid_notice"])
        rng = random.Random(11)
        referee = rules.Board(15, rules.RULE_RENJU)
        moves = []
        # Black plays near its own stones, so that fouls come up.
        while len(moves) < 120:
            colour = BLACK if len(moves) % 2 == 0 else WHITE
            near = [(x + dx, y + dy) for x, y in moves[::2] for dx in (-2, -1, 0, 1, 2)
                    for dy in (-2, -1, 0, 1, 2)] if colour == BLACK and moves else []
            options = [c for c in near if referee.on_board(*c) and referee.get(*c) == rules.EMPTY]
            x, y = rng.choice(options or [(x, y) for x in range(15) for y in range(15)
                                          if referee.get(x, y) == rules.EMPTY])
            if referee.get(x, y) != rules.EMPTY or (colour == BLACK and referee.renju_foul(x, y)):
                continue
            trial = rules.Board(15, rules.RULE_RENJU)
            for i, (mx, my) in enumerate(moves):
                trial.place(mx, my, BLACK if i % 2 == 0 else WHITE)
            if trial.play(x, y, colour):
                continue  # a five: the game would end
            referee.place(x, y, colour)
            moves.append((x, y))
        s.api("/api/load", {"sgf": sgf(15, 4, moves), "players": "none"})
        checked = 0
        for cursor in range(40, 121, 8):
            s.api("/api/goto", {"cursor": cursor})
            state = s.wait_state(lambda st: st["fouls_from"] == "engine", 15,
                                 f"the engine's answer at move {cursor}")
            self.assertEqual({(x, y) for x, y, _ in state["fouls"]},
                             set(referee_fouls(15, moves[:cursor])), f"at move {cursor}")
            self.assertIsNone(state["forbid_notice"])
            checked += len(state["fouls"])
        self.assertGreater(checked, 10)

    @unittest.skipUnless(HAVE_ENGINE, f"no engine at {ENGINE}")
    def test_no_engine_process_is_left_behind(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                s = self.start(ENGINE)
                s.api("/api/new", {"size": 15, "rule": 0, "players": "you", "turn_ms": 20000})
                s.api("/api/play", {"x": 7, "y": 7})
                s.wait_state(lambda st: st["busy"] == "move", what="the search")
                engines = children(s.proc.pid)
                self.assertEqual(len(engines), 1)
                # A new game ends the old game's engine.
                s.api("/api/new", {"size": 15, "rule": 0, "players": "engine", "turn_ms": 20000})
                wait_for(lambda: not alive(engines[0]), 5, "the old engine to end")
                s.wait_state(lambda st: len(st["record"]) == 1, what="the engine's first move")
                s.api("/api/play", {"x": 0, "y": 0})
                s.wait_state(lambda st: st["busy"] == "move", what="the new game's search")
                engines = children(s.proc.pid)
                self.assertEqual(len(engines), 1)
                self.assertEqual(s.stop(sig), 0)
                self.server = None
                self.assertFalse(alive(engines[0]), "the engine outlived the server")


# ---------------------------------------------------------------------------------------------
# The page in Chromium

_driver = None


def browser():
    """One headless Chromium for all the page tests."""
    global _driver
    if _driver:
        return _driver
    missing = SELENIUM
    for program in ("chromium", "chromedriver"):
        if not missing and not shutil.which(program):
            missing = f"{program} is missing"
    if missing:
        message = (f"{missing}: tools/setup.sh installs chromium, chromium-driver and "
                   "python3-selenium")
        if os.environ.get("CI"):
            raise AssertionError(f"CI runs the browser tests: {message}")
        raise unittest.SkipTest(message)
    options = Options()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-proxy-server", "--window-size=1280,800", "--no-first-run",
                "--disable-extensions", "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    _driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    _driver.set_page_load_timeout(30)
    return _driver


def tearDownModule():
    if _driver:
        _driver.quit()


class PageTest(unittest.TestCase):
    def setUp(self):
        self.driver = browser()
        self.driver.set_window_size(1280, 800)
        self.tmp = tempfile.TemporaryDirectory()
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.tmp.cleanup()

    def open(self, engine):
        if self.server:
            self.server.stop()
        self.server = Server(engine)
        self.driver.get(self.server.url)
        self.wait(lambda: self.text("status") not in ("", "Loading…"), what="the first state")
        return self.server

    def wait(self, condition, timeout=10.0, what="the page"):
        try:
            return wait_for(condition, timeout, what)
        except AssertionError as e:
            state = self.server.state() if self.server else None
            raise AssertionError(f"{e}; page: status {self.text('status')!r}, notice "
                                 f"{self.text('notice')!r}, stones {self.stones()}; server: "
                                 f"{state}") from None

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def text(self, element_id):
        return self.driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "return e.hidden ? '' : e.textContent;", element_id)

    def stones(self):
        pairs = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-stone]')]"
            ".map(e => [e.getAttribute('data-stone'), e.getAttribute('data-colour')]);")
        return {tuple(int(v) for v in cell.split(",")): colour for cell, colour in pairs}

    def attribute(self, css, name):
        """An attribute read in one step: the board is redrawn as the engine's lines arrive."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]);"
            "return e ? e.getAttribute(arguments[1]) : null;", css, name)

    def click_cell(self, x, y):
        for _ in range(5):
            try:
                return self.find(f'[data-cell="{x},{y}"]').click()
            except StaleElementReferenceException:
                pass  # redrawn between the look-up and the click
        raise AssertionError(f"could not click {x},{y}")

    def play(self, x, y, reply=False):
        """Clicks a cell and waits for the stone there, and with `reply` for the engine's."""
        count = len(self.stones())
        self.click_cell(x, y)
        self.wait(lambda: (x, y) in self.stones(), what=f"a stone on {x},{y}")
        if reply:
            self.wait_stones(count + 2)

    def wait_stones(self, n, timeout=10.0):
        self.wait(lambda: len(self.stones()) == n, timeout, f"{n} stones")

    def new_game(self, size, rule, players, turn_ms):
        Select(self.find("#size")).select_by_value(str(size))
        Select(self.find("#rule")).select_by_value(str(rule))
        Select(self.find("#engine-plays")).select_by_value(players)
        box = self.find("#turn-ms")
        box.clear()
        box.send_keys(str(turn_ms))
        game = self.server.state()["game"]
        self.find("#new-game").click()
        state = self.server.wait_state(lambda st: st["game"] > game, what="the new game")
        self.assertEqual((state["size"], state["rule"], state["players"], state["turn_ms"]),
                         (size, rule, players, turn_ms))
        self.wait(lambda: self.driver.execute_script(
            "return document.getElementById('board').getAttribute('data-game')") == str(
                state["game"]), what="the new game on the page")

    def screenshot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        for width, height, tag in ((1280, 800, "desktop"), (390, 844, "phone")):
            self.driver.set_window_size(width, height)
            time.sleep(0.3)
            self.driver.save_screenshot(os.path.join(SHOTS, f"{name}-{tag}.png"))
        self.driver.set_window_size(1280, 800)

    def test_games_to_five_under_each_rule_against_a_scripted_engine(self):
        corners = "0,0 14,0 0,14 14,14 2,0 12,0 0,2 14,2 2,14 12,14 0,12"
        cases = [
            # rule, size, Black's clicks, the result, the ends of the five as drawn
            (0, 9, [(2, 4), (3, 4), (4, 4), (5, 4), (6, 4)], "Black wins: five in a row.",
             "6,4,2,4"),
            # Under exact five the six in row 7 does not win; the five in column 12 does.
            (1, 15, [(3, 7), (4, 7), (5, 7), (6, 7), (8, 7), (7, 7), (12, 3), (12, 4), (12, 5),
                     (12, 6), (12, 7)], "Black wins: exactly five in a row.", "12,7,12,3"),
            (4, 15, [(8, 6), (8, 7), (6, 8), (7, 8), (5, 8), (4, 8), (3, 8)],
             "Black wins: exactly five in a row.", "7,8,3,8"),
        ]
        for rule, size, clicks, result, line in cases:
            with self.subTest(rule=rule):
                script = corners if size == 15 else "0,0 8,0 0,8 8,8 2,0"
                self.open(fake("script", moves=script))
                self.new_game(size, rule, "you", 500)
                for i, (x, y) in enumerate(clicks):
                    if rule == 4 and i == 4:
                        # Black's double three at 8,8 is marked (the engine's answer) and refused.
                        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR,
                                                                    '[data-foul="8,8"]'),
                                  what="the crossed cell")
                        self.assertEqual(self.attribute("#board", "data-fouls-from"), "engine")
                        self.find("#show-numbers").click()
                        self.screenshot("renju-fouls")
                        before = self.stones()
                        self.click_cell(8, 8)
                        self.wait(lambda: "forbidden" in self.text("notice"), what="the refusal")
                        self.assertIn("i7 is forbidden for Black under renju: a double three",
                                      self.text("notice"))
                        self.assertEqual(self.stones(), before)
                        self.find("#show-numbers").click()
                    self.play(x, y)
                    if i < len(clicks) - 1:
                        self.wait_stones(2 * i + 2)
                        self.assertNotIn("wins", self.text("status"))
                self.wait(lambda: "wins" in self.text("status"), what="the result")
                self.assertEqual(self.text("status"), result)
                self.assertIn("over", self.find("#status").get_attribute("class"))
                last = clicks[-1]
                self.assertEqual(self.stones()[last], "black")
                self.assertTrue(self.driver.find_elements(
                    By.CSS_SELECTOR, f'[data-last="{last[0]},{last[1]}"]'))
                self.assertEqual(verdict(self.server.state())[:2], (BLACK, "five"))
                self.assertEqual(self.attribute("[data-win]", "data-win"), line)
                # A finished game refuses clicks and says why.
                count = len(self.stones())
                self.click_cell(0, size - 1)
                self.wait(lambda: "The game is over" in self.text("notice"), what="the refusal")
                self.assertEqual(len(self.stones()), count)

    def test_refused_click_on_an_occupied_cell(self):
        self.open(fake(seed=2))
        self.new_game(9, 0, "you", 500)
        self.play(4, 4)
        self.wait_stones(2)
        before = self.stones()
        self.click_cell(4, 4)
        self.wait(lambda: self.text("notice"), what="the refusal")
        self.assertEqual(self.text("notice"), "e5 is occupied by a black stone.")
        self.assertEqual(self.stones(), before)
        self.assertEqual(self.find("#notice").get_attribute("data-kind"), "refused")
        # The next legal click clears it.
        free = next((x, y) for y in range(9) for x in range(9) if (x, y) not in before)
        self.play(*free)
        self.wait(lambda: not self.text("notice"), what="the notice to go")

    @unittest.skipUnless(HAVE_ENGINE, f"no engine at {ENGINE}")
    def test_real_engine_plays_each_rule_to_the_end(self):
        for rule in (0, 1, 4):
            with self.subTest(rule=rule):
                self.open(ENGINE)
                self.new_game(15, rule, "both", 200)
                self.wait(lambda: "over" in self.find("#status").get_attribute("class"), 240,
                          "the end of the engine's game")
                state = self.server.state()
                outcome = verdict(state)
                self.assertIsNotNone(outcome)
                self.assertEqual(state["result"]["reason"], outcome[1])
                self.assertEqual(len(self.stones()), len(state["record"]))
                self.assertRegex(self.text("status"), r"^(Black|White) wins: |^Draw: ")
                # The graph has a point for each move the engine reported on, from Black's side:
                # the winning five was a forced win for its mover.
                evals = {i + 1: e["black"] for i, e in enumerate(state["evals"]) if e}
                self.assertGreater(len(evals), len(state["record"]) // 2)
                self.wait(lambda: {p[0]: p[1] for p in self.graph_points()} == evals,
                          what="the graph")
                if outcome[1] == "five":
                    last = evals.get(len(state["record"]))
                    self.assertTrue(last and (last > 0) == (outcome[0] == BLACK), last)
                self.find("#show-numbers").click()
                self.screenshot(f"engine-game-rule{rule}")

    @unittest.skipUnless(HAVE_ENGINE, f"no engine at {ENGINE}")
    def test_live_lines_and_stop(self):
        self.open(ENGINE)
        self.new_game(15, 0, "you", 60000)
        self.play(7, 7)
        # The engine's progress lines arrive while it thinks, and its best move is on the board:
        # the latest of its REALTIME BEST lines, which the server keeps as live_best (the best
        # can move between two looks, so the page and the server are compared until they agree).
        self.wait(lambda: len(self.driver.find_elements(
            By.CSS_SELECTOR, "#thinking li[data-depth]")) >= 2, 30, "two progress lines")
        self.assertEqual(len(self.stones()), 1)
        self.assertTrue(self.find("#stop").is_enabled())

        def drawn_is_live():
            live = self.server.state()["live_best"]
            drawn = self.attribute("[data-best]", "data-best")
            return live and drawn == f"{live[0]},{live[1]}" and drawn
        best = self.wait(drawn_is_live, what="the live best move drawn")
        self.assertNotEqual(best, "7,7")
        self.assertIn("thinking", self.text("status"))
        self.screenshot("thinking")
        self.find("#stop").click()
        # Stop: the engine moves at once, with 60 s on its clock.
        self.wait_stones(2, 5)
        self.assertFalse(self.find("#stop").is_enabled())
        self.assertEqual(self.text("status"), "Black to move (you).")
        # The search that chose the move stays readable, with its final report.
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#thinking li.final"))
        # A reload finds the game where it was.
        before = self.stones()
        self.driver.refresh()
        self.wait(lambda: self.stones() == before, what="the game after a reload")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#moves li")), 2)

    def candidates(self):
        """The numbered marks on the board: (rank, cell, score), and the panel's list."""
        marks = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-candidate]')].map(g => ["
            "  Number(g.getAttribute('data-rank')), g.getAttribute('data-candidate'),"
            "  g.querySelector('.candidate-rank').textContent,"
            "  g.querySelector('.candidate-eval').textContent]);")
        listed = self.driver.execute_script(
            "return [...document.querySelectorAll('#candidates li')].map(li => li.textContent);")
        for rank, cell, number, _ in marks:
            self.assertEqual(number, str(rank))
        return [(rank, tuple(int(v) for v in cell.split(",")), score)
                for rank, cell, _, score in marks], listed

    @unittest.skipUnless(HAVE_ENGINE, f"no engine at {ENGINE}")
    def test_analyse_leaves_the_record(self):
        self.open(ENGINE)
        self.new_game(15, 4, "none", 500)
        for x, y in ((7, 7), (8, 7), (7, 8)):
            self.play(x, y)
        before = (self.stones(), self.server.state()["record"], self.text("status"))
        self.find("#analyse").click()
        self.wait(lambda: self.text("evaluation").startswith("For White: best"), 15,
                  "the analysis")
        self.assertRegex(self.text("evaluation"), r"best [a-o]\d+, (evaluation ([+-]\d+|0|[+-]M"
                                                  r"\d*) \(depth \d+-\d+\)|a forced win)")
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#thinking li[data-depth]"))
        best = self.attribute("[data-best]", "data-best")
        self.assertNotIn(tuple(int(v) for v in best.split(",")), before[0])
        self.assertEqual((self.stones(), self.server.state()["record"], self.text("status")),
                         before)
        self.assertEqual(self.text("status"), "White to move (you).")
        # The engine's three best moves, numbered on free cells with their scores, and listed.
        marks, listed = self.candidates()
        self.assertEqual([rank for rank, _, _ in marks], [1, 2, 3])
        self.assertEqual(len({cell for _, cell, _ in marks}), 3)
        for rank, (x, y), score in marks:
            self.assertNotIn((x, y), before[0])
            self.assertRegex(score, r"^([+-]\d+|0|[+-]M\d+)$")
            self.assertRegex(listed[rank - 1],
                             rf"^{rank} {chr(97 + x)}{15 - y} {re.escape(score)} d\d+-\d+ "
                             rf"{chr(97 + x)}{15 - y}( [a-o]\d+)*$")
        self.screenshot("analysis")
        # A click on the second mark plays it.
        _, (x, y), _ = marks[1]
        self.play(x, y)
        self.assertEqual(self.stones()[(x, y)], "white")
        self.assertEqual(self.candidates(), ([], []))

    def test_analysis_marks_follow_the_iterations_and_a_click_plays_one(self):
        first = [("+35", "3,3 6,6"), ("12", "6,6"), ("-M9", "2,2 1,1")]
        second = [("40", "6,6 3,3 2,6"), ("+M7", "3,4"), ("-3", "2,2")]
        self.open(fake(pv=pv(first, second), until_stop=True))
        self.new_game(9, 0, "none", 60000)
        for x, y in ((4, 4), (4, 5), (5, 5)):
            self.play(x, y)
        self.find("#analyse").click()
        # The first iteration while the engine searches; the last one stays after it.
        self.wait(lambda: self.candidates()[0] == [(1, (3, 3), "+35"), (2, (6, 6), "+12"),
                                                   (3, (2, 2), "-M9")], what="the first marks")
        self.assertTrue(self.find("#stop").is_enabled())
        self.find("#stop").click()
        self.wait(lambda: not self.find("#stop").is_enabled(), what="the end of the analysis")
        marks, listed = self.candidates()
        self.assertEqual(marks, [(1, (6, 6), "+40"), (2, (3, 4), "+M7"), (3, (2, 2), "-3")])
        self.assertEqual(listed, ["1 g3 +40 d2-4 g3 d6 c3", "2 d5 +M7 d2-4 d5",
                                  "3 c7 -3 d2-4 c7"])
        self.assertEqual(self.text("evaluation"), "For White: best g3, evaluation +40 (depth 2-4)")
        self.assertEqual(self.attribute("[data-best]", "data-best"), "6,6")
        self.screenshot("analysis-marks")
        # The marks take no click from the cell under them.
        self.play(3, 4)
        self.assertEqual(self.stones()[(3, 4)], "white")
        self.assertEqual(self.server.state()["record"][-1], [3, 4])

    def test_best_move_drawn_follows_the_realtime_line(self):
        # The fake prints REALTIME BEST for its move, 2,2, and a progress line for 0,0.
        for realtime, best in ((True, "2,2"), (False, "0,0")):
            with self.subTest(realtime=realtime):
                self.open(fake("script", moves="2,2", until_stop=True, no_realtime=not realtime))
                self.new_game(9, 0, "engine", 60000)
                self.wait(lambda: self.attribute("[data-best]", "data-best") == best,
                          what="the best move drawn")
                self.find("#stop").click()
                self.wait_stones(1)
                self.assertEqual(self.stones(), {(2, 2): "black"})

    def graph_points(self):
        return self.driver.execute_script(
            "const svg = document.getElementById('eval-graph');"
            "const zero = Number(svg.querySelector('.zero').getAttribute('y1'));"
            "const frame = svg.querySelector('.frame');"
            "const top = Number(frame.getAttribute('y'));"
            "const bottom = top + Number(frame.getAttribute('height'));"
            "return [...svg.querySelectorAll('[data-point]')].map(g => {"
            "  const y = Number(g.querySelector('.dot').getAttribute('cy'));"
            "  return [Number(g.getAttribute('data-point')), Number(g.getAttribute('data-black')),"
            "          y < zero ? 'up' : y > zero ? 'down' : 'zero',"
            "          y === top ? 'top' : y === bottom ? 'bottom' : '',"
            "          g.classList.contains('future'), g.querySelector('title').textContent];"
            "});")

    def test_evaluation_graph(self):
        # The fake plays White with evaluations of its own side: 35, -120, then a forced win.
        self.open(fake("script", moves="8,8 8,0 0,8", evals="35 -120 M"))
        self.new_game(9, 0, "you", 500)
        for x, y in ((4, 4), (3, 3), (5, 5)):
            self.play(x, y, reply=True)
        self.wait(lambda: len(self.graph_points()) == 3, what="three points")
        points = self.graph_points()
        self.assertEqual([p[:5] for p in points], [
            [2, -35, "down", "", False],
            [4, 120, "up", "", False],
            [6, -20000, "down", "bottom", False],
        ])
        self.assertEqual(points[1][5], "Move 4, White i9: +120 for Black (-120 for White), "
                                       "depth 3-5")
        self.assertIn("White wins by force", points[2][5])
        self.screenshot("evaluation-graph")
        # A click on a point goes to its move; the later points stay, as moves to come.
        self.find('#eval-graph [data-point="4"] .hit').click()
        self.wait_stones(4)
        self.assertEqual(self.server.state()["cursor"], 4)
        self.assertEqual([p[4] for p in self.graph_points()], [False, False, True])

    def test_engines_wrong_crosses_are_shown_with_a_notice(self):
        self.open(fake(forbid="FORBID 00000707."))
        self.server.api("/api/load", {"sgf": sgf(15, 4, FOUL_MOVES), "players": "none"})
        self.wait(lambda: self.text("forbid-notice"), what="the notice")
        self.assertIn("the engine's forbidden cells for Black differ from the referee's: it "
                      "forbids a15, which the referee allows; it allows f14 (overline)",
                      self.text("forbid-notice"))
        crossed = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-foul]')]"
            ".map(g => g.getAttribute('data-foul')).sort();")
        self.assertEqual(crossed, ["0,0", "7,7"])
        self.screenshot("forbid-notice")
        # The referee still refuses the double four that the engine did not cross.
        self.click_cell(10, 10)
        self.wait(lambda: "forbidden" in self.text("notice"), what="the refusal")
        self.assertIn("k5 is forbidden for Black under renju: a double four", self.text("notice"))
        self.assertNotIn((10, 10), self.stones())

    def test_undo_redo_and_the_move_list(self):
        self.open(fake(seed=5))
        self.new_game(9, 0, "you", 500)
        self.play(4, 4)
        self.wait_stones(2)
        self.play(*next((x, y) for x, y in ((3, 3), (5, 5), (3, 5)) if (x, y) not in self.stones()))
        self.wait_stones(4)
        full = self.stones()
        self.find("#undo").click()
        self.wait_stones(3)
        # The engine does not answer a takeback on its own.
        time.sleep(0.6)
        self.assertEqual(len(self.stones()), 3)
        self.assertIn("press Engine move", self.text("status"))
        self.find("#undo").click()
        self.wait_stones(2)
        self.find("#redo").click()
        self.wait_stones(3)
        self.find("#redo").click()
        self.wait_stones(4)
        self.assertEqual(self.stones(), full)
        self.assertFalse(self.find("#redo").is_enabled())
        body = self.find("body")
        body.send_keys(Keys.ARROW_LEFT)
        self.wait_stones(3)
        body.send_keys(Keys.HOME)
        self.wait_stones(0)
        self.assertFalse(self.find("#undo").is_enabled())
        body.send_keys(Keys.ARROW_RIGHT)
        self.wait_stones(1)
        self.find('#moves [data-goto="3"]').click()
        self.wait_stones(3)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#moves li")), 4)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#moves li.future")), 1)
        body.send_keys(Keys.END)
        self.wait_stones(4)
        # A new move after a takeback ends the redo line.
        self.find('#moves [data-goto="2"]').click()
        self.wait_stones(2)
        cell = next((x, y) for y in range(9) for x in range(9) if (x, y) not in full)
        self.play(*cell)
        self.wait_stones(4)
        self.assertFalse(self.find("#redo").is_enabled())
        self.assertEqual(self.server.state()["record"][2], list(cell))

    def test_sgf_save_then_load(self):
        downloads = os.path.join(self.tmp.name, "downloads")
        os.makedirs(downloads)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": downloads})
        self.open(fake("script", moves="0,0 8,8 0,8 8,0"))
        self.new_game(9, 1, "you", 500)
        for x, y in ((4, 4), (4, 5), (5, 5), (3, 3)):
            self.play(x, y, reply=True)
        game = self.stones()
        record = self.server.state()["record"]
        self.find("#save-sgf").click()
        path = os.path.join(downloads, "quillmoor.sgf")
        self.wait(lambda: os.path.exists(path) and os.path.getsize(path), what="the download")
        with open(path) as f:
            sgf = f.read()
        self.assertTrue(sgf.startswith("(;FF[4]GM[4]SZ[9]CA[UTF-8]AP[quillmoor-board:1]"
                                       "RU[exact five]PB[You]PW[fake_engine]"), sgf)
        self.assertEqual(re.findall(r";([BW])\[([a-z])([a-z])\]", sgf),
                         [("BW"[i % 2], chr(97 + x), chr(97 + y))
                          for i, (x, y) in enumerate(record)])
        self.new_game(15, 0, "none", 500)
        self.assertEqual(self.stones(), {})
        self.find("#load-sgf").send_keys(path)
        self.wait(lambda: self.stones() == game, what="the loaded game")
        state = self.server.state()
        self.assertEqual((state["size"], state["rule"], state["record"]), (9, 1, record))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#moves li")), 8)
        body = self.find("body")
        body.send_keys(Keys.ARROW_LEFT)
        self.wait_stones(7)
        body.send_keys(Keys.ARROW_LEFT)
        self.wait_stones(6)
        body.send_keys(Keys.ARROW_RIGHT)
        self.wait_stones(7)

    def test_engine_crash_mid_game_is_recovered(self):
        flag = os.path.join(self.tmp.name, "crashed")
        self.open(fake("crash", at=2, seed=3, fault_flag=flag))
        self.new_game(9, 0, "you", 500)
        self.play(4, 4)
        self.wait_stones(2)
        self.play(*next((x, y) for x, y in ((3, 3), (5, 5)) if (x, y) not in self.stones()))
        self.wait(lambda: "Engine fault" in self.text("notice"), what="the fault notice")
        self.assertIn("fake_engine exited (status 3) instead of moving", self.text("notice"))
        self.assertIn("restarted", self.text("notice"))
        self.assertEqual(self.find("#notice").get_attribute("data-kind"), "fault")
        self.screenshot("engine-fault")
        self.wait_stones(4)
        self.assertIsNone(verdict(self.server.state()))
        self.assertEqual(self.text("status"), "Black to move (you).")


if __name__ == "__main__":
    unittest.main(verbosity=2)
