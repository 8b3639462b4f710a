#!/usr/bin/env python3
"""Plays games between two Gomocup-protocol engines and referees them, as a tournament manager does.

    tools/match.py --engine1 build/pbrain-quillmoor --engine2 ../old/pbrain-quillmoor \\
        --size 15 --rule 0 --turn-ms 1000 --openings tools/openings/freestyle15.txt \\
        --concurrency 2 --sgf-dir games --summary games/summary.tsv --sprt 0,10,0.05,0.05

Each game starts two fresh engine processes. The referee (rules.py, shared with the board) is
independent of the engines: it judges fives under the rule, Black's renju fouls, a full board,
and every engine fault (a reply that is late, missing, unparsable, off the board or on a stone, a
crash, too much memory). An engine that faults loses the game.

Standard library only, so that it runs wherever python3 does; with --cluster the games are
played on a dask.distributed cluster (cluster.py, which needs Debian's python3-distributed).
"""

import argparse
import math
import os
import queue
import re
import shlex
import subprocess
import sys
import threading
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from dataclasses import dataclass, field

from rules import (  # noqa: F401 (the referee's names are also used through this module)
    BLACK, COLOUR_NAMES, DOUBLE_FOUR, DOUBLE_THREE, EMPTY, FOUL_NAMES, NO_FOUL, OVERLINE,
    RULE_EXACT, RULE_FREE, RULE_NAMES, RULE_RENJU, WALL, WHITE, Board)

# ---------------------------------------------------------------------------------------------
# Engine processes

MOVE_RE = re.compile(r"^\s*(-?\d+)\s*,\s*(-?\d+)\s*$")
# The search's last word before its move: "MESSAGE Nodes=..., depth=d-s, Evaluation=v", or a win
# played at once by the threat searches.
SEARCH_RE = re.compile(r"^MESSAGE Nodes=\d+, .*depth=(\d+)-\d+, Evaluation=(-?\d+)\s*$")
FORCED_WIN_PREFIX = "MESSAGE Here it is!"
WIN_SCORE = 20000  # the engine's score of a win found at the root
_live_engines = set()
_live_lock = threading.Lock()


def peak_rss_kb(pid):
    """VmHWM of a live process in kB, or 0 when /proc does not have it (exited, not Linux)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


class Engine:
    def __init__(self, command):
        self.proc = subprocess.Popen(shlex.split(command), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.lines = queue.Queue()
        self.peak_kb = 0
        self.longest_ms = 0.0
        self.first_request = True
        self.send_lock = threading.Lock()
        with _live_lock:
            _live_engines.add(self)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        # Each line is stamped on arrival so that queueing delays do not count against the engine.
        for raw in iter(self.proc.stdout.readline, b""):
            self.lines.put((time.monotonic(), raw.decode("utf-8", "replace").strip()))
        self.lines.put((time.monotonic(), None))

    def send(self, line):
        # A YXSTOP may come from another thread than the one that sends the moves.
        with self.send_lock:
            try:
                self.proc.stdin.write((line + "\n").encode())
                self.proc.stdin.flush()
                return True
            except (OSError, ValueError):
                return False

    def sample_memory(self):
        self.peak_kb = max(self.peak_kb, peak_rss_kb(self.proc.pid))

    def reply(self, until, stop_at=None, on_message=None, info=False):
        """Next line that is not a MESSAGE/DEBUG line: (time, line), (time, None) at end of output,
        or None when nothing came by `until`. Sends YXSTOP once at `stop_at`. The MESSAGE and
        DEBUG lines passed on the way go to `on_message`, when given; with `info`, so do the
        lines whose first word is INFO (the detail blocks of an engine under INFO show_detail)."""
        passed = ("MESSAGE", "DEBUG", "INFO") if info else ("MESSAGE", "DEBUG")
        while True:
            now = time.monotonic()
            if stop_at is not None and now >= stop_at:
                self.send("YXSTOP")
                stop_at = None
            wake = until if stop_at is None else min(until, stop_at)
            if now >= until:
                return None
            try:
                t, line = self.lines.get(timeout=max(0.0, wake - now))
            except queue.Empty:
                continue
            if line is None:
                return t, None
            word = line.split(" ", 1)[0].upper()
            if line and word not in passed:
                return t, line
            if line and on_message:
                on_message(line)

    def exit_status(self):
        try:
            return self.proc.wait(timeout=1.0)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            self.sample_memory()
            self.send("END")
            try:
                self.proc.wait(timeout=1.0)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Closing the output under a reader still inside readline() fails in that thread.
        self.reader.join(timeout=1.0)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        with _live_lock:
            _live_engines.discard(self)


def kill_live_engines():
    with _live_lock:
        engines = list(_live_engines)
    for engine in engines:
        if engine.proc.poll() is None:
            engine.proc.kill()


# ---------------------------------------------------------------------------------------------
# One game


@dataclass
class Config:
    engine1: str
    engine2: str
    name1: str = "engine1"
    name2: str = "engine2"
    size: int = 15
    rule: int = RULE_FREE
    turn_ms: int = 1000
    # Time odds: a turn time of the engine's own (0: turn_ms), told to it and enforced.
    turn_ms1: int = 0
    turn_ms2: int = 0
    match_ms: int = 0
    tolerance_ms: int = 1000
    nodes1: int = 0
    nodes2: int = 0
    max_memory_mb: int = 0
    # INFO thread_num for each engine (0: not sent).
    threads1: int = 0
    threads2: int = 0
    # How long past the deadline a reply is still waited for, so that a late move is told from
    # an engine that does not answer at all.
    hang_ms: int = 1000
    start_ms: int = 15000
    # Openings agreed through SWAP2BOARD (see swap2_opening).
    swap2: bool = False
    # Further INFO lines for both engines, such as "plus 1".
    extra_info: tuple = ()

    def turn_of(self, number):
        """Engine `number`'s (1 or 2) turn time."""
        own = self.turn_ms1 if number == 1 else self.turn_ms2
        return own or self.turn_ms


