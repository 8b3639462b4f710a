#!/usr/bin/env python3
"""The plus mode's node rate with several search threads, in play: the engine thinks on a few
free-style positions with a turn limit, once per thread count and round, and the node rates of
its final reports (MESSAGE Nodes=..., speed=...) are compared with the first count's.

    tools/thread_scaling.py --engine build/pbrain-quillmoor-plus --threads 1,2,4 --turn-ms 2000
    tools/thread_scaling.py --engine build/pbrain-quillmoor-plus --threads 1,2 --depth 8
    tools/thread_scaling.py --engine build/pbrain-quillmoor-plus --threads 1,2,4,1@1500 \
        --turn-ms 1000 --in-play games/

The rate counts every thread's nodes over the whole move, threat searches included. With --depth
the figure is instead the time to depth: the milliseconds from the think thread's first iteration
report to its last under INFO max_depth (a 60 s turn, so that the depth ends the search; the root
threat searches before the first report are left out, though helpers search during them), per
position and over the first count's; a position decided before the node search shows '-'.
Each position is searched with every thread count in turn, round after round, so that a machine
whose speed drifts slows them alike. Run it with at least as many idle cores as the largest count.

With --in-play DIR the figure is instead the depth the think thread finishes in play: the
positions are taken from the free-style SGF records in DIR (tools/match.py --sgf-dir; each game
at plies 8, 12 and 16 while at least 8 moves follow, so Black is to move; a position two games
share counts once), every count thinks once on each at the turn limit, one count after the other
on a position, --jobs positions at a time (on jobs times the largest count's cores), and the mean
depth of the final reports is printed over the positions no count decided (a threat search's
win, or a score of 15000 or more either way), with each count's difference from the first and
the 95% margin of those paired differences. A count written N@MS thinks with N threads for MS
milliseconds instead: one thread with more time shows what depth a longer move buys.
"""

import argparse
import glob
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# 15x15 free-style positions from the engine's games, Black first; the side to move thinks.
POSITIONS = [
    "7,7 8,8 7,9 7,8 6,8 5,9",
    "7,7 8,8 7,9 7,8 6,8 5,9 5,7 4,6 8,6 4,8 6,7 4,7 4,9 3,7 2,6 2,8",
    "7,7 8,6 6,8 8,8 8,7 6,7",
    "7,7 7,8 8,7 6,7 8,9 8,8 9,8",
    "7,7 6,8 8,8 6,6 6,7 8,6",
    "7,7 8,7 7,8 7,6 6,7 8,9",
]

REPORT = re.compile(r"MESSAGE Nodes=(\d+), Time=(\d+)ms, speed=(\d+)")
# An iteration's report: depth, move, score, then the milliseconds since the search began.
ITERATION = re.compile(r"^MESSAGE\s+\d+;\(\d+,\d+\)\s+-?\d+ -+\s+(\d+)\s*$")
MOVE = re.compile(r"^\d+,\d+$")
DEPTH_TURN_MS = 60000


def engine_output(engine, threads, turn_ms, moves, depth=0):
    """The lines the engine prints while it thinks on `moves` (a list of "x,y", Black first; the
    side to move thinks), up to its move."""
    lines = ["START 15", "INFO plus 1", f"INFO thread_num {threads}",
             f"INFO timeout_turn {turn_ms}", "INFO timeout_match 100000000"]
    if depth:
        lines.append(f"INFO max_depth {depth}")
    lines.append("BOARD")
    # BOARD's stones: 1 the side to move's, 2 the other's.
    for i, m in enumerate(moves):
        lines.append(f"{m},{1 if (len(moves) - i) % 2 == 0 else 2}")
    lines.append("DONE")
    p = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdin.write("\n".join(lines) + "\n")
    p.stdin.flush()
    output = []
    for line in p.stdout:
        output.append(line)
        if MOVE.match(line.strip()):
            break
    p.stdin.write("END\n")
    p.stdin.close()
    p.wait()
    return output


def think(engine, threads, turn_ms, position, depth=0):
    """The engine's move on `position` with `threads` threads: its node rate, and the
    milliseconds from its first iteration report to its last (None when a threat search found
    the move, or the root had one move left, and no iterations ran to time)."""
    rate = None
    iterations = []
    threat_win = False
    for line in engine_output(engine, threads, turn_ms, position.split(), depth):
        threat_win = threat_win or line.startswith("MESSAGE Here it is!")
        m = REPORT.search(line)
        if m:
            rate = int(m.group(3))
        m = ITERATION.match(line)
        if m:
            iterations.append(int(m.group(1)))
    if rate is None or not iterations:
        sys.exit(f"{engine}: no final report on {position}")
    if threat_win or len(iterations) < 2:
        return rate, None
    return rate, iterations[-1] - iterations[0]


FINAL = re.compile(r"MESSAGE Nodes=\d+, Time=\d+ms, speed=\d+, depth=(\d+)-\d+, Evaluation=(-?\d+)")
SGF_MOVE = re.compile(r";[BW]\[([a-t])([a-t])\]")
DECIDED = 15000
PLIES, FOLLOWING = (8, 12, 16), 8


