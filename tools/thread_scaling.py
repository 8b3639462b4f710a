#!/usr/bin/env python3
"""The plus mode's node rate with several search threads, in play: the engine thinks on a few
free-style positions with a turn limit, once per thread count, and the node rates of its final
reports (MESSAGE Nodes=..., speed=...) are compared with one thread's.

    tools/thread_scaling.py --engine build/pbrain-quillmoor-plus --threads 1,2,4 --turn-ms 2000

The rate counts every thread's nodes over the whole move, threat searches included. Each
position is searched with every thread count in turn, round after round, so that a machine whose
speed drifts slows them alike. Run it with at least as many idle cores as the largest count.
"""

import argparse
import re
import subprocess
import sys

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
MOVE = re.compile(r"^\d+,\d+$")


def node_rate(engine, threads, turn_ms, position):
    """Nodes per second of the engine's move on `position` with `threads` threads."""
    moves = position.split()
    lines = ["START 15", "INFO plus 1", f"INFO thread_num {threads}",
             f"INFO timeout_turn {turn_ms}", "INFO timeout_match 100000000", "BOARD"]
    # BOARD's stones: 1 the side to move's, 2 the other's.
    for i, m in enumerate(moves):
        lines.append(f"{m},{1 if (len(moves) - i) % 2 == 0 else 2}")
    lines.append("DONE")
    p = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdin.write("\n".join(lines) + "\n")
    p.stdin.flush()
    rate = None
    for line in p.stdout:
        m = REPORT.search(line)
        if m:
            rate = int(m.group(3))
        if MOVE.match(line.strip()):
            break
    p.stdin.write("END\n")
    p.stdin.close()
    p.wait()
    if rate is None:
        sys.exit(f"{engine}: no final report on {position}")
    return rate


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--engine", required=True)
    ap.add_argument("--threads", default="1,2,4", help="thread counts, the first is the base")
    ap.add_argument("--turn-ms", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args(argv)
    counts = [int(t) for t in args.threads.split(",")]
    rates = {n: [] for n in counts}
    for _ in range(args.rounds):
        for pos in POSITIONS:
            for n in counts:
                rates[n].append(node_rate(args.engine, n, args.turn_ms, pos))
    base = sum(rates[counts[0]])
    print(f"{'threads':>7} {'mean nodes/s':>13} {'over ' + str(counts[0]):>8}")
    for n in counts:
        print(f"{n:>7} {sum(rates[n]) // len(rates[n]):>13} {sum(rates[n]) / base:>8.2f}")


if __name__ == "__main__":
    main()
