#!/usr/bin/python3
"""Games per minute of the match runner on a dask.distributed cluster of this machine against
the same runner's local threads: for each count N, a scheduler and N worker processes of one
thread each on 127.0.0.1 play the same games as --concurrency N, the two runs one after the
other, round after round, so that a machine whose load drifts slows both alike.

    /usr/bin/python3 tools/cluster_scaling.py --engine build/pbrain-quillmoor --counts 1,2,4,8 \\
        --games-per-slot 40 --nodes 20000 --rounds 3

The games are the engine against itself under INFO max_node from --openings, so both runs play
the same moves. Each run's games per minute counts from the runner's start to its end. The
start-up of a run of no games (connecting, sending the bundle) is measured apart, and the time a
game takes outside its engines' replies (the run's time less that start-up and the move times of
the SGF files, per game and slot: starting the engines, and for the cluster, sending the game and
its result); the per-game overhead is the cluster's such time less the local runner's. The round
trip of a task that does nothing is printed too, and the load average before each run.
Needs Debian's python3-distributed.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MATCH = os.path.join(HERE, "match.py")
TRIPS = 200


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Cluster:
    """A scheduler and `count` one-thread workers on 127.0.0.1. They stay in this session, as the
    local runner does: with the kernel's autogroups each session gets its share of a busy
    machine, and workers in sessions of their own would get more of it than the local runner."""

    def __init__(self, count, tmp):
        self.procs = []
        path = os.path.join(tmp, f"scheduler-{count}.json")
        log = open(os.path.join(tmp, f"cluster-{count}.log"), "w")
        self.procs.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--scheduler-file", path],
            stdout=log, stderr=subprocess.STDOUT))
        for _ in range(count):
            self.procs.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", path,
                 "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                stdout=log, stderr=subprocess.STDOUT, cwd=tmp))
        import distributed
        deadline = time.monotonic() + 120
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise SystemExit("the scheduler did not start")
            time.sleep(0.1)
        with distributed.Client(scheduler_file=path, timeout=60) as client:
            client.wait_for_workers(count, timeout=120)
            self.address = client.scheduler.address
            # A task that does nothing, sent and its result fetched, one after the other.
            start = time.monotonic()
            for i in range(TRIPS):
                client.submit(abs, -i, pure=False).result()
            self.trip_ms = (time.monotonic() - start) / TRIPS * 1000

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def timed_run(args, games, extra, sgf_dir):
    """Seconds of the run, and seconds of the engines' replies in its games (the move times that
    the runner measured and wrote in the SGF files)."""
    shutil.rmtree(sgf_dir, ignore_errors=True)
    start = time.monotonic()
    done = subprocess.run(
        [sys.executable, MATCH, "--engine1", args.engine, "--engine2", args.engine,
         "--nodes1", str(args.nodes), "--nodes2", str(args.nodes), "--turn-ms", "600000",
         "--openings", args.openings, "--games", str(games), "--sgf-dir", sgf_dir, *extra],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode:
        raise SystemExit(done.stderr)
    replies = 0
    for name in os.listdir(sgf_dir):
        with open(os.path.join(sgf_dir, name)) as f:
            replies += sum(int(ms) for ms in re.findall(r"C\[(\d+) ms\]", f.read()))
    return seconds, replies / 1000


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--engine", default=os.path.join(os.path.dirname(HERE), "build",
                                                    "pbrain-quillmoor"))
    p.add_argument("--openings", default=os.path.join(HERE, "openings", "freestyle15-wide.txt"))
    p.add_argument("--counts", default="1,2,4,8")
    p.add_argument("--games-per-slot", type=int, default=40)
    p.add_argument("--nodes", type=int, default=20000)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    tmp = tempfile.mkdtemp(prefix="quillmoor-scaling-")
    # A copy, so that a rebuild during the runs does not change the games.
    engine = os.path.join(tmp, os.path.basename(args.engine))
    shutil.copy(args.engine, engine)
    args.engine = engine
    rates = {(n, mode): [] for n in counts for mode in ("local", "cluster")}
    startup = {"local": [], "cluster": []}
    outside = {(n, mode): [] for n in counts for mode in ("local", "cluster")}
    trips = []
    try:
        for n in counts:
            cluster = Cluster(n, tmp)
            trips.append(cluster.trip_ms)
            try:
                games = args.games_per_slot * n
                for r in range(args.rounds):
                    runs = [("local", ["--concurrency", str(n)]),
                            ("cluster", ["--cluster", cluster.address])]
                    # Alternate which goes first, so that neither always meets the same load.
                    for mode, extra in runs if r % 2 == 0 else runs[::-1]:
                        before = load()
                        zero, _ = timed_run(args, 0, extra, os.path.join(tmp, "sgf"))
                        seconds, replies = timed_run(args, games, extra, os.path.join(tmp, "sgf"))
                        rate = games / seconds * 60
                        rates[(n, mode)].append(rate)
                        startup[mode].append(zero)
                        rest = (seconds - zero - replies / n) / games * n * 1000
                        outside[(n, mode)].append(rest)
                        print(f"N={n} {mode:7} round {r + 1}: {games} games in {seconds:.1f} s, "
                              f"{rate:.0f} games/min, {rest:.1f} ms a game outside the engines' "
                              f"replies (start-up {zero:.2f} s; load {before:.1f})", flush=True)
            finally:
                cluster.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("\nN  local games/min  cluster games/min  cluster/local  per-game overhead ms")
    for n in counts:
        local = statistics.median(rates[(n, "local")])
        remote = statistics.median(rates[(n, "cluster")])
        extra = (statistics.median(outside[(n, "cluster")])
                 - statistics.median(outside[(n, "local")]))
        print(f"{n}  {local:15.0f}  {remote:17.0f}  {remote / local:13.2f}  {extra:+20.1f}")
    print(f"start-up of a run (median): local {statistics.median(startup['local']):.2f} s, "
          f"cluster {statistics.median(startup['cluster']):.2f} s")
    print("round trip of an empty task, ms (each cluster): "
          + ", ".join(f"{t:.1f}" for t in trips))


if __name__ == "__main__":
    main()
