#!/usr/bin/env python3
"""Self-play games for training the plus mode's evaluation: the engine against itself from random
openings, at a node limit, written as compact records.

    tools/selfplay.py --engine build/pbrain-quillmoor-plus --rule 0 --size 15 --games 2000 \\
        --nodes 20000 --seed 1 --jobs 2 --out selfplay/freestyle15-1.txt

Game i opens with candidate i of the opening book maker's draw for --seed (3 or 4 stones within
3 cells of the centre; under renju the renju opening), and is kept only when it is balanced: the
first search's score is within --balance of 0. Both sides are fresh processes of --engine (the
plus build, or any build with --plus, which sends INFO plus 1) under INFO max_node, so a game is
the same whenever it is played: a run that is stopped goes on where it stopped when started again
with the same arguments, and plays only the games missing from --out.

Records, one line per game index, after a header line that names the settings:

    <index> <result> <opening stones> <move> <move> ...
    <index> skip <reason>

result is B, W or D (a draw); the first <opening stones> moves are `x,y`, the engine's are
`x,y,score,depth`: the score (the mover's side; 20000 for a win played at once) and the finished
depth of the search that chose the move. A game an engine faulted in (time, crash, illegal move)
is a skip line, as is an unbalanced opening.

Standard library only; with --cluster the games are played on a dask.distributed cluster
(cluster.py, which needs Debian's python3-distributed).
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import make_openings  # noqa: E402
import match  # noqa: E402
from rules import BLACK, EMPTY, RULE_NAMES, WHITE  # noqa: E402

TURN_MS = 3600000  # only the node limit ends a search
RESULT_CODES = {BLACK: "B", WHITE: "W", EMPTY: "D"}
FAULTS = ("time", "crash", "illegal", "memory")


def header(args):
    return (f"# quillmoor self-play: size {args.size} rule {args.rule} nodes {args.nodes} "
            f"seed {args.seed} balance {args.balance} plus {int(args.plus)} engine "
            f"{match.engine_name(args.engine)}")


def record_line(index, result):
    """The record of one finished game, or a skip line."""
    if result.reason in FAULTS:
        return f"{index} skip {result.reason}: {result.detail}"
    first = result.searches.get(result.opening_len)
    if first is None:
        return f"{index} skip no score for the first move"
    words = [str(index), RESULT_CODES[result.winner], str(result.opening_len)]
    for i, (x, y, _, _) in enumerate(result.moves):
        note = result.searches.get(i)
        if i < result.opening_len:
            words.append(f"{x},{y}")
        elif note is None:
            words.append(f"{x},{y},?,?")
        else:
            words.append(f"{x},{y},{note[0]},{note[1]}")
    return " ".join(words)


def parse_record(line):
    """(index, result, opening_len, moves) of a game line, moves as (x, y, score, depth) with None
    for the opening's; None for a skip line. Raises ValueError on anything else."""
    words = line.split()
    if len(words) >= 2 and words[1] == "skip":
        int(words[0])
        return None
    if len(words) < 3 or words[1] not in ("B", "W", "D"):
        raise ValueError(f"not a record: {line[:60]!r}")
    index, result, opening_len = int(words[0]), words[1], int(words[2])
    moves = []
    for word in words[3:]:
        parts = word.split(",")
        if len(parts) == 2:
            moves.append((int(parts[0]), int(parts[1]), None, None))
        elif len(parts) == 4:
            score = None if parts[2] == "?" else int(parts[2])
            depth = None if parts[3] == "?" else int(parts[3])
            moves.append((int(parts[0]), int(parts[1]), score, depth))
        else:
            raise ValueError(f"not a move: {word!r}")
    return index, result, opening_len, moves


def read_done(path, expected_header):
    """The game indices already in the file (checking that it was made with these settings)."""
    done = set()
    if not os.path.exists(path):
        return done
    with open(path) as f:
        first = f.readline().rstrip("\n")
        if first and first != expected_header:
            raise SystemExit(f"{path} was made with other settings:\n  {first}\nnot\n  "
                             f"{expected_header}")
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                done.add(int(line.split()[0]))
    return done


