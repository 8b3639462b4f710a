#!/usr/bin/env python3
"""A Gomoku and Renju board in the browser, playing against the engine over the protocol.

    tools/board.py [--engine build/pbrain-quillmoor] [--port 8000]

Serves the page in tools/board/ on 127.0.0.1 and prints its URL. The server keeps the game (a
reload of the page finds it again), runs one engine process per game and drives it as a manager
does: START, the INFO keys, then BEGIN, TURN or BOARD for each move request. Analyse sets the
position with YXBOARD and asks YXNBEST 3 for the three best moves, read from the engine's detail
blocks; under renju the crossed cells are the engine's YXSHOWFORBID answer, checked against the
referee. The referee (rules.py, shared with the match runner) judges every move; the engine is
never trusted for legality, and an engine that crashes, hangs past its turn limit plus a second,
or answers something that is not a legal move is restarted and given the position again.

Standard library only, so that it runs wherever python3 does.
"""

import argparse
import json
import os
import queue
import re
import shlex
import shutil
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import match  # noqa: E402
from rules import (  # noqa: E402
    BLACK, COLOUR_NAMES, EMPTY, FOUL_NAMES, NO_FOUL, RULE_EXACT, RULE_FREE, RULE_NAMES, RULE_RENJU,
    WHITE, Board)

STATIC = os.path.realpath(os.path.join(HERE, "board"))
DEFAULT_ENGINE = os.path.join(ROOT, "build", "pbrain-quillmoor")
MAX_BODY = 64 * 1024
# How long past the turn limit a move is waited for before the engine counts as hung.
HANG_MS = 1000
START_MS = 15000
# Faults in a row after which the engine is no longer restarted on its own.
MAX_FAULTS = 3
MAX_LINES = 300
TURN_MS_RANGE = (100, 600000)

# The colours the engine plays, by the page's choice of who plays Black: you (the engine is
# White), the engine, the engine on both sides, or two players without it.
PLAYERS = {"you": (WHITE,), "engine": (BLACK,), "both": (BLACK, WHITE), "none": ()}
RULES = (RULE_FREE, RULE_EXACT, RULE_RENJU)
COLOUR_KEYS = {BLACK: "black", WHITE: "white"}

# "MESSAGE  k;(x,y) score ---------- ms": one line per finished iteration, window coordinates
# (the whole board under INFO static 1, which the board never changes).
PROGRESS_RE = re.compile(r"^MESSAGE\s+(\d+);\((\d+),(\d+)\)\s+(-?\d+)\s+-+\s+(\d+)\s*$")
REPORT_RE = re.compile(r"^MESSAGE Nodes=(\d+), Time=(\d+)ms, speed=(\d+), depth=(\d+-\d+), "
                       r"Evaluation=(-?\d+)")
# "MESSAGE Here it is!", after "VCT in p plies" when the threat search knows the length.
FORCED_WIN_RE = re.compile(r"^MESSAGE Here it is!(?:\s+VCT in (\d+) plies)?\s*$")
REALTIME_BEST_RE = re.compile(r"^MESSAGE REALTIME BEST (\d+),(\d+)\s*$")
FORBID_RE = re.compile(r"^FORBID ((?:\d{4})*)\.$")
EVAL_TEXT_RE = re.compile(r"^([+-]?)(\d+|M\d*)$")
CELL_RE = re.compile(r"^(\d+),(\d+)$")
# The candidate moves an analysis asks for.
ANALYSIS_LINES = 3
# How long an idle engine may take to answer YXSHOWFORBID.
FORBID_MS = 5000
# The engine's score scale: |score| >= 15000 is decided, a win seen at ply p scores 20000 - p.
DECIDED_SCORE = 15000
WIN_SCORE = 20000


class Refusal(Exception):
    """A request that changes nothing, with the reason shown to the player; status is HTTP."""

    def __init__(self, text, status=409):
        super().__init__(text)
        self.status = status


class EngineFault(Exception):
    pass


def cell_name(size, x, y):
    """The cell as the page labels it: column letter, row number counted from the bottom."""
    return f"{chr(ord('a') + x)}{size - y}"


def colour_of(index):
    return BLACK if index % 2 == 0 else WHITE


def score_text(score):
    """An engine score as the detail blocks write it: +35, -120, or +M9 / -M9 for a win / loss
    in 9 plies (+M / -M when the length is not known)."""
    if abs(score) < DECIDED_SCORE:
        return f"{score:+d}" if score else "0"
    plies = WIN_SCORE - abs(score)
    return ("+M" if score > 0 else "-M") + (str(plies) if plies > 0 else "")


def replay(size, rule, moves):
    """The board after the moves and the referee's verdict on the last one (None while the game
    goes on). Raises Refusal for a move the referee does not allow."""
    board = Board(size, rule)
    outcome = None
    for i, (x, y) in enumerate(moves):
        name = f"{x},{y}"
        if outcome:
            raise Refusal(f"move {i + 1} ({name}) comes after the end of the game", 400)
        if not board.on_board(x, y):
            raise Refusal(f"move {i + 1} ({name}) is off the board", 400)
        if board.get(x, y) != EMPTY:
            raise Refusal(f"move {i + 1} ({name}) is on an occupied cell", 400)
        outcome = board.play(x, y, colour_of(i))
    return board, outcome


