#!/usr/bin/env python3
"""Plays deterministic games and compares what two builds of the engine write, line for line.

A faster build that searches the same tree must play the same games: under INFO max_node, with
time limits too generous to matter, every move request gets the same progress lines, node counts,
depths, scores and move. Only the times and speeds differ, and those are masked.

    tools/replay.py --engine-a ../old/build/pbrain-quillmoor --engine-b build/pbrain-quillmoor
    tools/replay.py --engine build/pbrain-quillmoor --record games.txt [--games 4 --nodes 3000]
    tools/replay.py --engine build/pbrain-quillmoor --check games.txt

Each game is played by two processes of one build (Black and White), driven as a manager drives
them: START, INFO, then BEGIN, BOARD (after an opening) or TURN for each move, until a five, a
foul, a full board or the move cap, as judged by match.py's referee. Exit status: 0 when every
game is identical, 1 on any difference, 2 on a usage or file error.

Standard library only.
"""

import argparse
import os
import queue
import re
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from match import (BLACK, COLOUR_NAMES, EMPTY, MOVE_RE, RULE_EXACT, RULE_FREE,  # noqa: E402
                   RULE_NAMES, RULE_RENJU, WHITE, Board, Engine, kill_live_engines,
                   parse_openings)

OPENINGS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openings")

# Time limits that never decide: an hour per move and no match limit. The search then stops only
# at the node limit or a decided score (its soft limit is a third of the budget).
TURN_MS = 3600000

DEFAULT_NODES = 20000
DEFAULT_MAX_MOVES = 60

# ---------------------------------------------------------------------------------------------
# Masking: times and speeds vary from run to run; everything else must match.

MASKS = [
    # MESSAGE Expected time=3599900ms
    (re.compile(r"^(MESSAGE Expected time=)-?\d+(ms)$"), r"\g<1>*\g<2>"),
    # MESSAGE  5;(07,09)      13 ----------      129   (the last field is the time in ms)
    (re.compile(r"^(MESSAGE\s+-?\d+;\(-?\d+,-?\d+\)\s+-?\d+ -+)\s+-?\d+$"), r"\g<1> *"),
    # MESSAGE Nodes=30000, Time=255ms, speed=117647, depth=5-8, Evaluation=10
    (re.compile(r"^(MESSAGE Nodes=-?\d+, Time=)-?\d+(ms, speed=)-?\d+(, depth=.*)$"),
     r"\g<1>*\g<2>*\g<3>"),
]


def mask(line):
    for pattern, replacement in MASKS:
        masked, n = pattern.subn(replacement, line)
        if n:
            return masked
    return line


# ---------------------------------------------------------------------------------------------
# Games and transcripts


@dataclass
class GameSetup:
    rule: int
    size: int
    nodes: int
    max_moves: int  # moves the engines play, the opening not counted
    opening: tuple = ()  # (x, y) cells, Black first
    label: str = "empty"

    def header(self):
        opening = "/".join(f"{x},{y}" for x, y in self.opening) or "-"
        return (f"rule={self.rule} size={self.size} nodes={self.nodes} "
                f"max_moves={self.max_moves} opening={opening} label={self.label}")

    def describe(self):
        return (f"{RULE_NAMES[self.rule]} {self.size}x{self.size}, {self.label}, "
                f"{self.nodes} nodes")


@dataclass
class Request:
    number: int  # the move's number in the game, opening stones included
    colour: int
    command: str  # BOARD requests on one line: BOARD x,y,who ...
    lines: list = field(default_factory=list)  # what the engine wrote, masked


@dataclass
class Transcript:
    setup: GameSetup
    requests: list = field(default_factory=list)
    end: str = ""

    def moves(self):
        return len(self.requests)

    def line_count(self):
        return sum(len(r.lines) for r in self.requests)


def default_games(nodes=DEFAULT_NODES, max_moves=DEFAULT_MAX_MOVES, rules=None, sizes=None):
    """The standard set: four games for each rule and board size, one of them from the empty
    board (BEGIN) and three from the shipped openings (BOARD), ordered so that any first few games
    already mix rules, sizes and both ways of starting."""
    combos = [(RULE_FREE, 15, "freestyle15.txt"), (RULE_EXACT, 20, "freestyle20.txt"),
              (RULE_RENJU, 15, "renju15.txt"), (RULE_FREE, 20, "freestyle20.txt"),
              (RULE_EXACT, 15, "freestyle15.txt"), (RULE_RENJU, 20, "renju15.txt")]
    combos = [c for c in combos if (rules is None or c[0] in rules)
              and (sizes is None or c[1] in sizes)]
    games = []
    used = {}  # file -> openings taken from it so far
    for rnd in range(4):
        for c, (rule, size, name) in enumerate(combos):
            if (rnd + c) % 4 == 0:
                games.append(GameSetup(rule, size, nodes, max_moves))
                continue
            openings = parse_openings(os.path.join(OPENINGS_DIR, name), size)
            # Steps of 5 through 12 openings: two rules sharing a file get different ones.
            index = 5 * used.get(name, 0) % len(openings)
            used[name] = used.get(name, 0) + 1
            games.append(GameSetup(rule, size, nodes, max_moves, tuple(openings[index]),
                                  f"{name}#{index + 1}"))
    return games