@dataclass
class GameResult:
    index: int
    opening_index: int
    engine1_black: bool
    winner: int  # BLACK, WHITE or EMPTY for a draw
    reason: str  # five, foul, draw, time, crash, illegal, memory
    detail: str
    moves: list = field(default_factory=list)  # (x, y, colour, ms or None for opening stones)
    opening_len: int = 0
    peak_kb: dict = field(default_factory=dict)  # engine number -> kB
    longest_ms: dict = field(default_factory=dict)  # engine number -> ms
    swap2: str = ""  # with --swap2: how the opening was agreed
    # Per engine move, in the order of `moves`: (score, depth) of the search that chose it, from
    # the mover's side, or None when its lines did not say.
    searches: dict = field(default_factory=dict)  # index in moves -> (score, depth) or None

    def engine1_score(self):
        if self.winner == EMPTY:
            return 0.5
        return 1.0 if (self.winner == BLACK) == self.engine1_black else 0.0

    def result_text(self):
        return {BLACK: "1-0", WHITE: "0-1", EMPTY: "1/2-1/2"}[self.winner]


def parse_openings(path, size):
    """Openings as lists of (x, y), Black first, from centre-relative "dx,dy, dx,dy" lines."""
    openings = []
    centre = size // 2
    with open(path) as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            values = [int(v) for v in re.split(r"[\s,]+", text.strip(", ")) if v]
            if len(values) % 2:
                raise ValueError(f"{path}:{number}: odd number of coordinates")
            stones = [(centre + values[i], centre + values[i + 1])
                      for i in range(0, len(values), 2)]
            board = Board(size)
            for i, (x, y) in enumerate(stones):
                if not board.on_board(x, y) or board.get(x, y) != EMPTY:
                    raise ValueError(f"{path}:{number}: stone {x},{y} off the board or repeated")
                board.place(x, y, BLACK if i % 2 == 0 else WHITE)
            openings.append(stones)
    return openings


def search_note(lines):
    """(score, depth) of the search whose MESSAGE lines these are: its final report, or a win
    at once (depth 0) from the threat searches; None when neither came."""
    note = None
    for line in lines:
        m = SEARCH_RE.match(line)
        if m:
            note = (int(m.group(2)), int(m.group(1)))
        elif line.startswith(FORCED_WIN_PREFIX):
            note = (WIN_SCORE, 0)
    return note


