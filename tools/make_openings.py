#!/usr/bin/env python3
"""Makes an opening book for tools/match.py: random openings near the centre, each scored by the
engine under INFO max_node, of which the ones closest to even are kept.

    tools/make_openings.py --rule 0 --size 15 --candidates 400 --keep 100 --nodes 300000 \\
        --seed 1 --jobs 2 --out tools/openings/freestyle15-wide.txt

Candidates under free-style (and exact five) have 3 or 4 stones (Black, White, Black, sometimes
White) within 3 cells of the centre, no cell used twice; with two stones a side at most, no side
can have a four or an open three yet. Under renju (--rule 4) they follow the renju opening: Black
in the centre, White next to it (directly or diagonally), Black's second stone within two cells
of the centre, and in about half of them a fourth, White stone within three. Positions that are
the same under a rotation or reflection of the board count once.

Each candidate is scored by a fresh engine process (the same score whatever was searched before)
from the side to move's view: the Evaluation of its search's last progress line. Scores of
15000 or more either way are decided games and are left out. The book keeps the --keep
candidates with the smallest |score|, equal ones in the order they were drawn; the same seed
gives the same book.

Standard library only.
"""

import argparse
import os
import random
import re
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from match import (MOVE_RE, RULE_EXACT, RULE_FREE, RULE_NAMES, RULE_RENJU,  # noqa: E402
                   Engine, engine_name, kill_live_engines)

RADIUS = 3  # every stone within this many cells of the centre (in x and in y)
RENJU_BLACK_RADIUS = 2  # Black's second stone under renju
DECIDED = 15000  # a score this large either way is a found win or loss
# An hour a move: only the node limit stops the search.
TURN_MS = 3600000

# MESSAGE Nodes=30000, Time=255ms, speed=117647, depth=5-8, Evaluation=10
EVALUATION_RE = re.compile(r"^MESSAGE Nodes=\d+, .*Evaluation=(-?\d+)\s*$")

# The eight symmetries of the square about the centre, on centre-relative offsets.
SYMMETRIES = (
    lambda x, y: (x, y),
    lambda x, y: (-y, x),
    lambda x, y: (-x, -y),
    lambda x, y: (y, -x),
    lambda x, y: (-x, y),
    lambda x, y: (x, -y),
    lambda x, y: (y, x),
    lambda x, y: (-y, -x),
)


def canonical(stones):
    """The same key for every rotation and reflection of a position: the smallest of its eight
    images, each as (Black's cells sorted, White's cells sorted). The order in which one side's
    stones were played does not matter."""
    images = []
    for f in SYMMETRIES:
        moved = [f(x, y) for x, y in stones]
        images.append((tuple(sorted(moved[0::2])), tuple(sorted(moved[1::2]))))
    return min(images)


def cells_within(radius):
    return [(x, y) for y in range(-radius, radius + 1) for x in range(-radius, radius + 1)]


def random_candidate(rng, rule):
    """One random opening as centre-relative (dx, dy), Black first."""
    if rule == RULE_RENJU:
        stones = [(0, 0), rng.choice([c for c in cells_within(1) if c != (0, 0)])]
        stones.append(rng.choice([c for c in cells_within(RENJU_BLACK_RADIUS) if c not in stones]))
        if rng.random() < 0.5:
            stones.append(rng.choice([c for c in cells_within(RADIUS) if c not in stones]))
        return stones
    return rng.sample(cells_within(RADIUS), rng.choice((3, 4)))


def generate(rule, count, seed, max_draws=None):
    """Up to `count` candidates, no two the same under a symmetry, drawn from random.Random(seed).
    Stops after max_draws draws (default 100 per candidate) when the rule has too few."""
    rng = random.Random(seed)
    seen = set()
    candidates = []
    draws = 0
    limit = max_draws if max_draws is not None else 100 * count
    while len(candidates) < count and draws < limit:
        draws += 1
        stones = random_candidate(rng, rule)
        key = canonical(stones)
        if key not in seen:
            seen.add(key)
            candidates.append(stones)
    return candidates


def engine_score(command, size, rule, nodes, stones, timeout_s=600.0):
    """The engine's Evaluation of the opening for the side to move after a search of `nodes`
    nodes, or None when it gave no move or no evaluation."""
    engine = Engine(command)
    try:
        deadline = time.monotonic() + timeout_s
        engine.send(f"START {size}")
        reply = engine.reply(deadline)
        if reply is None or reply[1] != "OK":
            return None
        for info in (f"timeout_turn {TURN_MS}", "timeout_match 0", f"rule {rule}",
                     f"max_node {nodes}"):
            engine.send(f"INFO {info}")
        centre = size // 2
        to_move = len(stones) % 2  # index parity of the side to move's stones
        engine.send("BOARD")
        for i, (dx, dy) in enumerate(stones):
            engine.send(f"{centre + dx},{centre + dy},{1 if i % 2 == to_move else 2}")
        engine.send("DONE")
        evaluations = []

        def on_message(line):
            m = EVALUATION_RE.match(line)
            if m:
                evaluations.append(int(m.group(1)))

        reply = engine.reply(deadline, on_message=on_message)
        if reply is None or reply[1] is None or not MOVE_RE.match(reply[1]):
            return None
        return evaluations[-1] if evaluations else None
    finally:
        engine.close()