def sgf_positions(directory):
    """Positions of the 15x15 free-style games in `directory`'s SGF records, as lists of "x,y"
    (the engine thinks under its default rule, free-style), each once: the two games of an
    opening often repeat each other."""
    positions, seen = [], set()
    for path in sorted(glob.glob(os.path.join(directory, "*.sgf"))):
        with open(path) as f:
            text = f.read()
        if "SZ[15]" not in text or "RU[freestyle]" not in text:
            continue
        moves = [f"{ord(a) - 97},{ord(b) - 97}" for a, b in SGF_MOVE.findall(text)]
        for ply in PLIES:
            if len(moves) >= ply + FOLLOWING and tuple(moves[:ply]) not in seen:
                seen.add(tuple(moves[:ply]))
                positions.append(moves[:ply])
    return positions


def finished_depth(engine, threads, turn_ms, moves):
    """The depth of the think thread's final report on `moves`, or None when the move was
    decided (a threat search's win, or a decided score)."""
    depth, decided = None, False
    for line in engine_output(engine, threads, turn_ms, moves):
        decided = decided or line.startswith("MESSAGE Here it is!")
        m = FINAL.search(line)
        if m:
            depth = int(m.group(1))
            decided = decided or abs(int(m.group(2))) >= DECIDED
    if decided:
        return None
    if depth is None:
        sys.exit(f"{engine}: no final report on {' '.join(moves)}")
    return depth


def in_play(engine, counts, turn_ms, directory, jobs):
    positions = sgf_positions(directory)
    if not positions:
        sys.exit(f"no 15x15 free-style game of {PLIES[0] + FOLLOWING} moves or more in {directory}")
    settings = []
    for item in counts:
        threads, _, ms = item.partition("@")
        settings.append((int(threads), int(ms or turn_ms)))

    # Every count in turn on one position, so that a machine whose speed drifts slows them alike.
    def all_counts(moves):
        return [finished_depth(engine, threads, ms, moves) for threads, ms in settings]

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        depths = list(pool.map(all_counts, positions))
    kept = [d for d in depths if None not in d]
    if len(kept) < 2:
        sys.exit("fewer than two positions left undecided")
    print(f"depth finished in play, {turn_ms} ms a move unless given: mean over the {len(kept)} of "
          f"{len(positions)} positions no count decided, and its difference from the first count's "
          "with the 95% margin of the paired differences")
    print(f"{'count':>9} {'depth':>6} {'difference':>16}")
    for k, item in enumerate(counts):
        mean = sum(d[k] for d in kept) / len(kept)
        diffs = [d[k] - d[0] for d in kept]
        dm = sum(diffs) / len(diffs)
        se = (sum((x - dm) ** 2 for x in diffs) / (len(diffs) - 1) / len(diffs)) ** 0.5
        print(f"{item:>9} {mean:6.2f} {dm:+7.2f} +/- {1.96 * se:4.2f}")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--engine", required=True)
    ap.add_argument("--threads", default="1,2,4",
                    help="thread counts, the first is the base; under --in-play a count N@MS "
                         "thinks with N threads for MS milliseconds")
    ap.add_argument("--turn-ms", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--depth", type=int, default=0,
                    help="time to this depth (INFO max_depth) instead of the node rate")
    ap.add_argument("--in-play", metavar="DIR",
                    help="the depth finished in play on the positions of DIR's SGF records, "
                         "once each (--rounds and --depth do not apply)")
    ap.add_argument("--jobs", type=int, default=1, help="positions at a time under --in-play")
    args = ap.parse_args(argv)
    if args.in_play:
        in_play(args.engine, args.threads.split(","), args.turn_ms, args.in_play, args.jobs)
        return
    if "@" in args.threads:
        sys.exit("a count N@MS needs --in-play")
    counts = [int(t) for t in args.threads.split(",")]
    rates = {n: [] for n in counts}
    times = {n: [[] for _ in POSITIONS] for n in counts}
    turn_ms = DEPTH_TURN_MS if args.depth else args.turn_ms
    for _ in range(args.rounds):
        for i, pos in enumerate(POSITIONS):
            for n in counts:
                rate, ms = think(args.engine, n, turn_ms, pos, args.depth)
                rates[n].append(rate)
                times[n][i].append(ms)
    if args.depth:
        # A position some count decided before its node search has no time to compare.
        timed = [i for i in range(len(POSITIONS))
                 if all(None not in times[n][i] for n in counts)]
        total = {n: sum(sum(times[n][i]) for i in timed) for n in counts}
        print(f"time to depth {args.depth} in ms, summed over {args.rounds} rounds, by position"
              " ('-': decided before the node search), and over the first count's")
        for n in counts:
            cells, ratios = [], []
            for i in range(len(POSITIONS)):
                if i in timed:
                    ms, first = sum(times[n][i]), sum(times[counts[0]][i])
                    cells.append(f"{ms:>6}")
                    ratios.append(f"{ms / max(first, 1):.2f}")
                else:
                    cells.append(f"{'-':>6}")
                    ratios.append("   -")
            print(f"{n:>3} threads: {' '.join(cells)}  ratio {' '.join(ratios)}"
                  f"  total {total[n] / max(total[counts[0]], 1):.2f}")
        return
    base = sum(rates[counts[0]])
    print(f"{'threads':>7} {'mean nodes/s':>13} {'over ' + str(counts[0]):>8}")
    for n in counts:
        print(f"{n:>7} {sum(rates[n]) // len(rates[n]):>13} {sum(rates[n]) / base:>8.2f}")


if __name__ == "__main__":
    main()
