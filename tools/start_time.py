#!/usr/bin/env python3
"""How long START takes to answer OK on a loaded machine, once searches have filled the
transposition table's pages: one engine process, a few searched moves before every START, the time
from sending each START to reading its OK measured; prints the median and the worst, and the median
time of the first move after a START (a fixed node count, so it shows what the table's fresh pages
cost the search).

    tools/start_time.py [--engine build/pbrain-quillmoor] [--starts 100] [--moves 3]
                        [--nodes 20000] [--load 2] [--seed 1]

--load starts that many busy processes for the run (and stops them after), as other programs on a
tournament machine would. --engine is a command line, e.g. "wine build-win/pbrain-quillmoor64.exe".
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402  (the engine driver of the match runner)

SIZE = 15


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", default="build/pbrain-quillmoor")
    parser.add_argument("--starts", type=int, default=100)
    parser.add_argument("--moves", type=int, default=3, help="searched moves before each START")
    parser.add_argument("--nodes", type=int, default=20000, help="INFO max_node of each search")
    parser.add_argument("--load", type=int, default=2, help="busy processes run meanwhile")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.starts < 1 or args.moves < 1:
        parser.error("--starts and --moves must be at least 1")

    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(args.load)]
    try:
        times, first_moves, resident = run(args)
    finally:
        for p in busy:
            p.kill()
            p.wait()

    times.sort()
    print(f"engine: {args.engine}")
    print(f"load: {args.load} busy processes; {args.moves} moves of {args.nodes} nodes "
          f"before each START")
    if resident:
        print(f"resident set before START: median {statistics.median(resident) / 1024:.0f} MiB")
    print(f"START -> OK over {len(times)} STARTs: median {statistics.median(times):.1f} ms, "
          f"worst {times[-1]:.1f} ms")
    print(f"first move after START: median {statistics.median(first_moves):.1f} ms")


def run(args):
    engine = match.Engine(args.engine)

    def reply():
        """Arrival time and text of the first line that is not a MESSAGE."""
        answer = engine.reply(time.monotonic() + 600)
        if answer is None or answer[1] is None:
            sys.exit(f"engine gave no answer (exit status {engine.exit_status()})")
        return answer

    def resident_kb():
        try:
            with open(f"/proc/{engine.proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    rng = random.Random(args.seed)
    times, first_moves, resident = [], [], []
    # The first START only opens the session; every measured one follows searched moves.
    for i in range(args.starts + 1):
        kb = resident_kb()
        start = time.monotonic()
        engine.send(f"START {SIZE}")
        arrived, answer = reply()
        elapsed_ms = (arrived - start) * 1000
        if answer != "OK":
            sys.exit(f"START {i}: answered {answer!r}")
        if i > 0:
            times.append(elapsed_ms)
            if kb is not None:
                resident.append(kb)
        engine.send(f"INFO max_node {args.nodes}")
        engine.send("INFO timeout_turn 100000")
        stones = set()
        for m in range(args.moves):
            # The opponent plays near the centre, where the game is.
            while True:
                cell = f"{rng.randrange(4, SIZE - 4)},{rng.randrange(4, SIZE - 4)}"
                if cell not in stones:
                    break
            stones.add(cell)
            start = time.monotonic()
            engine.send(f"TURN {cell}")
            arrived, move = reply()
            if m == 0 and i > 0:
                first_moves.append((arrived - start) * 1000)
            if "," not in move or move in stones:
                sys.exit(f"bad reply {move!r} to TURN {cell}")
            stones.add(move)
    engine.close()
    return times, first_moves, resident


if __name__ == "__main__":
    main()