def score_all(candidates, scorer, jobs=2, progress=None):
    """scorer(stones) for every candidate, `jobs` at a time, in the candidates' order."""
    done = [0]
    lock = threading.Lock()

    def one(stones):
        score = scorer(stones)
        with lock:
            done[0] += 1
            if progress:
                progress(done[0], len(candidates), stones, score)
        return score

    try:
        with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            return list(pool.map(one, candidates))
    except BaseException:
        kill_live_engines()
        raise


def closest_to_even(candidates, scores, keep):
    """The `keep` (stones, score) pairs with the smallest |score|, equal ones in drawing order;
    candidates without a score or with a decided one are left out."""
    scored = [(abs(s), i) for i, s in enumerate(scores) if s is not None and abs(s) < DECIDED]
    return [(candidates[i], scores[i]) for _, i in sorted(scored)[:keep]]


def format_stones(stones):
    return ", ".join(f"{x},{y}" for x, y in stones)


def describe_rule(rule):
    if rule == RULE_RENJU:
        return ("Black in the centre, White next to it (directly or diagonally), Black's second "
                f"stone within {RENJU_BLACK_RADIUS} cells of the centre, in about half of them a "
                f"fourth White stone within {RADIUS}")
    return (f"3 or 4 stones (Black, White, Black, sometimes White) within {RADIUS} cells of the "
            "centre, no cell used twice")


def book_text(args, drawn, kept, skipped, failed, engine):
    """The book: a header comment that tells how it was made, then one opening a line."""
    rule, size, nodes = args.rule, args.size, args.nodes
    title = {RULE_FREE: "Freestyle", RULE_EXACT: "Exact-five", RULE_RENJU: "Renju"}[rule]
    values = sorted(abs(s) for _, s in kept)
    spread = (f"|score| {values[0]} to {values[-1]}, median {values[len(values) // 2]}"
              if values else "none")
    command = (f"tools/make_openings.py --rule {rule} --size {size} --candidates {args.candidates} "
               f"--keep {args.keep} --nodes {nodes} --seed {args.seed}")
    paragraphs = [
        f"{title} {size}x{size} openings, centre-relative \"dx,dy\" offsets, Black's stone first, "
        "then alternating.",
        f"Made by {command}:",
        f"{drawn} random candidates ({describe_rule(rule)}; duplicates under rotation and "
        f"reflection removed), each searched by {engine} to {nodes} nodes under "
        f"{RULE_NAMES[rule]}; {skipped} decided (|score| >= {DECIDED}) and {failed} unscored were "
        f"left out. Kept: the {len(kept)} judged closest to even for the side to move ({spread}), "
        "closest first. Balance is the engine's opinion, not proven by play."]
    lines = ["# " + text for text in paragraphs[:2]]
    lines += textwrap.wrap(paragraphs[2], 98, initial_indent="# ", subsequent_indent="# ",
                           break_on_hyphens=False)
    return "\n".join(lines + [format_stones(stones) for stones, _ in kept]) + "\n"


def main(argv=None, scorer=None):
    """`scorer`, when given, replaces the engine: stones -> score."""
    ap = argparse.ArgumentParser(description="Makes an opening book of near-even openings.")
    ap.add_argument("--rule", type=int, choices=(RULE_FREE, RULE_EXACT, RULE_RENJU),
                    default=RULE_FREE, help="0 freestyle, 1 exact five, 4 renju")
    ap.add_argument("--size", type=int, default=15)
    ap.add_argument("--candidates", type=int, default=400)
    ap.add_argument("--keep", type=int, default=100)
    ap.add_argument("--nodes", type=int, default=300000, help="INFO max_node for each score")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2, help="engine processes at a time")
    ap.add_argument("--engine", default=os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "pbrain-quillmoor"))
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    if not 2 * RADIUS + 1 <= args.size <= 20:
        ap.error(f"--size must be {2 * RADIUS + 1}..20")
    if args.candidates < 1 or args.keep < 1 or args.nodes < 1 or args.jobs < 1:
        ap.error("--candidates, --keep, --nodes and --jobs must be positive")

    start = time.monotonic()
    candidates = generate(args.rule, args.candidates, args.seed)
    if len(candidates) < args.candidates:
        print(f"only {len(candidates)} distinct candidates found", file=sys.stderr)
    if scorer is None:
        def scorer(stones):
            return engine_score(args.engine, args.size, args.rule, args.nodes, stones)

    def progress(done, total, stones, score):
        print(f"{done}/{total}: {format_stones(stones)}: {score}", file=sys.stderr, flush=True)

    try:
        scores = score_all(candidates, scorer, args.jobs, progress)
    except KeyboardInterrupt:
        return 130
    failed = sum(1 for s in scores if s is None)
    skipped = sum(1 for s in scores if s is not None and abs(s) >= DECIDED)
    kept = closest_to_even(candidates, scores, args.keep)
    text = book_text(args, len(candidates), kept, skipped, failed, engine_name(args.engine))
    with open(args.out, "w") as f:
        f.write(text)
    elapsed = time.monotonic() - start
    values = sorted(abs(s) for _, s in kept)
    print(f"{args.out}: kept {len(kept)} of {len(candidates)} ({skipped} decided, {failed} "
          f"unscored); |score| {values[0] if values else '-'} to {values[-1] if values else '-'}"
          f"; {elapsed:.0f} s", file=sys.stderr)
    return 0 if kept else 1


if __name__ == "__main__":
    sys.exit(main())
