#!/usr/bin/env python3
"""What a fresh engine process costs a match: the time of the first search's first iteration
against that of a later move, and the memory a manager sees (Linux: the virtual size).

Each of --processes fresh engines gets what a match runner sends at the start of a game (START,
the INFO keys), then a middle-game position by BOARD, then its mirror image by BOARD: the same
search, with other position keys, so the second finds nothing of the first in the table. Both are
searched for --turn-ms. The time of iteration 1 is read off the first progress line of each
search, the node rate off its last line. After the last move
the process's peak virtual size (VmPeak), virtual size (VmSize) and peak resident set (VmHWM) are
read from /proc.

    tools/fresh_start.py [--engine build/pbrain-quillmoor] [--processes 20] [--size 15]
                         [--turn-ms 1000] [--max-memory BYTES] [--load 0]

--load starts that many busy processes for the run, as other programs on a match machine would.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402  (the engine driver of the match runner)

# A middle game from the centre (offsets, Black first).
POSITION = [(0, 0), (1, 1), (0, 2), (-1, 1), (0, 1), (0, -1), (1, 0), (-1, 0), (-1, 2), (-2, 3),
            (2, -1), (3, -2), (-1, 3), (-2, 2)]
PROGRESS = re.compile(r"^MESSAGE\s+(\d+(?:\.\d+)?);\S+\s+-?\d+\s+-+\s+(\d+)\s*$")
SPEED = re.compile(r"^MESSAGE Nodes=\d+, Time=\d+ms, speed=(\d+),")


def proc_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmPeak", "VmSize", "VmHWM"):
                    fields[key] = int(value.split()[0])
    except OSError:
        pass
    return fields


def search(engine, line_or_lines, turn_ms):
    """Sends a move request; returns (ms of iteration 1, nodes per second), None where the engine
    did not say."""
    first, speed = [], []

    def on_message(text):
        m = PROGRESS.match(text)
        if m and not first:
            first.append(int(m.group(2)))
        m = SPEED.match(text)
        if m:
            speed.append(int(m.group(1)))

    for line in line_or_lines:
        engine.send(line)
    answer = engine.reply(time.monotonic() + turn_ms / 1000 + 30, on_message=on_message)
    if answer is None or answer[1] is None:
        sys.exit(f"engine gave no answer (exit status {engine.exit_status()})")
    return (first[0] if first else None), (speed[-1] if speed else None)


def one_process(args):
    engine = match.Engine(args.engine)
    c = args.size // 2
    engine.send(f"START {args.size}")
    answer = engine.reply(time.monotonic() + 30)
    if answer is None or answer[1] != "OK":
        sys.exit(f"START answered {answer}")
    setup = [f"INFO timeout_turn {args.turn_ms}", "INFO timeout_match 100000000",
             f"INFO time_left 100000000"]
    if args.max_memory is not None:
        setup.append(f"INFO max_memory {args.max_memory}")

    def board(mirror):
        # The engine plays Black: the position has as many stones of each side.
        return ["BOARD"] + [f"{c - dx if mirror else c + dx},{c + dy},{1 if i % 2 == 0 else 2}"
                            for i, (dx, dy) in enumerate(POSITION)] + ["DONE"]

    first = search(engine, setup + board(False), args.turn_ms)
    later = search(engine, board(True), args.turn_ms)
    status = proc_status(engine.proc.pid)
    engine.close()
    return first, later, status


def summary(name, values, unit, worst=max):
    values = [v for v in values if v is not None]
    if not values:
        return f"{name}: not reported"
    return (f"{name}: median {statistics.median(values):.0f} {unit}, worst {worst(values)} {unit} "
            f"over {len(values)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", default="build/pbrain-quillmoor")
    parser.add_argument("--processes", type=int, default=20)
    parser.add_argument("--size", type=int, default=15)
    parser.add_argument("--turn-ms", type=int, default=1000)
    parser.add_argument("--max-memory", type=int, default=None, help="INFO max_memory, bytes")
    parser.add_argument("--load", type=int, default=0, help="busy processes run meanwhile")
    args = parser.parse_args()
    if args.processes < 1 or not 10 <= args.size <= 20:
        parser.error("--processes must be at least 1 and --size 10 to 20")

    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(args.load)]
    firsts, laters, peaks = [], [], []
    try:
        for _ in range(args.processes):
            first, later, status = one_process(args)
            firsts.append(first)
            laters.append(later)
            peaks.append(status)
    finally:
        for p in busy:
            p.kill()
            p.wait()

    print(f"engine: {args.engine}, {args.size}x{args.size}, {args.turn_ms} ms a move, "
          f"max_memory {args.max_memory if args.max_memory is not None else 'not sent'}, "
          f"load {args.load}")
    print(summary("iteration 1 of the first search", [f[0] for f in firsts], "ms"))
    print(summary("iteration 1 of the second search", [f[0] for f in laters], "ms"))
    print(summary("speed of the first search", [f[1] for f in firsts], "nodes/s", min))
    print(summary("speed of the second search", [f[1] for f in laters], "nodes/s", min))
    for key in ("VmPeak", "VmSize", "VmHWM"):
        values = [s[key] for s in peaks if key in s]
        if values:
            print(f"{key}: worst {max(values) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