class DetailBlocks:
    """The candidate moves of a YXNBEST search, read from its detail blocks (INFO PV i, ...,
    INFO PV DONE, one block per line after each iteration).

    feed() returns the candidates when a report is complete (its block of rank NUMPV has
    come), so that the page redraws once per iteration and not once per line. A block whose
    first move is off the board or on a stone is dropped; its line is cut at the first cell
    off the board."""

    INTS = {"NUMPV": "numpv", "DEPTH": "depth", "SELDEPTH": "seldepth", "NODES": "nodes",
            "TOTALNODES": "total_nodes", "TOTALTIME": "ms", "SPEED": "speed"}

    def __init__(self, board, lines):
        self.board = board
        self.lines = lines
        self.block = None
        self.report = {}

    def feed(self, text):
        words = text.split()
        if len(words) < 2 or words[0].upper() != "INFO":
            return None
        key, rest = words[1].upper(), words[2:]
        if key == "PV":
            if rest and rest[0].upper() == "DONE":
                return self._done()
            if len(rest) == 1 and rest[0].isdigit():
                self.block = {"rank": int(rest[0])}
                if self.block["rank"] == 1:
                    self.report = {}
            return None
        if self.block is None:
            return None
        if key in self.INTS and len(rest) == 1 and rest[0].isdigit():
            self.block[self.INTS[key]] = int(rest[0])
        elif key == "EVAL" and len(rest) == 1:
            m = EVAL_TEXT_RE.match(rest[0])
            if m:
                sign, value = m.group(1) or "+", m.group(2)
                self.block["eval"] = "0" if value == "0" else sign + value
        elif key == "WINRATE" and len(rest) == 1:
            try:
                w = float(rest[0])
            except ValueError:
                w = None
            if w is not None and 0 <= w <= 1:
                self.block["winrate"] = w
        elif key == "BESTLINE":
            line = []
            for word in rest:
                m = CELL_RE.match(word)
                if not m or not self.board.on_board(int(m.group(1)), int(m.group(2))):
                    break
                line.append([int(m.group(1)), int(m.group(2))])
            self.block["line"] = line
        return None

    def _done(self):
        block, self.block = self.block, None
        if block is None:
            return None
        rank = block["rank"]
        line = block.get("line") or []
        if 1 <= rank <= self.lines and line and self.board.get(*line[0]) == EMPTY:
            block["move"] = line[0]
            self.report[rank] = block
        if rank < min(block.get("numpv", self.lines), self.lines):
            return None
        candidates, seen = [], set()
        for r in sorted(self.report):
            move = tuple(self.report[r]["move"])
            if move not in seen:
                seen.add(move)
                candidates.append(self.report[r])
        self.report = {}
        return candidates


class Search:
    """One engine request of the worker, and what the engine's output has told of it so far."""

    def __init__(self, kind, epoch, size, rule, turn_ms, moves):
        self.kind, self.epoch, self.turn_ms, self.moves = kind, epoch, turn_ms, moves
        self.board = Board(size, rule)
        for i, (x, y) in enumerate(moves):
            self.board.place(x, y, colour_of(i))
        self.blocks = DetailBlocks(self.board, ANALYSIS_LINES) if kind == "analyse" else None
        # The mover's score from the final report, or a forced win: {score, depth, forced}.
        self.evaluation = None


# ---------------------------------------------------------------------------------------------
# SGF


SGF_TOKEN = re.compile(r"\s*(?:(;)|(\()|(\))|([A-Za-z]+)\s*((?:\[(?:\\.|[^\\\]])*\]\s*)+))", re.S)
SGF_VALUE = re.compile(r"\[((?:\\.|[^\\\]])*)\]", re.S)


def parse_sgf(text):
    """(size, rule, [(x, y)]) from a game record as the match runner and the board write it."""
    props = {}
    moves = []
    pos = 0
    depth = 0
    text = text.strip()
    while pos < len(text):
        m = SGF_TOKEN.match(text, pos)
        if not m:
            raise Refusal(f"SGF: cannot read the record near {text[pos:pos + 20]!r}", 400)
        pos = m.end()
        if m.group(2):
            depth += 1
            if depth > 1:
                raise Refusal("SGF: variations are not supported", 400)
        elif m.group(4):
            key = m.group(4)
            values = [re.sub(r"\\(.)", r"\1", v, flags=re.S) for v in SGF_VALUE.findall(m.group(5))]
            if key in ("B", "W"):
                value = values[0].strip()
                if not re.fullmatch(r"[a-z]{2}", value):
                    raise Refusal(f"SGF: move {len(moves) + 1} is {key}[{value}], not a cell", 400)
                expected = "B" if len(moves) % 2 == 0 else "W"
                if key != expected:
                    raise Refusal(f"SGF: move {len(moves) + 1} is {key}, {expected} should play",
                                  400)
                moves.append((ord(value[0]) - ord("a"), ord(value[1]) - ord("a")))
            elif key in ("AB", "AW"):
                raise Refusal("SGF: set-up stones are not supported", 400)
            else:
                props.setdefault(key, values[0] if values else "")
    if props.get("GM", "4") != "4":
        raise Refusal("SGF: not a Gomoku record (GM is not 4)", 400)
    try:
        size = int(props.get("SZ", ""))
    except ValueError:
        raise Refusal("SGF: the record has no board size (SZ)", 400) from None
    if not 5 <= size <= 20:
        raise Refusal(f"SGF: board size {size} is not 5 to 20", 400)
    names = {name: rule for rule, name in RULE_NAMES.items()}
    ru = props.get("RU", "freestyle").strip().lower()
    if ru not in names:
        raise Refusal(f"SGF: unknown rule {ru!r} (freestyle, exact five or renju)", 400)
    replay(size, names[ru], moves)
    return size, names[ru], moves