def read_reply(engine, timeout_s):
    """Lines up to and including the first one that is not a MESSAGE/DEBUG line. The last entry
    is a marker instead when the engine exits or says nothing more within timeout_s."""
    lines = []
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            _, line = engine.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            lines.append(f"<no reply within {timeout_s:g} s>")
            return lines, False
        if line is None:
            lines.append(f"<exited with status {engine.exit_status()}>")
            return lines, False
        if not line:
            continue
        lines.append(mask(line))
        if line.split(" ", 1)[0].upper() not in ("MESSAGE", "DEBUG"):
            return lines, True


def play_game(command, setup, timeout_s=300.0):
    """Plays one game with two processes of `command` and returns its Transcript."""
    transcript = Transcript(setup)
    board = Board(setup.size, setup.rule)
    engines = {}
    try:
        for colour in (BLACK, WHITE):
            engine = Engine(command)
            engines[colour] = engine
            engine.send(f"START {setup.size}")
            while True:
                lines, alive = read_reply(engine, timeout_s)
                if not alive or not lines[-1].startswith("MESSAGE"):
                    break
            if not alive or lines[-1] != "OK":
                transcript.end = f"{COLOUR_NAMES[colour]} answered START with {lines[-1]}"
                return transcript
            for info in (f"timeout_turn {TURN_MS}", "timeout_match 0", f"rule {setup.rule}",
                         f"max_node {setup.nodes}"):
                engine.send(f"INFO {info}")
        moves = []  # (x, y, colour)
        for i, (x, y) in enumerate(setup.opening):
            colour = BLACK if i % 2 == 0 else WHITE
            board.place(x, y, colour)
            moves.append((x, y, colour))
        first = {BLACK: True, WHITE: True}
        to_move = WHITE if len(moves) % 2 else BLACK
        played = 0
        while True:
            if played >= setup.max_moves:
                transcript.end = f"move cap of {setup.max_moves} reached"
                return transcript
            engine = engines[to_move]
            if first[to_move] and not moves:
                command_lines = ["BEGIN"]
            elif first[to_move] and setup.opening:
                command_lines = (["BOARD"] + [f"{x},{y},{1 if c == to_move else 2}"
                                              for x, y, c in moves] + ["DONE"])
            else:
                command_lines = [f"TURN {moves[-1][0]},{moves[-1][1]}"]
            first[to_move] = False
            for line in command_lines:
                engine.send(line)
            shown = " ".join(command_lines[:-1]) if command_lines[0] == "BOARD" \
                else command_lines[0]
            request = Request(len(moves) + 1, to_move, shown)
            transcript.requests.append(request)
            request.lines, alive = read_reply(engine, timeout_s)
            name = COLOUR_NAMES[to_move]
            if not alive:
                transcript.end = f"{name} failed: {request.lines[-1]}"
                return transcript
            match = MOVE_RE.match(request.lines[-1])
            if not match:
                transcript.end = f"{name} answered {request.lines[-1]!r}, not a move"
                return transcript
            x, y = int(match.group(1)), int(match.group(2))
            if not board.on_board(x, y) or board.get(x, y) != EMPTY:
                transcript.end = f"{name} played {x},{y}, off the board or on a stone"
                return transcript
            moves.append((x, y, to_move))
            played += 1
            outcome = board.play(x, y, to_move)
            if outcome:
                transcript.end = f"{outcome[2]} at move {len(moves)}"
                return transcript
            to_move = BLACK + WHITE - to_move
    finally:
        for engine in engines.values():
            engine.close()


def first_difference(a, b):
    """None when the transcripts agree, else (move number, colour, command, line of a, line of b);
    a missing line is shown as <nothing>, a different ending with move number None."""
    if a.setup.header() != b.setup.header():
        return None, None, "game", a.setup.header(), b.setup.header()
    for ra, rb in zip(a.requests, b.requests):
        if ra.command != rb.command:
            return ra.number, ra.colour, "request", ra.command, rb.command
        for i in range(max(len(ra.lines), len(rb.lines))):
            la = ra.lines[i] if i < len(ra.lines) else "<nothing>"
            lb = rb.lines[i] if i < len(rb.lines) else "<nothing>"
            if la != lb:
                return ra.number, ra.colour, ra.command, la, lb
    if len(a.requests) != len(b.requests):
        longer = a.requests if len(a.requests) > len(b.requests) else b.requests
        r = longer[min(len(a.requests), len(b.requests))]
        first = r.lines[0] if r.lines else "<nothing>"
        la = first if longer is a.requests else f"<game over: {a.end}>"
        lb = first if longer is b.requests else f"<game over: {b.end}>"
        return r.number, r.colour, r.command, la, lb
    if a.end != b.end:
        return None, None, "end", a.end, b.end
    return None