def play_game(cfg, index, opening=(), opening_index=-1, engine1_black=True):
    board = Board(cfg.size, cfg.rule)
    engines = {1: Engine(cfg.engine1)}
    try:
        engines[2] = Engine(cfg.engine2)
    except OSError:
        engines[1].close()
        raise
    number = {BLACK: 1 if engine1_black else 2, WHITE: 2 if engine1_black else 1}
    result = GameResult(index, opening_index, engine1_black, EMPTY, "", "",
                        opening_len=len(opening))

    def finish(winner, reason, detail):
        result.winner, result.reason, result.detail = winner, reason, detail
        return result

    try:
        outcome = None
        for colour in (BLACK, WHITE):
            engine = engines[number[colour]]
            engine.send(f"START {cfg.size}")
            reply = engine.reply(time.monotonic() + cfg.start_ms / 1000)
            if reply is None or reply[1] != "OK":
                got = "no reply" if reply is None else ("exit" if reply[1] is None else reply[1])
                outcome = (BLACK + WHITE - colour, "crash",
                           f"{COLOUR_NAMES[colour]} did not answer START with OK ({got})")
                break
        if outcome:
            return finish(*outcome)
        for n, engine in engines.items():
            engine.send(f"INFO timeout_turn {cfg.turn_of(n)}")
            engine.send(f"INFO timeout_match {cfg.match_ms}")
            if cfg.max_memory_mb:
                engine.send(f"INFO max_memory {cfg.max_memory_mb * 1024 * 1024}")
            engine.send("INFO game_type 1")
            engine.send(f"INFO rule {cfg.rule}")
            nodes = cfg.nodes1 if n == 1 else cfg.nodes2
            if nodes:
                engine.send(f"INFO max_node {nodes}")
            threads = cfg.threads1 if n == 1 else cfg.threads2
            if threads:
                engine.send(f"INFO thread_num {threads}")
            for info in cfg.extra_info:
                engine.send(f"INFO {info}")

        known = None
        if cfg.swap2:
            # engine1_black tells which engine opens; the answers decide the colours.
            engine_time = {1: cfg.match_ms, 2: cfg.match_ms}
            outcome, number, known = swap2_opening(cfg, engines, board, result, opening[:3],
                                                   number[BLACK], engine_time)
            result.engine1_black = number[BLACK] == 1
            if outcome:
                return finish(*outcome)
            result.opening_len = len(result.moves)
            opening = result.moves
        else:
            for i, (x, y) in enumerate(opening):
                colour = BLACK if i % 2 == 0 else WHITE
                result.moves.append((x, y, colour, None))
                board.place(x, y, colour)
        to_move = WHITE if len(result.moves) % 2 else BLACK
        # Without a match limit time_left is sent as the largest value the protocol's int holds.
        time_left = {BLACK: cfg.match_ms, WHITE: cfg.match_ms}
        if known:
            time_left = {BLACK: engine_time[number[BLACK]], WHITE: engine_time[number[WHITE]]}

        while True:
            engine = engines[number[to_move]]
            name = COLOUR_NAMES[to_move]
            engine.send(f"INFO time_left {time_left[to_move] if cfg.match_ms else 2147483647}")
            if known and engine.first_request and known[number[to_move]] >= len(result.moves) - 1:
                # After SWAP2BOARD the engine's record holds the opening up to its own answer.
                last = result.moves[-1]
                engine.send("BEGIN" if known[number[to_move]] == len(result.moves)
                            else f"TURN {last[0]},{last[1]}")
            elif engine.first_request and board.stones == 0:
                engine.send("BEGIN")
            elif engine.first_request and opening:
                engine.send("BOARD")
                for x, y, colour, _ in result.moves:
                    engine.send(f"{x},{y},{1 if colour == to_move else 2}")
                engine.send("DONE")
            else:
                last = result.moves[-1]
                engine.send(f"TURN {last[0]},{last[1]}")
            engine.first_request = False
            sent = time.monotonic()
            limit = cfg.turn_of(number[to_move])
            if cfg.match_ms:
                limit = max(0, min(limit, time_left[to_move]))
            allowed = limit + cfg.tolerance_ms
            said = []
            reply = engine.reply(sent + (allowed + cfg.hang_ms) / 1000, stop_at=sent + limit / 1000,
                                 on_message=said.append)
            engine.sample_memory()
            if reply is None:
                return finish(BLACK + WHITE - to_move, "time",
                              f"{name} gave no move within {allowed + cfg.hang_ms} ms")
            t, line = reply
            elapsed = (t - sent) * 1000
            if line is None:
                status = engine.exit_status()
                return finish(BLACK + WHITE - to_move, "crash",
                              f"{name} exited (status {status}) instead of moving")
            engine.longest_ms = max(engine.longest_ms, elapsed)
            if elapsed > allowed:
                return finish(BLACK + WHITE - to_move, "time",
                              f"{name} moved after {elapsed:.0f} ms (limit {limit} ms + tolerance "
                              f"{cfg.tolerance_ms} ms)")
            if cfg.max_memory_mb and engine.peak_kb > cfg.max_memory_mb * 1024:
                return finish(BLACK + WHITE - to_move, "memory",
                              f"{name} used {engine.peak_kb / 1024:.0f} MB "
                              f"(limit {cfg.max_memory_mb} MB)")
            time_left[to_move] -= round(elapsed)
            match = MOVE_RE.match(line)
            if not match:
                return finish(BLACK + WHITE - to_move, "illegal",
                              f"{name} answered {line[:60]!r}, not a move")
            x, y = int(match.group(1)), int(match.group(2))
            if not board.on_board(x, y):
                return finish(BLACK + WHITE - to_move, "illegal", f"{name} played {x},{y} off the board")
            if board.get(x, y) != EMPTY:
                return finish(BLACK + WHITE - to_move, "illegal",
                              f"{name} played {x},{y} on an occupied cell")
            result.searches[len(result.moves)] = search_note(said)
            result.moves.append((x, y, to_move, round(elapsed)))
            outcome = board.play(x, y, to_move)
            if outcome:
                winner, reason, detail = outcome
                return finish(winner if winner else EMPTY, reason, detail)
            to_move = BLACK + WHITE - to_move
    finally:
        for n, engine in engines.items():
            engine.close()
            result.peak_kb[n] = engine.peak_kb
            result.longest_ms[n] = round(engine.longest_ms)


# ---------------------------------------------------------------------------------------------
# Swap2 openings (--swap2)
#
# The opening is agreed through SWAP2BOARD, as under the Gomoku World Championship rules. The
# opener places three stones (its answer to SWAP2BOARD with no stones; or the manager places the
# first three of an opening file for it). The other engine answers SWAP (it takes Black), one
# move (it stays White and plays the fourth stone) or two moves (a fourth and a fifth stone);
# after two moves the opener answers SWAP2BOARD with the five stones: SWAP (it takes Black) or one
# move (it stays White and plays the sixth). Every answer is judged like a move: in time, of the
# right form, and on empty cells of the board.

SWAP2_FORMS = {0: (3,), 3: (0, 1, 2), 5: (0, 1)}  # stones given -> cell counts allowed, 0 = SWAP
SWAP2_CELL_RE = re.compile(r"^(-?\d+),(-?\d+)$")


def parse_swap2_answer(line, given):
    """An answer to SWAP2BOARD with `given` stones: "SWAP" or a list of (x, y), or None when it
    is neither, or is not a form allowed after that many stones."""
    if line == "SWAP":
        return "SWAP" if 0 in SWAP2_FORMS[given] else None
    cells = []
    for word in line.split():
        m = SWAP2_CELL_RE.match(word)
        if not m:
            return None
        cells.append((int(m.group(1)), int(m.group(2))))
    return cells if cells and len(cells) in SWAP2_FORMS[given] else None


