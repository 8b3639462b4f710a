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

The analysis commands of the GUIs, for the board's tests:
  YXBOARD       sets the position (c = 1 the side to move's stones).
  YXSHOWFORBID  answers Black's renju fouls as the referee (tools/rules.py) finds them, or
                --forbid TEXT word for word; --forbid-ms delays the first answer.
  YXNBEST n     prints one detail block per line for each iteration of --pv (a JSON list of
                iterations, each a list of [EVAL, "x,y x,y ..."]; without it one iteration of n
                random free cells), --think-ms apart, then answers the first line's move.
With INFO show_detail 1 or 3 every search first prints MESSAGE REALTIME BEST of the move it will
answer (unless --no-realtime); each move request prints a progress line naming another free
cell, and, with --evals "35 -120 M -", its k-th request reports the k-th of those evaluations
(M: "Here it is!", -: no report). --think-ms makes every search take that long; with
--until-stop a search goes on until YXSTOP (YXNBEST prints its last iteration after it), and
with --forbid-wait FILE the first YXSHOWFORBID is answered once FILE exists.
"""

import argparse
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import rules  # noqa: E402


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
    ap.add_argument("--forbid")
    ap.add_argument("--forbid-wait")
    ap.add_argument("--until-stop", action="store_true")
    ap.add_argument("--pv")
    ap.add_argument("--think-ms", type=int, default=0)
    ap.add_argument("--evals", default="")
    ap.add_argument("--no-realtime", action="store_true")
    args = ap.parse_args()
    if args.fault_flag and os.path.exists(args.fault_flag):
        args.mode = "good"
    rng = random.Random(args.seed)
    script = [tuple(int(v) for v in m.split(",")) for m in args.moves.split()]
    swap2_answers = [a for a in args.swap2.split(";") if a]
    evals = args.evals.split()
    size = 0
    rule = 0
    detail = 0
    stones = set()
    # The stones by colour, for YXSHOWFORBID: known after YXBOARD, else None.
    colours = None
    requests = 0
    forbid_asked = 0

    def out(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def free_cells():
        return [(x, y) for x in range(size) for y in range(size) if (x, y) not in stones]

    def realtime_best(x, y):
        if detail & 1 and not args.no_realtime:
            out(f"MESSAGE REALTIME BEST {x},{y}")
            out(f"MESSAGE REALTIME POS {x},{y}")
            out(f"MESSAGE REALTIME DONE {x},{y}")

    def think():
        if args.think_ms:
            time.sleep(args.think_ms / 1000)
        if args.until_stop:
            for row in lines:
                if args.log:
                    with open(args.log, "a") as f:
                        f.write(row)
                if row.strip().upper() == "YXSTOP":
                    return

    def block(rank, count, depth, value, line):
        if detail & 2:
            for row in (f"PV {rank}", f"NUMPV {count}", f"DEPTH {depth}", f"SELDEPTH {depth + 2}",
                        "NODES 1000", "TOTALNODES 3000", "TOTALTIME 5", "SPEED 600000",
                        f"EVAL {value}", "WINRATE 0.5", f"BESTLINE {line}", "PV DONE"):
                out("INFO " + row)

    def search_lines(x, y):
        """What a search prints before its move: the live best move, a progress line on a
        decoy cell (the board should follow the former), and a detail block."""
        realtime_best(x, y)
        decoy = next((c for c in free_cells() if c != (x, y)), (x, y))
        out(f"MESSAGE  1;({decoy[0]:02d},{decoy[1]:02d})       0 ----------        1")
        block(1, 1, 1, 0, f"{x},{y}")
        think()
        report = evals[requests - 1] if requests <= len(evals) else "-"
        if report == "M":
            out("MESSAGE Here it is!")
        elif report != "-":
            out(f"MESSAGE Nodes=1000, Time=5ms, speed=200000, depth=3-5, Evaluation={report}")

    def nbest(count):
        if args.pv:
            iterations = json.loads(args.pv)
        else:
            cells = rng.sample(free_cells(), min(count, len(free_cells())))
            iterations = [[["0", f"{x},{y}"] for x, y in cells]]
        for depth, report in enumerate(iterations, 1):
            if depth == len(iterations) and depth > 1 and args.until_stop:
                think()
            first = tuple(int(v) for v in report[0][1].split()[0].split(","))
            realtime_best(*first)
            for rank, (value, line) in enumerate(report, 1):
                block(rank, len(report), depth, value, line)
            if args.think_ms:
                time.sleep(args.think_ms / 1000)
        out(iterations[-1][0][1].split()[0])

    def forbid():
        nonlocal forbid_asked
        forbid_asked += 1
        while forbid_asked == 1 and args.forbid_wait and not os.path.exists(args.forbid_wait):
            time.sleep(0.05)
        if args.forbid is not None:
            return out(args.forbid)
        cells = ""
        if rule == 4 and colours is not None and len(colours[1]) == len(colours[2]):
            board = rules.Board(size, rules.RULE_RENJU)
            for colour, group in colours.items():
                for x, y in group:
                    board.place(x, y, colour)
            for y in range(size):
                for x in range(size):
                    if board.get(x, y) == rules.EMPTY and board.renju_foul(x, y):
                        cells += f"{x:02d}{y:02d}"
        out(f"FORBID {cells}.")

    def move():
        nonlocal requests, colours
        requests += 1
        colours = None
        out("MESSAGE fake engine thinking")
        if args.mode == "script" and script:
            x, y = script.pop(0)
            search_lines(x, y)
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
            x, y = rng.choice(free_cells())
            search_lines(x, y)
        stones.add((x, y))
        out(f"{x},{y}")

    def read_rows():
        for row in lines:
            if args.log:
                with open(args.log, "a") as f:
                    f.write(row)
            if row.strip().upper().startswith("DONE"):
                return
            yield row.strip()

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
            for row in read_rows():
                x, y, _ = (int(v) for v in row.split(","))
                stones.add((x, y))
            move()
        elif command == "YXBOARD":
            stones.clear()
            given = {1: [], 2: []}
            for row in read_rows():
                x, y, c = (int(v) for v in row.split(","))
                stones.add((x, y))
                given[c].append((x, y))
            black, white = (1, 2) if len(given[1]) == len(given[2]) else (2, 1)
            colours = {rules.BLACK: given[black], rules.WHITE: given[white]}
        elif command == "YXSHOWFORBID":
            forbid()
        elif command == "YXNBEST":
            nbest(int(words[1]))
        elif command == "INFO" and len(words) == 3 and words[1] in ("rule", "show_detail"):
            if words[1] == "rule":
                rule = int(words[2])
            else:
                detail = int(words[2])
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