# ---------------------------------------------------------------------------------------------
# Transcript files: one block per game, readable and diffable.
#
#   game rule=0 size=15 nodes=3000 max_moves=12 opening=7,7/8,8 label=freestyle15.txt#1
#   > 3 Black BOARD 7,7,1 8,8,2
#   < MESSAGE Expected time=*ms
#   < 6,7
#   end move cap of 12 reached

FILE_HEADER = """\
# Replay transcripts of tools/replay.py: each game as the engine played it under INFO max_node,
# every line it wrote per move request, times and speeds masked.
"""


def write_transcripts(path, transcripts, comment=""):
    with open(path, "w") as f:
        f.write(FILE_HEADER)
        for line in comment.splitlines():
            f.write(f"# {line}\n")
        for t in transcripts:
            f.write(f"\ngame {t.setup.header()}\n")
            for r in t.requests:
                f.write(f"> {r.number} {COLOUR_NAMES[r.colour]} {r.command}\n")
                for line in r.lines:
                    f.write(f"< {line}\n")
            f.write(f"end {t.end}\n")


def parse_setup(text, where):
    try:
        fields = dict(item.split("=", 1) for item in text.split())
        opening = () if fields["opening"] == "-" else tuple(
            tuple(int(v) for v in cell.split(",")) for cell in fields["opening"].split("/"))
        setup = GameSetup(int(fields["rule"]), int(fields["size"]), int(fields["nodes"]),
                        int(fields["max_moves"]), opening, fields["label"])
    except (KeyError, ValueError) as e:
        raise ValueError(f"{where}: bad game line ({e})") from None
    cells = [c for c in opening if len(c) == 2 and all(0 <= v < setup.size for v in c)]
    if setup.rule not in RULE_NAMES or not 5 <= setup.size <= 20 or setup.nodes <= 0 or \
            setup.max_moves <= 0 or len(set(cells)) != len(opening):
        raise ValueError(f"{where}: bad game line")
    return setup


def read_transcripts(path):
    colours = {name: colour for colour, name in COLOUR_NAMES.items()}
    transcripts = []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            where = f"{path}:{number}"
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("game "):
                transcripts.append(Transcript(parse_setup(line[5:], where)))
                continue
            if not transcripts:
                raise ValueError(f"{where}: expected a game line")
            t = transcripts[-1]
            if line.startswith("> "):
                parts = line[2:].split(" ", 2)
                if len(parts) != 3 or parts[1] not in colours or not parts[0].isdigit():
                    raise ValueError(f"{where}: bad request line")
                t.requests.append(Request(int(parts[0]), colours[parts[1]], parts[2]))
            elif line.startswith("< ") and t.requests:
                t.requests[-1].lines.append(line[2:])
            elif line.startswith("end "):
                t.end = line[4:]
            else:
                raise ValueError(f"{where}: unexpected line")
    return transcripts


# ---------------------------------------------------------------------------------------------
# Command line


def report_game(k, total, setup, diff, a_name, b_name, moves, lines, out):
    head = f"game {k}/{total} ({setup.describe()})"
    if diff is None:
        print(f"{head}: identical, {moves} moves, {lines} lines", file=out, flush=True)
        return
    number, colour, command, la, lb = diff
    where = (f"move {number} ({COLOUR_NAMES[colour]}, {command})" if number is not None
             else command)
    print(f"{head}: DIFFERS at {where}\n  {a_name}: {la}\n  {b_name}: {lb}", file=out, flush=True)


def compare_runs(pairs, a_name, b_name, out):
    """pairs: (game count, setup, a function giving transcript a, one giving b), played one game
    at a time. Returns the exit status."""
    start = time.monotonic()
    differing = moves = lines = games = 0
    for k, (total, setup, make_a, make_b) in enumerate(pairs, 1):
        a = make_a()
        b = make_b()
        diff = first_difference(a, b)
        games += 1
        moves += b.moves()
        lines += b.line_count()
        differing += diff is not None
        report_game(k, total, setup, diff, a_name, b_name, b.moves(), b.line_count(), out)
    elapsed = time.monotonic() - start
    verdict = "all identical" if not differing else f"{differing} differ"
    print(f"{games} game{'s' if games != 1 else ''}, {moves} moves, {lines} lines compared in {elapsed:.0f} s: {verdict}",
          file=out, flush=True)
    return 1 if differing else 0