def swap2_request(cfg, engine, name, stones, time_left, turn_ms):
    """Sends SWAP2BOARD with the stones and judges the answer's timing and form. Returns
    ("SWAP" or cells, elapsed ms) or, for a fault, (None, (reason, text))."""
    engine.send(f"INFO time_left {time_left if cfg.match_ms else 2147483647}")
    engine.send("SWAP2BOARD")
    for x, y in stones:
        engine.send(f"{x},{y}")
    engine.send("DONE")
    sent = time.monotonic()
    limit = turn_ms
    if cfg.match_ms:
        limit = max(0, min(limit, time_left))
    allowed = limit + cfg.tolerance_ms
    reply = engine.reply(sent + (allowed + cfg.hang_ms) / 1000, stop_at=sent + limit / 1000)
    engine.sample_memory()
    if reply is None:
        return None, ("time", f"{name} gave no swap2 answer within {allowed + cfg.hang_ms} ms")
    t, line = reply
    if line is None:
        return None, ("crash", f"{name} exited (status {engine.exit_status()}) instead of answering "
                               f"SWAP2BOARD")
    elapsed = (t - sent) * 1000
    engine.longest_ms = max(engine.longest_ms, elapsed)
    if elapsed > allowed:
        return None, ("time", f"{name} answered SWAP2BOARD after {elapsed:.0f} ms (limit {limit} ms "
                              f"+ tolerance {cfg.tolerance_ms} ms)")
    if cfg.max_memory_mb and engine.peak_kb > cfg.max_memory_mb * 1024:
        return None, ("memory", f"{name} used {engine.peak_kb / 1024:.0f} MB "
                                f"(limit {cfg.max_memory_mb} MB)")
    answer = parse_swap2_answer(line, len(stones))
    if answer is None:
        return None, ("illegal", f"{name} answered SWAP2BOARD with {len(stones)} stones by "
                                 f"{line[:60]!r}")
    return answer, round(elapsed)


def swap2_opening(cfg, engines, board, result, opening, opener, time_left):
    """Agrees the opening through SWAP2BOARD; `opener` is the engine number that opens, time_left
    the match time of each engine number (spent here too). Places the
    stones on the board and in result.moves and returns (outcome or None, number, known): number
    maps each colour to its engine, known each engine to the number of moves its game record
    holds. A faulting engine loses; until the colours are chosen the opener counts as Black."""
    other = 3 - opener
    number = {BLACK: opener, WHITE: other}
    known = {1: 0, 2: 0}
    names = {opener: "the opener", other: "the second player"}
    steps = []

    def place(cells, who):
        for x, y in cells:
            if not board.on_board(x, y) or board.get(x, y) != EMPTY:
                return ("illegal", f"{names[who]} placed {x},{y} "
                                   f"{'off the board' if not board.on_board(x, y) else 'on a stone'}")
            colour = BLACK if board.stones % 2 == 0 else WHITE
            result.moves.append((x, y, colour, None))
            if board.play(x, y, colour):
                return ("illegal", f"{names[who]}'s opening stone {x},{y} ends the game")
        return None

    def fault(who, reason, text):
        loser = BLACK if who == opener else WHITE
        return (BLACK + WHITE - loser, reason, text), number, known

    def ask(who, stones):
        answer, extra = swap2_request(cfg, engines[who], names[who], stones, time_left[who],
                                      cfg.turn_of(who))
        if answer is not None:
            time_left[who] -= extra
        return answer, extra

    if opening:
        place(opening, opener)  # checked when the file was read
        steps.append("opening from the file")
    else:
        answer, extra = ask(opener, [])
        if answer is None:
            return fault(opener, *extra)
        bad = place(answer, opener)
        if bad:
            return fault(opener, *bad)
        known[opener] = 3
        steps.append("opener placed three")
    three = [(x, y) for x, y, _, _ in result.moves]
    answer, extra = ask(other, three)
    if answer is None:
        return fault(other, *extra)
    if answer == "SWAP":
        number = {BLACK: other, WHITE: opener}
        known[other] = 3
        steps.append("second player swapped")
    else:
        bad = place(answer, other)
        if bad:
            return fault(other, *bad)
        known[other] = 3 + len(answer)
        if len(answer) == 1:
            steps.append("second player stayed White")
        else:
            five = [(x, y) for x, y, _, _ in result.moves]
            steps.append("second player added two")
            answer, extra = ask(opener, five)
            if answer is None:
                return fault(opener, *extra)
            if answer == "SWAP":
                known[opener] = 5
                steps.append("opener took Black")
            else:
                bad = place(answer, opener)
                if bad:
                    return fault(opener, *bad)
                number = {BLACK: other, WHITE: opener}
                known[opener] = 6
                steps.append("opener stayed White")
    result.swap2 = ", ".join(steps)
    return None, number, known


# ---------------------------------------------------------------------------------------------
# Statistics


def elo_from_score(score):
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400 * math.log10(1 / score - 1)


def score_from_elo(elo):
    return 1 / (1 + 10 ** (-elo / 400))


def elo_estimate(wins, losses, draws):
    """Logistic Elo difference and the half-width of its 95% interval, from the per-game score's
    normal approximation."""
    n = wins + losses + draws
    if n == 0:
        return 0.0, math.inf
    s = (wins + draws / 2) / n
    var = (wins * (1 - s) ** 2 + losses * s ** 2 + draws * (0.5 - s) ** 2) / n
    se = math.sqrt(var / n)
    if s in (0, 1):
        return elo_from_score(s), math.inf
    low, high = elo_from_score(s - 1.96 * se), elo_from_score(s + 1.96 * se)
    return elo_from_score(s), (high - low) / 2


