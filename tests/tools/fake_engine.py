#!/usr/bin/env python3
"""A deliberately simple Gomocup engine for the match runner's tests.

    fake_engine.py [--mode MODE] [--at K] [--moves "x,y x,y ..."] [--seed S] [--slow-ms MS]
                   [--slow-moves N] [--swap2 "ANSWER;ANSWER..."] [--fault-flag FILE] [--log FILE]

It plays random legal moves until its K-th move request (default 1), where MODE decides:
  good      keep playing random legal moves
  hang      never answer
  slow      answer legal moves, each after --slow-ms, from the K-th for --slow-moves moves
  offboard  answer a cell off the board
  occupied  answer a cell that holds a stone (a legal move if the board is still empty)
  crash     exit with status 3 without answering
  garbage   answer a line that is not a move
  script    play --moves in order from the first request on, then random legal moves

SWAP2BOARD is answered with the next of the --swap2 answers, word for word ("SWAP", "x,y x,y",
anything); once they run out, with random free cells: three to no stones, one otherwise.

With --fault-flag the fault happens only while FILE does not exist, and the engine creates it
as it faults: an engine started again after a fault then plays well. --log appends every line
the engine reads to FILE.
"""

import argparse
import os
import random
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="good")
    ap.add_argument("--at", type=int, default=1)
    ap.add_argument("--moves", default="")
    ap.add_argument("--seed", type=int)
    ap.add_argument("--slow-ms", type=int, default=1500)
    ap.add_argument("--slow-moves", type=int, default=1)
    ap.add_argument("--swap2", default="")
    ap.add_argument("--fault-flag")
    ap.add_argument("--log")
    args = ap.parse_args()
    if args.fault_flag and os.path.exists(args.fault_flag):
        args.mode = "good"
    rng = random.Random(args.seed)
    script = [tuple(int(v) for v in m.split(",")) for m in args.moves.split()]
    swap2_answers = [a for a in args.swap2.split(";") if a]
    size = 0
    stones = set()
    requests = 0

    def out(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def move():
        nonlocal requests
        requests += 1
        out("MESSAGE fake engine thinking")
        if args.mode == "script" and script:
            x, y = script.pop(0)
        else:
            if args.mode == "slow" and args.at <= requests < args.at + args.slow_moves:
                time.sleep(args.slow_ms / 1000)
            if requests == args.at and args.mode != "good":
                if args.fault_flag:
                    open(args.fault_flag, "w").close()
                if args.mode == "hang":
                    time.sleep(3600)
                if args.mode == "offboard":
                    return out(f"{size},{size // 2}")
                if args.mode == "occupied" and stones:
                    x, y = sorted(stones)[0]
                    return out(f"{x},{y}")
                if args.mode == "crash":
                    sys.exit(3)
                if args.mode == "garbage":
                    return out("this is not a move")
            free = [(x, y) for x in range(size) for y in range(size) if (x, y) not in stones]
            x, y = rng.choice(free)
        stones.add((x, y))
        out(f"{x},{y}")

    out("MESSAGE fake engine ready")
    lines = iter(sys.stdin.readline, "")
    for line in lines:
        if args.log:
            with open(args.log, "a") as f:
                f.write(line)
        words = line.strip().split()
        if not words:
            continue
        command = words[0].upper()
        if command == "START":
            size = int(words[1])
            stones.clear()
            out("OK")
        elif command == "RESTART":
            stones.clear()
            out("OK")
        elif command == "BEGIN":
            move()
        elif command == "TURN":
            x, y = (int(v) for v in words[1].split(","))
            stones.add((x, y))
            move()
        elif command == "BOARD":
            stones.clear()
            for row in lines:
                if args.log:
                    with open(args.log, "a") as f:
                        f.write(row)
                if row.strip().upper().startswith("DONE"):
                    break
                x, y, _ = (int(v) for v in row.strip().split(","))
                stones.add((x, y))
            move()
        elif command == "SWAP2BOARD":
            stones.clear()
            given = 0
            for row in lines:
                if row.strip().upper().startswith("DONE"):
                    break
                x, y = (int(v) for v in row.strip().split(","))
                stones.add((x, y))
                given += 1
            if swap2_answers:
                answer = swap2_answers.pop(0)
            else:
                free = [(x, y) for x in range(size) for y in range(size) if (x, y) not in stones]
                answer = " ".join(f"{x},{y}" for x, y in rng.sample(free, 3 if given == 0 else 1))
            for word in answer.split():
                if word != "SWAP" and "," in word:
                    stones.add(tuple(int(v) for v in word.split(",")))
            out(answer)
        elif command == "END":
            return
        # INFO, YXSTOP and anything else: nothing to answer.


if __name__ == "__main__":
    main()