def parse_list(text, allowed, ap, option):
    try:
        values = {int(v) for v in text.split(",")}
    except ValueError:
        values = set()
    if not values or not values <= set(allowed):
        ap.error(f"{option} takes a comma-separated list of {', '.join(map(str, allowed))}")
    return values


def main(argv=None, out=sys.stdout):
    ap = argparse.ArgumentParser(
        description="Plays deterministic games (INFO max_node) and compares engine builds line "
                    "for line, times and speeds masked.")
    ap.add_argument("--engine-a", help="command line of the first (old) build")
    ap.add_argument("--engine-b", help="command line of the second (new) build")
    ap.add_argument("--engine", help="the build for --record or --check")
    ap.add_argument("--record", metavar="FILE", help="write the games of --engine to FILE")
    ap.add_argument("--check", metavar="FILE", help="replay FILE's games with --engine, compare")
    ap.add_argument("--games", type=int, help="only the first N games")
    ap.add_argument("--rules", help="rules of the standard set, e.g. 0,4 (default 0,1,4)")
    ap.add_argument("--sizes", help="board sizes of the standard set, e.g. 15 (default 15,20)")
    ap.add_argument("--nodes", type=int, default=DEFAULT_NODES,
                    help="INFO max_node per move (standard set; a --check file has its own)")
    ap.add_argument("--max-moves", type=int, default=DEFAULT_MAX_MOVES,
                    help="moves played per game past the opening (standard set)")
    ap.add_argument("--move-timeout", type=float, default=300.0,
                    help="seconds to wait for a move before calling the engine hung")
    args = ap.parse_args(argv)

    modes = [bool(args.engine_a or args.engine_b), bool(args.record), bool(args.check)]
    if sum(modes) != 1:
        ap.error("give either --engine-a and --engine-b, or --engine with --record or --check")
    if modes[0] and not (args.engine_a and args.engine_b):
        ap.error("--engine-a and --engine-b go together")
    if (args.record or args.check) and not args.engine:
        ap.error("--record and --check need --engine")
    if args.nodes <= 0 or args.max_moves <= 0 or (args.games is not None and args.games <= 0):
        ap.error("--nodes, --max-moves and --games must be positive")

    try:
        if args.check:
            if args.rules or args.sizes:
                ap.error("--check replays the file's games; --rules and --sizes do not apply")
            recorded = read_transcripts(args.check)
            if not recorded:
                ap.error(f"{args.check}: no games")
            setups = [t.setup for t in recorded]
        else:
            rules = parse_list(args.rules, RULE_NAMES, ap, "--rules") if args.rules else None
            sizes = parse_list(args.sizes, (15, 20), ap, "--sizes") if args.sizes else None
            setups = default_games(args.nodes, args.max_moves, rules, sizes)
    except (OSError, ValueError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    if args.games is not None:
        setups = setups[:args.games]
        if args.check:
            recorded = recorded[:args.games]

    try:
        if args.record:
            transcripts = []
            start = time.monotonic()
            for k, setup in enumerate(setups, 1):
                t = play_game(args.engine, setup, args.move_timeout)
                transcripts.append(t)
                print(f"game {k}/{len(setups)} ({setup.describe()}): {t.moves()} moves, "
                      f"{t.line_count()} lines, {t.end}", file=out, flush=True)
            chosen = [f"{option} {value}" for option, value in (
                ("--games", args.games), ("--rules", args.rules), ("--sizes", args.sizes),
                ("--nodes", args.nodes), ("--max-moves", args.max_moves)) if value is not None]
            write_transcripts(args.record, transcripts, "Recorded with " + " ".join(chosen))
            print(f"{len(setups)} games recorded in {time.monotonic() - start:.0f} s to "
                  f"{args.record}", file=out)
            return 0
        if args.check:
            pairs = ((len(setups), t.setup, lambda t=t: t,
                      lambda t=t: play_game(args.engine, t.setup, args.move_timeout))
                     for t in recorded)
            return compare_runs(pairs, "recorded", "replayed", out)
        print(f"A: {args.engine_a}\nB: {args.engine_b}", file=out, flush=True)
        pairs = ((len(setups), setup,
                  lambda s=setup: play_game(args.engine_a, s, args.move_timeout),
                  lambda s=setup: play_game(args.engine_b, s, args.move_timeout))
                 for setup in setups)
        return compare_runs(pairs, "A", "B", out)
    except OSError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        kill_live_engines()
        return 130


if __name__ == "__main__":
    sys.exit(main())