def pair_estimate(results):
    """Games 2k and 2k+1 play one opening with colours swapped. Between near-deterministic
    engines an opening often goes to the same colour whoever plays it: such a split pair is even,
    and the two games of a pair are not independent, which the per-game interval ignores.
    Returns the count of complete pairs by engine 1's points in them (2, 1.5, 1, 0.5, 0), and the
    Elo difference with the half-width of its 95% interval from the per-pair score's variance."""
    by_pair = {}
    for r in results:
        by_pair.setdefault(r.index // 2, []).append(r.engine1_score())
    points = [sum(p) for p in by_pair.values() if len(p) == 2]
    counts = [points.count(v) for v in (2, 1.5, 1, 0.5, 0)]
    n = len(points)
    if n == 0:
        return counts, 0.0, math.inf
    s = sum(points) / (2 * n)
    var = sum((p / 2 - s) ** 2 for p in points) / n
    if s in (0, 1) or var == 0:
        return counts, elo_from_score(s), math.inf
    se = math.sqrt(var / n)
    low, high = elo_from_score(max(s - 1.96 * se, 0)), elo_from_score(min(s + 1.96 * se, 1))
    return counts, elo_from_score(s), (high - low) / 2


def sprt_llr(wins, losses, draws, elo0, elo1):
    """Log-likelihood ratio of H1 (elo1) against H0 (elo0), logistic Elo, by the normal
    approximation of the generalised SPRT on trinomial (win/loss/draw) results:
    LLR = N (s1 - s0) (2 s - s0 - s1) / (2 var), s the mean score and var its per-game variance.
    Half a win and half a loss are added first: one-sided results have no variance, and the
    approximation would then end the test after a single game."""
    if wins + losses + draws == 0:
        return 0.0
    w, l, d = wins + 0.5, losses + 0.5, draws
    n = w + l + d
    s = (w + d / 2) / n
    var = (w * (1 - s) ** 2 + l * s ** 2 + d * (0.5 - s) ** 2) / n
    s0, s1 = score_from_elo(elo0), score_from_elo(elo1)
    return n * (s1 - s0) * (2 * s - s0 - s1) / (2 * var)


def sprt_bounds(alpha, beta):
    return math.log(beta / (1 - alpha)), math.log((1 - beta) / alpha)


# ---------------------------------------------------------------------------------------------
# Records


def sgf_escape(text):
    return text.replace("\\", "\\\\").replace("]", "\\]")


def sgf_text(cfg, result, date=None):
    black = cfg.name1 if result.engine1_black else cfg.name2
    white = cfg.name2 if result.engine1_black else cfg.name1
    if result.winner == EMPTY:
        re_value = "Draw"
    else:
        suffix = {"five": "", "time": "T"}.get(result.reason, "F")
        re_value = f"{'B' if result.winner == BLACK else 'W'}+{suffix}"
    comment = f"{result.detail}. Rule: {RULE_NAMES[cfg.rule]}."
    if result.opening_len and not result.swap2:
        comment += f" Opening {result.opening_index + 1}: first {result.opening_len} stones."
    if result.swap2:
        comment += f" Swap2: {result.swap2}."
    return sgf_record(cfg.size, cfg.rule, black, white, re_value, f"game {result.index + 1}",
                      comment, result.moves, date)


def sgf_record(size, rule, black, white, re_value, game_name, comment, moves, date=None,
               app="quillmoor-match:1"):
    """One game as SGF; moves are (x, y, colour, ms or None for opening stones). re_value None
    leaves out the result (a game still going on)."""
    letter = "abcdefghijklmnopqrstuvwxyz"
    head = (f"(;FF[4]GM[4]SZ[{size}]CA[UTF-8]AP[{app}]"
            f"RU[{RULE_NAMES[rule]}]PB[{sgf_escape(black)}]PW[{sgf_escape(white)}]")
    if re_value:
        head += f"RE[{re_value}]"
    head += f"GN[{sgf_escape(game_name)}]"
    if date:
        head += f"DT[{date}]"
    nodes = [head + f"C[{sgf_escape(comment)}]"]
    for x, y, colour, ms in moves:
        note = "opening" if ms is None else f"{ms} ms"
        nodes.append(f";{'B' if colour == BLACK else 'W'}[{letter[x]}{letter[y]}]C[{note}]")
    return "\n".join(nodes) + ")\n"


def summary_line(cfg, result, sgf_name):
    black = cfg.name1 if result.engine1_black else cfg.name2
    white = cfg.name2 if result.engine1_black else cfg.name1
    e1 = {1.0: "W", 0.0: "L", 0.5: "D"}[result.engine1_score()]
    played = len(result.moves) - result.opening_len
    return "\t".join(str(v) for v in (
        result.index + 1, result.opening_index + 1 if result.opening_len else "-", black, white,
        result.result_text(), e1, result.reason, played, result.longest_ms.get(1, 0),
        result.longest_ms.get(2, 0), result.peak_kb.get(1, 0), result.peak_kb.get(2, 0),
        sgf_name or "-", result.detail))


SUMMARY_HEADER = ("# game\topening\tblack\twhite\tresult\tengine1\treason\tmoves\tmax_ms1\tmax_ms2"
                  "\tpeak_kb1\tpeak_kb2\tsgf\tdetail")


# ---------------------------------------------------------------------------------------------
# The match


def format_elo(value):
    return f"{round(value, 1) + 0.0:+.1f}" if math.isfinite(value) else ("+inf" if value > 0 else "-inf")


class LocalPlayer:
    """Plays games in threads of this process, `concurrency` at a time. The cluster's player
    (cluster.py) has the same methods."""

    def __init__(self, cfg, concurrency=1):
        self.cfg = cfg
        self.concurrency = max(1, concurrency)
        self.pool = ThreadPoolExecutor(max_workers=self.concurrency)

    def slots(self):
        """How many games to have going at once."""
        return self.concurrency

    def submit(self, game):
        """Starts a game, play_game's arguments after the config; returns its handle."""
        return self.pool.submit(play_game, self.cfg, *game)

    def wait(self, running):
        """(finished, still running) handles, once at least one has finished."""
        return wait(running, return_when=FIRST_COMPLETED)

    def result(self, handle):
        return handle.result()

    def cancel(self, running):
        """Cancels the games of `running` that have not started; returns their handles."""
        return {f for f in running if f.cancel()}

    def abort(self):
        kill_live_engines()

    def close(self):
        self.pool.shutdown(wait=True)


def play_games(player, games, on_result, decided=lambda: False):
    """Plays `games` (play_game's arguments after the config) in order on the player, as many at
    once as it has slots, and passes each GameResult to on_result as it finishes. Once decided()
    is true no further game starts and the ones sent but not started are cancelled; the games
    going on are played out and passed on, as their engines' time is spent already."""
    pending = list(reversed(games))
    running = set()
    cancelled = False
    try:
        while pending or running:
            if not cancelled and decided():
                cancelled = True
                pending.clear()
                running -= player.cancel(running)
            while pending and len(running) < player.slots():
                running.add(player.submit(pending.pop()))
            if not running:
                break
            done, running = player.wait(running)
            for handle in done:
                on_result(player.result(handle))
    except BaseException:
        player.abort()
        raise
    finally:
        player.close()


def read_resumed(path, cfg, schedule, swap2=False):
    """The games already in a summary file, as GameResults in the file's (finishing) order, with
    what the statistics and the report need (no moves). Each line must agree with the schedule:
    the same names, colours and opening. A last line cut short by a killed runner is removed
    from the file, so that the lines appended after it stay whole."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        data = data[:data.rfind(b"\n") + 1]
        with open(path, "r+b") as f:
            f.truncate(len(data))
    results = []
    seen = set()
    winners = {"1-0": BLACK, "0-1": WHITE, "1/2-1/2": EMPTY}
    by_index = {k: (o, black) for k, _, o, black in schedule}
    for number, line in enumerate(data.decode("utf-8", "replace").split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t", 13)

        def bad(why):
            return ValueError(f"{path}:{number}: {why}; resume with the settings it was made with")

        if len(fields) != 14:
            raise bad("not a summary line")
        try:
            index = int(fields[0]) - 1
            longest = {1: int(fields[8]), 2: int(fields[9])}
            peak = {1: int(fields[10]), 2: int(fields[11])}
        except ValueError:
            raise bad("not a summary line") from None
        if index not in by_index or index in seen:
            raise bad(f"game {index + 1} is not one of this match's games or is there twice")
        seen.add(index)
        o, engine1_black = by_index[index]
        names = {fields[2], fields[3]}
        if names != {cfg.name1, cfg.name2} or fields[4] not in winners:
            raise bad(f"game {index + 1} was not played between {cfg.name1} and {cfg.name2}")
        black_is_engine1 = fields[2] == cfg.name1
        # A swap2 game without an opening file names opening 0 once its stones are placed.
        openings = {str(o + 1)} if o >= 0 else {"-", "0"} if swap2 else {"-"}
        if fields[1] not in openings or (not swap2 and black_is_engine1 != engine1_black):
            raise bad(f"game {index + 1} was played with another opening or colour")
        result = GameResult(index, o, black_is_engine1, winners[fields[4]], fields[6],
                            fields[13], peak_kb=peak, longest_ms=longest)
        results.append(result)
    return results


def run_match(cfg, games, openings=(), concurrency=1, sgf_dir=None, summary=None, sprt=None,
              out=sys.stdout, resume=False, player=None):
    """Plays the games (colours alternating, each opening twice with colours swapped) on the
    player (default: `concurrency` threads here) and returns the finished GameResults in
    finishing order. With `resume`, the games already in the summary file count and only the
    missing ones are played."""
    schedule = []
    for k in range(games):
        if openings:
            o = (k // 2) % len(openings)
            schedule.append((k, openings[o], o, k % 2 == 0))
        else:
            schedule.append((k, (), -1, k % 2 == 0))
    if sgf_dir:
        os.makedirs(sgf_dir, exist_ok=True)
    resumed = read_resumed(summary, cfg, schedule, cfg.swap2) if resume and summary else []
    results = []
    wld = [0, 0, 0]
    decided = None

    def count(result):
        nonlocal decided
        results.append(result)
        wld[{1.0: 0, 0.0: 1, 0.5: 2}[result.engine1_score()]] += 1
        if sprt and not decided:
            llr = sprt_llr(*wld, sprt[0], sprt[1])
            low, high = sprt_bounds(sprt[2], sprt[3])
            if llr <= low or llr >= high:
                decided = "H1 accepted" if llr >= high else "H0 accepted"

    # The earlier games count in the order they finished, so that the SPRT decides as it would
    # have in one run.
    for result in resumed:
        count(result)
    if resumed:
        print(f"Resumed {len(resumed)} games from {summary}: {cfg.name1} W-L-D "
              f"{wld[0]}-{wld[1]}-{wld[2]}" + (f", {decided}" if decided else ""), file=out,
              flush=True)
    fresh = not (resume and summary and os.path.exists(summary))
    summary_file = open(summary, "w" if fresh else "a") if summary else None
    if summary_file and summary_file.tell() == 0:
        summary_file.write(SUMMARY_HEADER + "\n")
        summary_file.flush()
    date = time.strftime("%Y-%m-%d")
    played = {r.index for r in resumed}

    def finished(result):
        count(result)
        sgf_name = None
        if sgf_dir:
            sgf_name = f"game{result.index + 1:04d}.sgf"
            with open(os.path.join(sgf_dir, sgf_name), "w") as f:
                f.write(sgf_text(cfg, result, date))
        if summary_file:
            summary_file.write(summary_line(cfg, result, sgf_name) + "\n")
            summary_file.flush()
        black = cfg.name1 if result.engine1_black else cfg.name2
        white = cfg.name2 if result.engine1_black else cfg.name1
        elo, err = elo_estimate(*wld)
        line = (f"Game {result.index + 1}/{games}: {black} (B) - {white} (W) "
                f"{result.result_text()} {result.detail}, "
                f"{len(result.moves) - result.opening_len} moves"
                f"{f' (swap2: {result.swap2})' if result.swap2 else ''} | "
                f"{cfg.name1} W-L-D {wld[0]}-{wld[1]}-{wld[2]}, "
                f"Elo {format_elo(elo)} +/- {err:.1f}")
        if sprt:
            llr = sprt_llr(*wld, sprt[0], sprt[1])
            low, high = sprt_bounds(sprt[2], sprt[3])
            line += f", LLR {llr:.2f} ({low:.2f}, {high:.2f})"
        print(line, file=out, flush=True)

    todo = [] if decided else [game for game in schedule if game[0] not in played]
    try:
        play_games(player or LocalPlayer(cfg, concurrency), todo, finished, lambda: decided)
    finally:
        if summary_file:
            summary_file.close()
    report(cfg, results, wld, sprt, decided, out)
    return results


def report(cfg, results, wld, sprt, decided, out):
    n = sum(wld)
    elo, err = elo_estimate(*wld)
    score = (wld[0] + wld[2] / 2) / n if n else 0.0
    print(f"\n{cfg.name1} vs {cfg.name2}: {n} games, W-L-D {wld[0]}-{wld[1]}-{wld[2]} "
          f"(score {100 * score:.1f}%)", file=out)
    print(f"Elo difference: {format_elo(elo)} +/- {err:.1f} (95%)", file=out)
    if sprt:
        llr = sprt_llr(*wld, sprt[0], sprt[1])
        low, high = sprt_bounds(sprt[2], sprt[3])
        print(f"SPRT elo0={sprt[0]:g} elo1={sprt[1]:g} alpha={sprt[2]:g} beta={sprt[3]:g}: "
              f"LLR {llr:.2f} (bounds {low:.2f}, {high:.2f}): {decided or 'no decision'}",
              file=out)
    counts, pair_elo, pair_err = pair_estimate(results)
    if sum(counts):
        print(f"Pairs (one opening, colours swapped): {sum(counts)}; {cfg.name1}'s points "
              f"2/1.5/1/0.5/0: {'/'.join(map(str, counts))}; Elo {format_elo(pair_elo)} "
              f"+/- {pair_err:.1f} (95%, by pairs)", file=out)
    reasons = {}
    for r in results:
        reasons[r.reason] = reasons.get(r.reason, 0) + 1
    print("Endings: " + ", ".join(f"{k} {v}" for k, v in sorted(reasons.items())), file=out)
    for r in sorted(results, key=lambda r: r.index):
        if r.reason not in ("five", "draw"):
            print(f"  game {r.index + 1}: {r.detail}", file=out)
    for n_, name in ((1, cfg.name1), (2, cfg.name2)):
        peaks = [r.peak_kb.get(n_, 0) for r in results]
        longest = max(results, key=lambda r: r.longest_ms.get(n_, 0), default=None)
        if not results:
            continue
        print(f"{name}: peak memory max {max(peaks) / 1024:.1f} MB, mean "
              f"{sum(peaks) / len(peaks) / 1024:.1f} MB; longest move "
              f"{longest.longest_ms.get(n_, 0)} ms (game {longest.index + 1}; limit "
              f"{cfg.turn_of(n_)} ms + tolerance {cfg.tolerance_ms} ms)", file=out)
    out.flush()


def engine_name(command):
    """The file name of the program, past an interpreter or loader such as python3 or wine."""
    words = [w for w in shlex.split(command) if not w.startswith("-")]
    for word in words:
        base = os.path.basename(word)
        if not re.fullmatch(r"(python[\d.]*|wine(64)?|env|node|qemu-\S+)", base):
            return re.sub(r"\.(py|exe)$", "", base)
    return os.path.basename(words[0]) if words else "engine"


def main(argv=None):
    ap = argparse.ArgumentParser(description="Plays a match between two Gomocup engines.")
    ap.add_argument("--engine1", required=True, help="command line of the first engine")
    ap.add_argument("--engine2", required=True, help="command line of the second engine")
    ap.add_argument("--name1", help="name in records (default: the executable's file name)")
    ap.add_argument("--name2")
    ap.add_argument("--size", type=int, default=15)
    ap.add_argument("--rule", type=int, choices=(0, 1, 4), default=0,
                    help="0 freestyle, 1 exact five, 4 renju")
    ap.add_argument("--turn-ms", type=int, default=1000)
    ap.add_argument("--turn-ms1", type=int, default=0,
                    help="engine 1's own turn time, for time-odds matches (default: --turn-ms)")
    ap.add_argument("--turn-ms2", type=int, default=0, help="engine 2's own turn time")
    ap.add_argument("--match-ms", type=int, default=0, help="time per game and engine, 0: none")
    ap.add_argument("--tolerance-ms", type=int, default=1000)
    ap.add_argument("--nodes1", type=int, default=0, help="INFO max_node for engine 1")
    ap.add_argument("--nodes2", type=int, default=0)
    ap.add_argument("--threads1", type=int, default=0,
                    help="INFO thread_num for engine 1 (default: not sent)")
    ap.add_argument("--threads2", type=int, default=0)
    ap.add_argument("--max-memory-mb", type=int, default=0,
                    help="an engine whose resident set grows past this loses (0: no limit)")
    ap.add_argument("--games", type=int, help="default: each opening twice, or 2")
    ap.add_argument("--openings", help="file of centre-relative openings, one per line")
    ap.add_argument("--concurrency", type=int,
                    help="games played at once here (default 1); not with --cluster")
    ap.add_argument("--cluster", metavar="tcp://HOST:PORT",
                    help="play each game as a task on this dask.distributed scheduler's workers, "
                         "as many at once as they have threads (needs python3-distributed)")
    ap.add_argument("--sgf-dir")
    ap.add_argument("--summary", help="file for one tab-separated line per game")
    ap.add_argument("--resume", action="store_true",
                    help="keep the games already in --summary and play only the missing ones")
    ap.add_argument("--sprt", help="elo0,elo1,alpha,beta")
    ap.add_argument("--swap2", action="store_true",
                    help="agree each opening through SWAP2BOARD (the engines open, or answer the "
                         "first three stones of --openings)")
    args = ap.parse_args(argv)
    if args.swap2 and args.rule == RULE_RENJU:
        ap.error("--swap2: swap2 is not used under renju")

    if not 5 <= args.size <= 26:
        ap.error("--size must be 5..26")
    if args.cluster and args.concurrency is not None:
        ap.error("--concurrency: with --cluster the workers' threads decide how many games run")
    concurrency = 1 if args.concurrency is None else args.concurrency
    if args.turn_ms <= 0 or args.match_ms < 0 or args.tolerance_ms < 0 or concurrency < 1:
        ap.error("--turn-ms and --concurrency must be positive, times not negative")
    if args.resume and not args.summary:
        ap.error("--resume needs the --summary file of the run to go on with")
    if args.turn_ms1 < 0 or args.turn_ms2 < 0:
        ap.error("--turn-ms1 and --turn-ms2 must not be negative")
    if args.threads1 < 0 or args.threads2 < 0:
        ap.error("--threads1 and --threads2 must not be negative")
    sprt = None
    if args.sprt:
        try:
            sprt = [float(v) for v in args.sprt.split(",")]
        except ValueError:
            sprt = []
        if len(sprt) != 4 or sprt[0] >= sprt[1] or not (0 < sprt[2] < 1 and 0 < sprt[3] < 1):
            ap.error("--sprt needs elo0,elo1,alpha,beta with elo0 < elo1 and 0 < alpha, beta < 1")
    openings = []
    if args.openings:
        try:
            openings = parse_openings(args.openings, args.size)
        except (OSError, ValueError) as e:
            ap.error(str(e))
        if not openings:
            ap.error(f"{args.openings}: no openings")
    games = args.games if args.games is not None else (2 * len(openings) if openings else 2)
    name1 = args.name1 or engine_name(args.engine1)
    name2 = args.name2 or engine_name(args.engine2)
    if name1 == name2 and not (args.name1 and args.name2):
        name1, name2 = name1 + "#1", name2 + "#2"
    cfg = Config(args.engine1, args.engine2, name1, name2, args.size, args.rule, args.turn_ms,
                 args.turn_ms1, args.turn_ms2, args.match_ms, args.tolerance_ms, args.nodes1,
                 args.nodes2, args.max_memory_mb, threads1=args.threads1,
                 threads2=args.threads2, swap2=args.swap2)
    turns = (f"{cfg.turn_of(1)} ms per move" if cfg.turn_of(1) == cfg.turn_of(2) else
             f"{cfg.turn_of(1)} ms per move for {name1}, {cfg.turn_of(2)} ms for {name2}")
    print(f"{name1} vs {name2}: {games} game{'s' if games != 1 else ''}, {args.size}x{args.size} {RULE_NAMES[args.rule]}, "
          f"{turns}" + (f", {args.match_ms} ms per game" if args.match_ms else "")
          + (f", {len(openings)} openings" if openings else "")
          + (", swap2 openings" if args.swap2 else ""), flush=True)
    player = None
    try:
        if args.cluster:
            # The cluster's code imports this file as match: the running copy is that module.
            sys.modules.setdefault("match", sys.modules[__name__])
            import cluster
            player = cluster.ClusterPlayer(args.cluster, cfg)
        run_match(cfg, games, openings, concurrency, args.sgf_dir, args.summary, sprt,
                  resume=args.resume, player=player)
    except (OSError, ValueError, RuntimeError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