# ---------------------------------------------------------------------------------------------
# The game


class Game:
    """The one game the server keeps, and the engine process that plays in it.

    All fields are guarded by `cond`. A worker thread runs every engine request (a move or an
    analysis) with the lock released while it waits for the engine; `epoch` grows whenever the
    position is changed under a running search, whose result is then dropped."""

    def __init__(self, command):
        self.command = command
        self.engine_name = match.engine_name(command)
        self.cond = threading.Condition()
        self.subscribers = set()
        self.epoch = 0
        self.game_number = 0
        self.version = 0
        # Tells the page that versions count afresh after a restart of the server.
        self.server_id = os.urandom(4).hex()
        self.engine = None
        self.busy = None  # "move" or "analyse" while the engine searches
        self.pending = None
        self.closing = False
        with self.cond:
            self.reset(15, RULE_FREE, "you", 1000, [])
        self.worker = threading.Thread(target=self._work, name="engine", daemon=True)
        self.worker.start()

    # Callers hold `cond` from here to the next section.

    def reset(self, size, rule, players, turn_ms, record, auto=True):
        # The old game's search is not waited for: its engine is ended and its move dropped.
        self.epoch += 1
        self._close_engine()
        self.game_number += 1
        self.size, self.rule, self.players, self.turn_ms = size, rule, players, turn_ms
        # (x, y, ms the move took or None, the engine's evaluation of a move it chose or None)
        self.record = [tuple(entry) + (None,) * (4 - len(entry)) for entry in record]
        self.cursor = len(self.record)
        self.auto = auto
        self.pending = None
        self.faults = 0
        self.notice = None
        self._position_changed()
        self.cond.notify_all()

    def _position_changed(self, keep_lines=False):
        self.epoch += 1
        if not keep_lines:
            self.lines = []
        self.analysis = None
        self.candidates = []
        self.live_best = None
        self.board, self.outcome = replay(self.size, self.rule,
                                          [(x, y) for x, y, *_ in self.record[:self.cursor]])
        self.moved_at = time.monotonic()
        # Black's forbidden cells: the referee's, and the engine's YXSHOWFORBID answer (None
        # until it comes), which is what the board crosses.
        self.referee_fouls = []
        self.engine_fouls = None
        self.forbid_notice = None
        if self.fouls_shown():
            for y in range(self.size):
                for x in range(self.size):
                    if self.board.get(x, y) == EMPTY and self._foul_possible(x, y):
                        foul = self.board.renju_foul(x, y)
                        if foul != NO_FOUL:
                            self.referee_fouls.append([x, y, FOUL_NAMES[foul]])
        # The worker may now have the engine's crosses to ask for.
        self.cond.notify_all()

    def fouls_shown(self):
        return self.rule == RULE_RENJU and self.to_move() == BLACK and not self.outcome

    def _foul_possible(self, x, y):
        """Whether enough Black stones lie near (x, y) for a foul there: every foul needs four
        other Black stones within four cells along the lines through it (two for each three of
        a double three, three for each four, and an overline has four of its five that close).
        Saves the exact test on most cells of a crowded board."""
        near = 0
        for dx, dy in ((1, 0), (0, 1), (1, 1), (1, -1)):
            for sign in (1, -1):
                for k in range(1, 5):
                    if self.board.get(x + sign * k * dx, y + sign * k * dy) == BLACK:
                        near += 1
        return near >= 4

    def to_move(self):
        return colour_of(self.cursor)

    def engine_plays(self, colour):
        return colour in PLAYERS[self.players]

    def _close_engine(self):
        engine, self.engine = self.engine, None
        if engine is None:
            return
        if self.busy:
            # A searching engine drops END: it has no game to finish.
            engine.proc.kill()
        # Waits up to a second for END, outside the lock.
        threading.Thread(target=engine.close, daemon=True).start()

    def _cancel_search(self):
        """Stops a running search and waits for it, its move dropped."""
        # No new search may start in the meantime.
        self.auto = False
        self.pending = None
        if not self.busy:
            return
        self.epoch += 1
        if self.engine:
            self.engine.send("YXSTOP")
        deadline = time.monotonic() + (self.turn_ms + HANG_MS) / 1000 + 1
        while self.busy and time.monotonic() < deadline:
            self.cond.wait(deadline - time.monotonic())
        if self.busy and self.engine:
            self.engine.proc.kill()

    def winning_line(self):
        """The two end cells of the run that the last move won with."""
        x, y, *_ = self.record[self.cursor - 1]
        colour = self.board.get(x, y)
        exact = self.rule == RULE_EXACT or (self.rule == RULE_RENJU and colour == BLACK)
        for dx, dy in ((1, 0), (0, 1), (1, 1), (1, -1)):
            n = self.board.run_length(x, y, dx, dy)
            if n < 5 or (n > 5 and exact):
                continue
            ends = []
            for sign in (1, -1):
                k = 0
                while self.board.get(x + sign * (k + 1) * dx, y + sign * (k + 1) * dy) == colour:
                    k += 1
                ends.append([x + sign * k * dx, y + sign * k * dy])
            return ends
        return None

    def result(self):
        if not self.outcome:
            return None
        winner, reason, text = self.outcome
        if winner is None:
            return {"winner": None, "reason": reason, "text": f"Draw: {text}."}
        how = {"five": "five in a row" if self.rule == RULE_FREE or
               (self.rule == RULE_RENJU and winner == WHITE) else "exactly five in a row",
               "foul": text}[reason]
        return {"winner": COLOUR_KEYS[winner], "reason": reason,
                "text": f"{COLOUR_NAMES[winner]} wins: {how}.",
                "line": self.winning_line() if reason == "five" else None}

    def status(self):
        result = self.result()
        if result:
            return result["text"]
        colour = self.to_move()
        who = "engine" if self.engine_plays(colour) else "you"
        text = f"{COLOUR_NAMES[colour]} to move ({who})"
        if self.busy == "move":
            text += ": the engine is thinking"
        elif self.busy == "analyse":
            text += ": the engine is analysing"
        elif self.engine_plays(colour) and not self.auto:
            text += ": press Engine move to let it play"
        return text + "."

    def state(self):
        # Built under the lock, so a larger version is never older: the page drops a state
        # that arrives after a newer one (an answer can be overtaken by an event).
        self.version += 1
        fouls, fouls_from = self.crossed_cells()
        return {
            "server": self.server_id, "version": self.version, "game": self.game_number,
            "size": self.size, "rule": self.rule, "rule_name": RULE_NAMES[self.rule],
            "players": self.players, "turn_ms": self.turn_ms,
            "record": [[x, y] for x, y, *_ in self.record], "cursor": self.cursor,
            "evals": self.evaluations(),
            "to_move": COLOUR_KEYS[self.to_move()], "result": self.result(),
            "status": self.status(), "busy": self.busy, "auto": self.auto,
            "lines": self.lines, "analysis": self.analysis, "notice": self.notice,
            "candidates": self.candidates, "live_best": self.live_best,
            "fouls": fouls, "fouls_from": fouls_from, "forbid_notice": self.forbid_notice,
            "engine": self.engine_name,
        }

    def crossed_cells(self):
        """The cells the board crosses and where they come from: the engine's answer for this
        position ("engine"), nothing while it is awaited ("pending"), or the referee's once the
        engine is given up ("referee"). None: no cell is forbidden now."""
        if not self.fouls_shown():
            return [], None
        if self.engine_fouls is not None:
            kinds = {(x, y): kind for x, y, kind in self.referee_fouls}
            return [[x, y, kinds.get((x, y), "the engine's only, the referee allows it")]
                    for x, y in self.engine_fouls if self.board.get(x, y) == EMPTY], "engine"
        if self.faults >= MAX_FAULTS:
            return self.referee_fouls, "referee"
        return [], "pending"

    def evaluations(self):
        """Per move of the record: the evaluation of the search that chose it (engine moves
        only), from Black's side."""
        out = []
        for i, (_, _, _, ev) in enumerate(self.record):
            if ev is None:
                out.append(None)
                continue
            black = ev["score"] if colour_of(i) == BLACK else -ev["score"]
            out.append({"black": black, "text": score_text(black),
                        "decided": abs(black) >= DECIDED_SCORE, "depth": ev["depth"]})
        return out

    def publish(self, kind="state", data=None):
        if data is None:
            data = self.state()
        text = json.dumps(data, separators=(",", ":"))
        for q in list(self.subscribers):
            try:
                q.put_nowait((kind, text))
            except queue.Full:
                self.subscribers.discard(q)

    def subscribe(self):
        q = queue.Queue(maxsize=2000)
        with self.cond:
            self.subscribers.add(q)
            q.put_nowait(("state", json.dumps(self.state(), separators=(",", ":"))))
        return q

    def unsubscribe(self, q):
        with self.cond:
            self.subscribers.discard(q)

    # Actions of the page: each takes the lock, changes the game or raises Refusal.

    def new_game(self, size, rule, players, turn_ms):
        with self.cond:
            self.reset(size, rule, players, turn_ms, [])
            self.publish()

    def load(self, text, players, turn_ms):
        size, rule, moves = parse_sgf(text)
        with self.cond:
            self.reset(size, rule, players, turn_ms, [(x, y, None) for x, y in moves], auto=False)
            self.publish()

    def play(self, x, y):
        with self.cond:
            if self.busy:
                raise Refusal("The engine is thinking: wait for its move, or press Stop.")
            result = self.result()
            if result:
                raise Refusal(f"The game is over ({result['text']}) Start a new game or take "
                              "moves back.")
            colour = self.to_move()
            if self.engine_plays(colour):
                raise Refusal(f"It is the engine's turn ({COLOUR_NAMES[colour]}): press Engine "
                              "move, or take back one more move.")
            name = cell_name(self.size, x, y)
            stone = self.board.get(x, y)
            if stone != EMPTY:
                raise Refusal(f"{name} is occupied by a {COLOUR_NAMES[stone].lower()} stone.")
            foul = self.board.renju_foul(x, y) if colour == BLACK else NO_FOUL
            if foul != NO_FOUL:
                raise Refusal(f"{name} is forbidden for Black under renju: a {FOUL_NAMES[foul]}.")
            self._append(x, y)
            self.auto = True
            self.notice = None
            self.cond.notify_all()
            self.publish()

    def _append(self, x, y, keep_lines=False, ev=None):
        ms = round((time.monotonic() - self.moved_at) * 1000)
        # The redo line goes, and with it the evaluations of the moves taken back.
        del self.record[self.cursor:]
        self.record.append((x, y, ms, ev))
        self.cursor += 1
        self._position_changed(keep_lines)

    def goto(self, cursor, what):
        with self.cond:
            if not 0 <= cursor <= len(self.record):
                raise Refusal(f"Nothing to {what}." if what in ("undo", "redo") else
                              f"Move {cursor} is not in the record (0 to {len(self.record)}).",
                              409 if what in ("undo", "redo") else 400)
            self._cancel_search()
            self.cursor = cursor
            self.auto = False
            self.pending = None
            self.notice = None
            self._position_changed()
            self.publish()

    def undo(self):
        with self.cond:
            target = self.cursor - 1
        self.goto(target, "undo")

    def redo(self):
        with self.cond:
            target = self.cursor + 1
        self.goto(target, "redo")

    def request(self, kind):
        """Asks the engine for a move ("move") or its view of the position ("analyse")."""
        with self.cond:
            if self.busy:
                raise Refusal("The engine is already thinking.")
            if self.outcome:
                raise Refusal("The game is over: there is nothing to search.")
            self.pending = kind
            self.faults = 0
            self.notice = None
            if kind == "move":
                self.auto = True
            self.cond.notify_all()
            self.publish()

    def stop(self):
        with self.cond:
            if not self.busy or not self.engine:
                raise Refusal("The engine is not thinking.")
            self.engine.send("YXSTOP")

    def sgf(self):
        with self.cond:
            names = {"you": ("You", self.engine_name), "engine": (self.engine_name, "You"),
                     "both": (self.engine_name, self.engine_name),
                     "none": ("Black", "White")}[self.players]
            result = self.result()
            re_value = None
            detail = "Not finished"
            if result:
                winner, reason, detail = self.outcome
                re_value = "Draw" if winner is None else \
                    f"{'B' if winner == BLACK else 'W'}+{'' if reason == 'five' else 'F'}"
            moves = [(x, y, colour_of(i), ms) for i, (x, y, ms, _) in enumerate(self.record)]
            return match.sgf_record(self.size, self.rule, names[0], names[1], re_value,
                                    "board game", f"{detail}. Rule: {RULE_NAMES[self.rule]}.",
                                    moves, time.strftime("%Y-%m-%d"), app="quillmoor-board:1")

    def close(self):
        with self.cond:
            self.closing = True
            engine, self.engine = self.engine, None
            self.cond.notify_all()
            for q in list(self.subscribers):
                try:
                    q.put_nowait(None)
                except queue.Full:
                    pass
        if engine:
            if engine.proc.poll() is None:
                engine.proc.kill()
            engine.close()
        self.worker.join(timeout=2)

    # The worker.

    def _forbid_wanted(self):
        return self.fouls_shown() and self.engine_fouls is None and self.faults < MAX_FAULTS

    def _job(self):
        if self.outcome or self.closing:
            return None
        # The engine's crosses come first: it answers at once, and a search would hold them back.
        if self._forbid_wanted():
            return "forbid"
        if self.pending:
            return self.pending
        if self.auto and self.engine_plays(self.to_move()) and self.faults < MAX_FAULTS:
            return "move"
        return None

    def _work(self):
        while True:
            with self.cond:
                while not self.closing and not self._job():
                    self.cond.wait()
                if self.closing:
                    return
                kind = self._job()
                epoch = self.epoch
                moves = [(x, y) for x, y, *_ in self.record[:self.cursor]]
                search = Search(kind, epoch, self.size, self.rule, self.turn_ms, moves)
                if kind != "forbid":
                    # The question for the crosses is not a search: the player may still play,
                    # which drops its answer.
                    self.pending = None
                    self.busy = kind
                    self.lines = []
                    self.analysis = None
                    self.candidates = []
                    self.live_best = None
                    self.publish()
            try:
                found = self._run(search)
                fault = None
            except EngineFault as e:
                found, fault = None, str(e)
            with self.cond:
                self.busy = None
                if epoch == self.epoch and not self.closing:
                    if fault:
                        self._fault(kind, fault)
                    elif kind == "move":
                        self.faults = 0
                        # The search that chose the move stays on show until the next one.
                        self._append(*found, keep_lines=True, ev=search.evaluation)
                    elif kind == "analyse":
                        self.faults = 0
                        self.analysis = self._analysis(found, search)
                    else:
                        # Not a reset of the fault count: an engine that answers this but
                        # crashes on every move must still be given up.
                        self._engine_fouls(found)
                self.cond.notify_all()
                self.publish()

    def _fault(self, kind, text):
        engine, self.engine = self.engine, None
        if engine:
            engine.proc.kill()
            threading.Thread(target=engine.close, daemon=True).start()
        self.faults += 1
        if self.faults < MAX_FAULTS:
            # The crosses are asked for again by themselves while they are missing.
            if kind != "forbid":
                self.pending = kind
            after = "The engine was restarted and the position sent again."
        else:
            self.auto = False
            fallback = "the referee's forbidden cells are crossed; " if self.fouls_shown() else ""
            after = (f"{MAX_FAULTS} faults in a row: {fallback}press Engine move or Analyse to "
                     "start it again.")
        self.notice = {"kind": "fault", "text": f"Engine fault: {text}. {after}"}

    def _engine_fouls(self, cells):
        self.engine_fouls = cells
        referee = {(x, y): kind for x, y, kind in self.referee_fouls}
        extra = [c for c in cells if c not in referee]
        missing = [c for c in referee if c not in set(cells)]
        if not extra and not missing:
            self.forbid_notice = None
            return

        def names(found, note):
            return ", ".join(cell_name(self.size, x, y) + note(x, y) for x, y in found)
        parts = []
        if extra:
            listed = names(extra, lambda x, y: " (a stone)" if self.board.get(x, y) else "")
            parts.append(f"it forbids {listed}, which the referee allows")
        if missing:
            listed = names(missing, lambda x, y: f" ({referee[(x, y)]})")
            parts.append(f"it allows {listed}, which the referee forbids")
        self.forbid_notice = {
            "kind": "forbid",
            "text": f"Engine fault: the engine's forbidden cells for Black differ from the "
                    f"referee's: {'; '.join(parts)}. The crosses are the engine's; the referee "
                    "judges the moves."}

    def _analysis(self, found, search):
        x, y = found
        info = {"move": [x, y], "cell": cell_name(self.size, x, y),
                "colour": COLOUR_KEYS[self.to_move()], "eval": None, "eval_text": None,
                "depth": None, "forced": False}
        ev = search.evaluation
        if ev:
            info.update(eval=ev["score"], eval_text=score_text(ev["score"]), depth=ev["depth"],
                        forced=ev["forced"])
        elif self.candidates and "eval" in self.candidates[0]:
            # No final report: the best line's last block.
            first = self.candidates[0]
            info.update(eval_text=first["eval"], depth=f"{first.get('depth', '?')}-"
                                                       f"{first.get('seldepth', '?')}")
        return info

    def _message(self, search, text):
        if text.split(" ", 1)[0].upper() == "INFO":
            # Detail blocks: an analysis's candidates. A move request's are not drawn.
            found = search.blocks.feed(text) if search.blocks else None
            if found is not None:
                with self.cond:
                    if search.epoch == self.epoch:
                        self.candidates = found
                        self.publish("candidates", found)
            return
        if text.startswith("MESSAGE REALTIME"):
            m = REALTIME_BEST_RE.match(text)
            if m:
                move = [int(m.group(1)), int(m.group(2))]
                if search.board.get(*move) == EMPTY:
                    with self.cond:
                        if search.epoch == self.epoch and move != self.live_best:
                            self.live_best = move
                            self.publish("best", move)
            # POS, DONE, LOSE and REFRESH come by the hundred, and the page draws none of them.
            return
        line = {"text": text[len("MESSAGE"):].strip() if text.startswith("MESSAGE") else text}
        m = PROGRESS_RE.match(text)
        if m:
            k, x, y, score, ms = (int(v) for v in m.groups())
            line.update(depth=k, move=[x, y], score=score, ms=ms)
        m = REPORT_RE.match(text)
        if m:
            line.update(nodes=int(m.group(1)), ms=int(m.group(2)), depth=m.group(4),
                        eval=int(m.group(5)))
            search.evaluation = {"score": line["eval"], "depth": line["depth"], "forced": False}
        m = FORCED_WIN_RE.match(text)
        if m:
            line["forced"] = True
            plies = int(m.group(1)) if m.group(1) else 0
            # The search ends with the win: no report follows.
            search.evaluation = {"score": WIN_SCORE - plies, "depth": None, "forced": True}
        with self.cond:
            if search.epoch != self.epoch:
                return
            if len(self.lines) < MAX_LINES:
                self.lines.append(line)
            self.publish("line", line)

    def _engine_ready(self, search):
        """The game's engine process, started and told the game's settings if it is new."""
        with self.cond:
            if search.epoch != self.epoch:
                raise EngineFault("the position changed")
            engine = self.engine
            if engine is None:
                try:
                    engine = match.Engine(self.command)
                except OSError as e:
                    raise EngineFault(f"cannot start {self.command}: {e}") from None
                engine.record = None
                self.engine = engine
            size, rule, turn_ms = self.size, self.rule, self.turn_ms
        if engine.record is None:
            engine.send(f"START {size}")
            reply = engine.reply(time.monotonic() + START_MS / 1000)
            if reply is None or reply[1] != "OK":
                got = "no reply" if reply is None else ("exit" if reply[1] is None else reply[1])
                raise EngineFault(f"{self.engine_name} did not answer START with OK ({got})")
            for info in (f"timeout_turn {turn_ms}", "timeout_match 0", "game_type 1",
                         f"rule {rule}", "show_detail 3"):
                engine.send(f"INFO {info}")
            engine.record = []
        return engine

    @staticmethod
    def _send_position(engine, moves):
        # c = 1 marks the side to move's stones. The engine keeps the position as its record,
        # the stones in the order sent, so a TURN can go on from it.
        mover = colour_of(len(moves))
        engine.send("YXBOARD")
        for i, (x, y) in enumerate(moves):
            engine.send(f"{x},{y},{1 if colour_of(i) == mover else 2}")
        engine.send("DONE")

    def _run(self, search):
        """Runs one engine request: a move ("move") or the best moves of the position
        ("analyse"), which return the engine's move (x, y), or Black's forbidden cells
        ("forbid"), which return a list of cells. Raises EngineFault."""
        engine = self._engine_ready(search)
        name = self.engine_name
        moves = search.moves
        if search.kind == "forbid":
            return self._ask_forbid(engine, search)
        engine.send("INFO time_left 2147483647")
        if search.kind == "analyse":
            self._send_position(engine, moves)
            engine.send(f"YXNBEST {ANALYSIS_LINES}")
        elif not moves:
            if engine.record:
                engine.send("RESTART")
                reply = engine.reply(time.monotonic() + START_MS / 1000)
                if reply is None or reply[1] != "OK":
                    raise EngineFault(f"{name} did not answer RESTART with OK")
            engine.send("BEGIN")
        elif engine.record == moves[:-1]:
            engine.send(f"TURN {moves[-1][0]},{moves[-1][1]}")
        else:
            # A position the engine does not hold: after a takeback, a load or a restart.
            mover = colour_of(len(moves))
            engine.send("BOARD")
            for i, (x, y) in enumerate(moves):
                engine.send(f"{x},{y},{1 if colour_of(i) == mover else 2}")
            engine.send("DONE")
        # The engine's record is unknown until its move arrives.
        engine.record = None
        allowed = search.turn_ms + HANG_MS
        reply = engine.reply(time.monotonic() + allowed / 1000,
                             on_message=lambda t: self._message(search, t), info=True)
        if reply is None:
            raise EngineFault(f"{name} gave no move within {allowed} ms")
        _, line = reply
        if line is None:
            raise EngineFault(f"{name} exited (status {engine.exit_status()}) instead of moving")
        m = match.MOVE_RE.match(line)
        if not m:
            raise EngineFault(f"{name} answered {line[:60]!r}, not a move")
        x, y = int(m.group(1)), int(m.group(2))
        if not search.board.on_board(x, y):
            raise EngineFault(f"{name} played {x},{y} off the board")
        if search.board.get(x, y) != EMPTY:
            raise EngineFault(f"{name} played {x},{y} on an occupied cell")
        # YXNBEST leaves the position as it was.
        engine.record = moves + [(x, y)] if search.kind == "move" else list(moves)
        return x, y

    def _ask_forbid(self, engine, search):
        name = self.engine_name
        self._send_position(engine, search.moves)
        engine.send("YXSHOWFORBID")
        engine.record = None
        reply = engine.reply(time.monotonic() + FORBID_MS / 1000, info=True)
        if reply is None:
            raise EngineFault(f"{name} did not answer YXSHOWFORBID within {FORBID_MS} ms")
        _, line = reply
        if line is None:
            raise EngineFault(f"{name} exited (status {engine.exit_status()}) instead of "
                              "answering YXSHOWFORBID")
        m = FORBID_RE.match(line)
        if not m:
            raise EngineFault(f"{name} answered YXSHOWFORBID with {line[:60]!r}, not a FORBID "
                              "line")
        digits = m.group(1)
        cells = []
        for i in range(0, len(digits), 4):
            x, y = int(digits[i:i + 2]), int(digits[i + 2:i + 4])
            if not search.board.on_board(x, y):
                raise EngineFault(f"{name} answered YXSHOWFORBID with {x},{y}, off the board")
            cells.append((x, y))
        engine.record = list(search.moves)
        return cells


