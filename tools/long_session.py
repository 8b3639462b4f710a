#!/usr/bin/env python3
"""One engine process, many move requests: games of random opponent moves under all three rules,
RESTART between them, with the resident set sampled every 250 requests. A creeping resident set
is a leak that short sessions and per-game processes never show.

    tools/long_session.py [--engine build/pbrain-quillmoor] [--requests 20000] [--seed 3]
"""

import argparse
import random
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", default="build/pbrain-quillmoor")
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()

    proc = subprocess.Popen([args.engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, bufsize=1)

    def send(line):
        proc.stdin.write(line + "\n")
        proc.stdin.flush()

    def reply():
        """The first line that is not a MESSAGE."""
        while True:
            line = proc.stdout.readline()
            if not line:
                sys.exit(f"engine exited with status {proc.wait()}")
            if not line.startswith("MESSAGE"):
                return line.strip()

    def resident_kb():
        with open(f"/proc/{proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    rng = random.Random(args.seed)
    send("START 15")
    if reply() != "OK":
        sys.exit("START was not answered OK")
    send("INFO max_node 2000")
    send("INFO timeout_turn 100000")
    done, games, samples = 0, 0, []

    def request(command, stones):
        nonlocal done
        send(command)
        move = reply()
        done += 1
        if "," not in move or move in stones:
            sys.exit(f"request {done}: bad reply {move!r} to {command}")
        stones.add(move)
        if done % 250 == 0:
            samples.append((done, resident_kb()))

    while done < args.requests:
        games += 1
        send(f"INFO rule {rng.choice([0, 1, 4])}")
        stones = set()
        request("BEGIN", stones)
        while len(stones) < 150 and done < args.requests:
            cell = f"{rng.randrange(15)},{rng.randrange(15)}"
            if cell in stones:
                continue
            stones.add(cell)
            request("TURN " + cell, stones)
        send("RESTART")
        if reply() != "OK":
            sys.exit("RESTART was not answered OK")
    send("END")
    status = proc.wait()
    print(f"{done} requests, {games} games, exit status {status}")
    picked = samples[:: max(1, len(samples) // 8)]
    if picked[-1] != samples[-1]:
        picked.append(samples[-1])
    for count, kb in picked:
        print(f"  after {count:6d} requests: resident {kb} KB")
    first, last = samples[0][1], samples[-1][1]
    print(f"resident set grew {last - first} KB from request {samples[0][0]} to {samples[-1][0]}")
    sys.exit(0 if status == 0 else 1)


if __name__ == "__main__":
    main()