def game_config(args):
    return match.Config(engine1=args.engine, engine2=args.engine, size=args.size, rule=args.rule,
                        turn_ms=TURN_MS, nodes1=args.nodes, nodes2=args.nodes,
                        tolerance_ms=TURN_MS, extra_info=("plus 1",) if args.plus else ())


def game_line(args, result):
    """The file's line for a finished game: its record, or a skip line."""
    first = result.searches.get(result.opening_len)
    if result.reason not in FAULTS and first is not None and abs(first[0]) > args.balance:
        return f"{result.index} skip unbalanced: first score {first[0]}"
    return record_line(result.index, result)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--engine", default=os.path.join(os.path.dirname(HERE), "build",
                                                    "pbrain-quillmoor-plus"))
    p.add_argument("--plus", action="store_true", help="send INFO plus 1 (for the default build)")
    p.add_argument("--size", type=int, default=15)
    p.add_argument("--rule", type=int, default=0, choices=sorted(RULE_NAMES))
    p.add_argument("--games", type=int, required=True, help="game indices 0 to games - 1")
    p.add_argument("--nodes", type=int, default=20000, help="INFO max_node of every search")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--balance", type=int, default=150,
                   help="keep a game when its first score is within this of 0")
    p.add_argument("--jobs", type=int, help="games at once here (default: the cores); not with "
                                            "--cluster")
    p.add_argument("--cluster", metavar="tcp://HOST:PORT",
                   help="play each game as a task on this dask.distributed scheduler's workers "
                        "(needs python3-distributed)")
    p.add_argument("--out", required=True)
    args = p.parse_args(argv)
    if args.cluster and args.jobs is not None:
        p.error("--jobs: with --cluster the workers' threads decide how many games run")
    jobs = args.jobs if args.jobs is not None else os.cpu_count() or 2
    if not 5 <= args.size <= 20 or args.games < 1 or args.nodes < 1 or jobs < 1:
        p.error("size 5 to 20, and games, nodes and jobs of at least 1")

    head = header(args)
    done = read_done(args.out, head)
    # The same draw of candidates whatever was played before: game i always opens the same way.
    candidates = make_openings.generate(args.rule, args.games, args.seed)
    centre = args.size // 2
    todo = [i for i in range(min(args.games, len(candidates))) if i not in done]
    if os.path.dirname(args.out):
        os.makedirs(os.path.dirname(args.out), exist_ok=True)
    cfg = game_config(args)
    if args.cluster:
        import cluster
        try:
            player = cluster.ClusterPlayer(args.cluster, cfg)
        except (OSError, RuntimeError) as e:
            print(f"error: {e}", file=sys.stderr)
            return 2
    else:
        player = match.LocalPlayer(cfg, jobs)
    start = time.monotonic()
    kept = skipped = 0
    with open(args.out, "a") as out:
        if not done and out.tell() == 0:
            out.write(head + "\n")
            out.flush()

        def finished(result):
            nonlocal kept, skipped
            line = game_line(args, result)
            out.write(line + "\n")
            out.flush()
            if " skip " in f" {line} ":
                skipped += 1
            else:
                kept += 1
            total = kept + skipped
            if total % 50 == 0 or total == len(todo):
                rate = total / max(time.monotonic() - start, 1e-9) * 60
                print(f"{total}/{len(todo)} games, {kept} kept, {rate:.1f} games/min",
                      file=sys.stderr, flush=True)

        games = []
        for i in todo:
            opening = [(centre + dx, centre + dy) for dx, dy in candidates[i]]
            games.append((i, opening, i, True))
        try:
            match.play_games(player, games, finished)
        except (OSError, RuntimeError) as e:
            print(f"error: {e}", file=sys.stderr)
            return 2
    minutes = (time.monotonic() - start) / 60
    print(f"played {kept + skipped} games in {minutes:.1f} min ({kept} kept, {skipped} skipped); "
          f"{len(done)} were already in {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