# ---------------------------------------------------------------------------------------------
# HTTP


CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "text/javascript; charset=utf-8", ".svg": "image/svg+xml",
                 ".png": "image/png", ".ico": "image/x-icon"}
SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": "no-store",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'",
    "Referrer-Policy": "no-referrer",
}


def int_field(body, key, low, high, what):
    value = body.get(key)
    if not isinstance(value, int) or isinstance(value, bool):
        raise Refusal(f"{what} must be a whole number from {low} to {high}.", 400)
    if not low <= value <= high:
        raise Refusal(f"{what} {value} is out of range: {low} to {high}.", 400)
    return value


def game_settings(body):
    size = int_field(body, "size", 5, 20, "The board size")
    rule = body.get("rule")
    if not isinstance(rule, int) or isinstance(rule, bool) or rule not in RULES:
        raise Refusal("The rule must be 0 (freestyle), 1 (exact five) or 4 (renju).", 400)
    players = body.get("players")
    if players not in PLAYERS:
        raise Refusal("Who plays Black must be one of: " + ", ".join(PLAYERS) + ".", 400)
    turn_ms = int_field(body, "turn_ms", *TURN_MS_RANGE, "The engine's time per move (ms)")
    return size, rule, players, turn_ms


class Handler(BaseHTTPRequestHandler):
    server_version = "QuillmoorBoard/1"
    # Seconds a connection may stall in a read or a write (an event stream writes every 15 s).
    timeout = 60

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.server.verbose:
            super().log_message(format, *args)

    def send_json(self, status, data):
        body = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in SECURITY_HEADERS.items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def send_error_json(self, status, text):
        self.send_json(status, {"error": text})

    def host_allowed(self):
        # Against DNS rebinding: a page of another site that resolves to this address still
        # names its own host.
        port = self.server.server_address[1]
        host = (self.headers.get("Host") or "").strip().lower()
        allowed = {f"127.0.0.1:{port}", f"localhost:{port}"}
        if port == 80:
            allowed |= {"127.0.0.1", "localhost"}
        if host not in allowed:
            self.send_error_json(403, f"Host {host or '(none)'!r} is not allowed: open "
                                      f"http://127.0.0.1:{port}/")
            return False
        return True

    def do_GET(self):
        if not self.host_allowed():
            return
        path = urllib.parse.urlsplit(self.path).path
        game = self.server.game
        if path == "/api/state":
            with game.cond:
                state = game.state()
            return self.send_json(200, state)
        if path == "/api/events":
            return self.events()
        if path == "/api/sgf":
            body = game.sgf().encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/x-go-sgf; charset=utf-8")
            self.send_header("Content-Disposition", 'attachment; filename="quillmoor.sgf"')
            self.send_header("Content-Length", str(len(body)))
            for k, v in SECURITY_HEADERS.items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith("/api/"):
            return self.send_error_json(404, f"No such request: {path}")
        self.static(path)

    def static(self, path):
        """Files of the static folder only: the decoded path is resolved, links included, and
        must still be inside it."""
        rel = urllib.parse.unquote(path)
        if "\0" in rel or "\\" in rel:
            return self.send_error_json(400, "Bad path.")
        rel = rel.lstrip("/") or "index.html"
        full = os.path.realpath(os.path.join(STATIC, rel))
        if os.path.commonpath([full, STATIC]) != STATIC or not os.path.isfile(full):
            return self.send_error_json(404, f"Not found: {path}")
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        ctype = CONTENT_TYPES.get(os.path.splitext(full)[1], "application/octet-stream")
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in SECURITY_HEADERS.items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def events(self):
        game = self.server.game
        q = game.subscribe()
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.end_headers()
            self.wfile.write(b"retry: 1000\n\n")
            self.wfile.flush()
            while True:
                try:
                    item = q.get(timeout=15)
                except queue.Empty:
                    self.wfile.write(b": keep-alive\n\n")
                    self.wfile.flush()
                    continue
                if item is None:
                    return
                kind, text = item
                self.wfile.write(f"event: {kind}\ndata: {text}\n\n".encode())
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            game.unsubscribe(q)

    def read_json(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            raise Refusal("The request needs a Content-Length.", 411)
        if int(length) > MAX_BODY:
            raise Refusal(f"The request is too large (at most {MAX_BODY} bytes).", 413)
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "application/json":
            # Also keeps out cross-site form posts, which cannot send this type without asking.
            raise Refusal("The request must be JSON (Content-Type: application/json).", 415)
        raw = self.rfile.read(int(length))
        try:
            body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
        except (UnicodeDecodeError, ValueError) as e:
            raise Refusal(f"Malformed JSON: {e}", 400) from None
        if not isinstance(body, dict):
            raise Refusal("The request must be a JSON object.", 400)
        return body

    def do_POST(self):
        if not self.host_allowed():
            return
        origin = self.headers.get("Origin")
        port = self.server.server_address[1]
        if origin and origin.lower() not in (f"http://127.0.0.1:{port}",
                                             f"http://localhost:{port}"):
            return self.send_error_json(403, f"Origin {origin!r} is not allowed.")
        game = self.server.game
        path = urllib.parse.urlsplit(self.path).path
        try:
            body = self.read_json()
            if path == "/api/new":
                game.new_game(*game_settings(body))
            elif path == "/api/play":
                with game.cond:
                    size = game.size
                x = int_field(body, "x", 0, size - 1, "x")
                y = int_field(body, "y", 0, size - 1, "y")
                game.play(x, y)
            elif path == "/api/undo":
                game.undo()
            elif path == "/api/redo":
                game.redo()
            elif path == "/api/goto":
                with game.cond:
                    n = len(game.record)
                game.goto(int_field(body, "cursor", 0, n, "The move number"), "goto")
            elif path == "/api/stop":
                game.stop()
            elif path == "/api/analyse":
                game.request("analyse")
            elif path == "/api/engine-move":
                game.request("move")
            elif path == "/api/load":
                text = body.get("sgf")
                if not isinstance(text, str):
                    raise Refusal("The request needs the SGF text in \"sgf\".", 400)
                players = body.get("players", "none")
                if players not in PLAYERS:
                    raise Refusal("Who plays Black must be one of: " + ", ".join(PLAYERS) + ".",
                                  400)
                with game.cond:
                    turn_ms = game.turn_ms
                if "turn_ms" in body:
                    turn_ms = int_field(body, "turn_ms", *TURN_MS_RANGE,
                                        "The engine's time per move (ms)")
                game.load(text, players, turn_ms)
            else:
                raise Refusal(f"No such request: {path}", 404)
        except Refusal as e:
            return self.send_error_json(e.status, str(e))
        with game.cond:
            state = game.state()
        self.send_json(200, state)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # A short backlog: the page makes few requests at a time.
    request_queue_size = 16


def main(argv=None):
    ap = argparse.ArgumentParser(description="Play and analyse with the engine in the browser.")
    ap.add_argument("--engine", default=DEFAULT_ENGINE,
                    help="engine command line (default: build/pbrain-quillmoor)")
    ap.add_argument("--port", type=int, default=8000, help="port on 127.0.0.1 (0: any free one)")
    ap.add_argument("--verbose", action="store_true", help="log every request")
    args = ap.parse_args(argv)
    words = shlex.split(args.engine)
    if not words or not (shutil.which(words[0]) or os.access(words[0], os.X_OK)):
        print(f"error: no engine at {args.engine!r}: build it first (see README), or give "
              "--engine", file=sys.stderr)
        return 2
    if not 0 <= args.port <= 65535:
        ap.error("--port must be 0 to 65535")
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as e:
        print(f"error: cannot listen on 127.0.0.1:{args.port}: {e}", file=sys.stderr)
        return 2
    server.game = Game(args.engine)
    server.verbose = args.verbose
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    thread = threading.Thread(target=server.serve_forever, name="http", daemon=True)
    thread.start()
    print(f"Quillmoor board: http://127.0.0.1:{server.server_address[1]}/  (Ctrl-C to stop)",
          flush=True)
    try:
        while not stop.wait(0.5):
            pass
    finally:
        server.shutdown()
        server.game.close()
        match.kill_live_engines()
        server.server_close()
    print("Board stopped.", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
