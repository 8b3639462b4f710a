#!/usr/bin/env python3
"""Black-box session fuzzer: drives the real engine with random but valid manager sessions and
checks every move request the way a tournament manager judges it.

Sessions use random board sizes (5..20), rules, turn limits (0 to 1000 ms), TURN, BEGIN, BOARD
resends, TAKEBACK, RESTART and YXSTOP at random moments. After every move request exactly one move
line must come, on an empty cell of the board, within the turn limit plus 100 ms; a request on a
full board must be answered by one ERROR line instead; TAKEBACK and RESTART answer OK; nothing else
may be written; the process must never die and must exit with status 0 on END or a closed input.

    tools/session_fuzz.py [--engine build/pbrain-quillmoor] [--requests 2000] [--seed 1]
"""

import argparse
import os
import random
import select
import subprocess
import sys
import time

SLACK_MS = 100


class Engine:
    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     bufsize=0)
        self.buffer = b""

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def read_line(self, timeout):
        """The next line without its ending, or None at the deadline or end of output."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")


class Session:
    """One game as the manager sees it, with the engine's game record mirrored."""

    def __init__(self, engine, rng, stats):
        self.engine, self.rng, self.stats = engine, rng, stats
        self.size = rng.randint(5, 20)
        self.moves = []  # cells in record order
        self.limit_ms = 0

    def fail(self, what):
        self.stats["faults"].append(f"size {self.size}, {len(self.moves)} moves: {what}")

    def expect(self, reply):
        line = self.engine.read_line(10)
        if line != reply:
            self.fail(f"expected {reply!r}, got {line!r}")

    def empty_cells(self):
        taken = set(self.moves)
        return [(x, y) for x in range(self.size) for y in range(self.size) if (x, y) not in taken]

    def request(self, text):
        """Sends a move request and judges the answer."""
        full = not self.empty_cells()
        start = time.monotonic()
        self.engine.send(text)
        if self.rng.random() < 0.2:  # a manager's stop at a random moment
            time.sleep(self.rng.random() * self.limit_ms / 2000)
            self.engine.send("YXSTOP\n")
        self.stats["requests"] += 1
        while True:
            line = self.engine.read_line(self.limit_ms / 1000 + 10)
            if line is None:
                self.fail(f"no answer to {text.splitlines()[0]!r}")
                return False
            if not line.startswith("MESSAGE"):
                break
        elapsed = (time.monotonic() - start) * 1000
        if full:
            if not line.startswith("ERROR"):
                self.fail(f"full board answered {line!r}")
            return True
        try:
            x, y = (int(v) for v in line.split(","))
        except ValueError:
            self.fail(f"{text.splitlines()[0]!r} answered {line!r}")
            return False
        if (x, y) not in self.empty_cells():
            self.fail(f"illegal move {x},{y}")
        if elapsed > self.limit_ms + SLACK_MS:
            self.fail(f"move took {elapsed:.0f} ms, limit {self.limit_ms} ms")
        self.stats["longest_over_limit_ms"] = max(self.stats["longest_over_limit_ms"],
                                                  elapsed - self.limit_ms)
        self.moves.append((x, y))
        return True

    def board_text(self):
        mine = len(self.moves) % 2  # the engine moves next: its stones share that parity
        lines = ["BOARD"]
        for i, (x, y) in enumerate(self.moves):
            lines.append(f"{x},{y},{1 if i % 2 == mine else 2}")
        lines.append("DONE")
        return "\n".join(lines) + "\n"

    def play(self, requests):
        rng, engine = self.rng, self.engine
        engine.send(f"START {self.size}\n")
        self.expect("OK")
        turn = rng.choice([0, 50, 100, 200, 300, 500, 1000])
        self.limit_ms = 200 if turn == 0 else turn
        engine.send(f"INFO timeout_turn {turn}\nINFO timeout_match 100000000\n"
                    f"INFO rule {rng.choice([0, 1, 4])}\nINFO max_memory 367001600\n")
        for _ in range(requests):
            kind = rng.random()
            empty = self.empty_cells()
            if kind < 0.55 and empty:
                x, y = rng.choice(empty)
                self.moves.append((x, y))
                ok = self.request(f"TURN {x},{y}\n")
            elif kind < 0.65:
                ok = self.request(self.board_text())
            elif kind < 0.75 and len(self.moves) % 2 == 0 or not empty:
                ok = self.request("BEGIN\n") if empty else self.request(self.board_text())
            elif kind < 0.9:
                engine.send("TAKEBACK\n")
                self.expect("OK")
                if self.moves:
                    self.moves.pop()
                ok = True
            else:
                engine.send("RESTART\n")
                self.expect("OK")
                self.moves = []
                ok = True
            if not ok or engine.proc.poll() is not None:
                return False
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--engine", default="build/pbrain-quillmoor")
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    stats = {"requests": 0, "sessions": 0, "faults": [], "longest_over_limit_ms": -1e9}
    while stats["requests"] < args.requests:
        engine = Engine(args.engine.split())
        if engine.read_line(20) != "MESSAGE Quillmoor 5.0.11 is ready.":
            stats["faults"].append("no ready line")
        alive = True
        for _ in range(rng.randint(1, 3)):
            alive = Session(engine, rng, stats).play(rng.randint(5, 40))
            stats["sessions"] += 1
            if not alive:
                break
        if rng.random() < 0.5:
            engine.send("END\n")
        engine.proc.stdin.close()
        try:
            code = engine.proc.wait(20)
        except subprocess.TimeoutExpired:
            engine.proc.kill()
            code = "hang"
        if code != 0:
            stats["faults"].append(f"exit status {code}")
        print(f"{stats['requests']} requests, {stats['sessions']} sessions, "
              f"{len(stats['faults'])} faults", flush=True)
    for fault in stats["faults"]:
        print("FAULT:", fault)
    print(f"requests {stats['requests']}, sessions {stats['sessions']}, faults "
          f"{len(stats['faults'])}, latest move relative to its limit "
          f"{stats['longest_over_limit_ms']:+.0f} ms")
    return 1 if stats["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
