#!/usr/bin/env python3
"""Tests of the match runner and the self-play tool on a dask.distributed cluster
(tools/cluster.py): a scheduler and two worker processes on 127.0.0.1, started here in an empty
directory without the checkout on their path, play the real engine under INFO max_node, so that
the games are the same wherever they are played and can be compared with the local runner's.
A worker is killed in the middle of a game, a runner is killed and resumed, an engine crashes on
a worker, and an SPRT decision stops a match.

It needs Debian's python3-distributed, which loads under /usr/bin/python3: without it the tests
are skipped, except in CI (CI set), where they fail. QUILLMOOR_ENGINE_PATH names the engine
(default build/pbrain-quillmoor)."""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MATCH = os.path.join(ROOT, "tools", "match.py")
SELFPLAY = os.path.join(ROOT, "tools", "selfplay.py")
OPENINGS = os.path.join(ROOT, "tools", "openings", "freestyle15.txt")
ENGINE = os.environ.get("QUILLMOOR_ENGINE_PATH", os.path.join(ROOT, "build", "pbrain-quillmoor"))

try:
    import distributed
    MISSING = None
except ImportError as e:
    MISSING = f"python3-distributed is missing ({e})"
    if os.environ.get("CI"):
        raise

# Games of about a second each on a free core: long enough to be killed in the middle of.
NODES = "100000"
GAME_ARGS = ["--nodes1", NODES, "--nodes2", NODES, "--turn-ms", "600000", "--openings", OPENINGS,
             "--games", "8"]
# The summary's columns that the same game repeats wherever it is played: all but the longest
# move and the peak memory.
SAME = (0, 1, 2, 3, 4, 5, 6, 7, 12, 13)

# An engine that answers START and faults at its first move request: "crash" exits with status 3,
# "offboard" answers a cell off the board, "slow" does so after 3 s. Each start is appended to
# $QUILLMOOR_TEST_STARTS.
FAULTY_ENGINE = f"""#!{sys.executable}
import os, sys, time
if os.environ.get("QUILLMOOR_TEST_STARTS"):
    with open(os.environ["QUILLMOOR_TEST_STARTS"], "a") as f:
        f.write("start\\n")
for line in sys.stdin:
    word = (line.split() or [""])[0].upper()
    if word == "START":
        print("OK", flush=True)
    elif word in ("BEGIN", "TURN", "DONE"):
        if sys.argv[1] == "crash":
            sys.exit(3)
        if sys.argv[1] == "slow":
            time.sleep(3)
        print("99,99", flush=True)
    elif word == "END":
        break
"""


def rows_of(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f
                if line.endswith("\n") and not line.startswith("#")]


def same_fields(rows):
    return {int(r[0]): [r[i] for i in SAME] for r in rows}


def sgf_games(directory):
    """Each SGF file's result and moves, without the move times and the date."""
    games = {}
    for name in sorted(os.listdir(directory)):
        if name.endswith(".sgf"):
            with open(os.path.join(directory, name)) as f:
                text = f.read()
            games[name] = (re.search(r"RE\[([^]]*)\]", text).group(1),
                           re.findall(r";([BW]\[[a-z]{2}\])", text))
    return games


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry))
    return found


def game_lines(text):
    return [int(m) for m in re.findall(r"^Game (\d+)/\d+: ", text, re.M)]


@unittest.skipIf(MISSING, MISSING)
@unittest.skipUnless(os.access(ENGINE, os.X_OK), f"no engine at {ENGINE}")
class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quillmoor-cluster-test-")
        # The engine is copied so that a rebuild during the run cannot change the games.
        cls.engine = os.path.join(cls.tmp, "pbrain-quillmoor")
        shutil.copy(ENGINE, cls.engine)
        cls.procs = []
        cls.workers = []
        # The workers run in an empty directory with a temporary directory of their own, where
        # the engine files they are sent can be seen.
        cls.worker_dir = os.path.join(cls.tmp, "workers")
        cls.worker_tmp = os.path.join(cls.tmp, "worker-tmp")
        os.makedirs(cls.worker_dir)
        os.makedirs(cls.worker_tmp)
        cls.starts = os.path.join(cls.tmp, "starts.txt")
        cls.worker_env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        cls.worker_env.update(TMPDIR=cls.worker_tmp, QUILLMOOR_TEST_STARTS=cls.starts)
        scheduler_file = os.path.join(cls.tmp, "scheduler.json")
        try:
            cls.spawn([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                       "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file",
                       scheduler_file], "scheduler")
            deadline = time.monotonic() + 60
            while not os.path.exists(scheduler_file) and time.monotonic() < deadline:
                time.sleep(0.1)
            cls.client = distributed.Client(scheduler_file=scheduler_file, timeout=60,
                                            set_as_default=False)
            cls.address = cls.client.scheduler.address
            # The local runner's games, to compare the cluster's with, while the workers start.
            cls.reference = os.path.join(cls.tmp, "reference")
            local = subprocess.Popen(
                [sys.executable, MATCH, "--engine1", cls.engine, "--engine2", cls.engine,
                 *GAME_ARGS, "--concurrency", "2", "--summary",
                 os.path.join(cls.reference, "s.tsv"), "--sgf-dir", cls.reference],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            cls.procs.append(local)
            cls.ensure_workers()
            _, err = local.communicate(timeout=300)
            assert local.returncode == 0, err
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "client", None):
            cls.client.close()
        for proc in cls.procs:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    proc.kill()
                proc.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def spawn(cls, argv, log, env=None, cwd=None):
        with open(os.path.join(cls.tmp, f"{log}.log"), "a") as f:
            proc = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT, env=env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
        cls.procs.append(proc)
        return proc

    @classmethod
    def ensure_workers(cls, count=2):
        cls.workers = [w for w in cls.workers if w.poll() is None]
        while len(cls.workers) < count:
            cls.workers.append(cls.spawn(
                [sys.executable, "-m", "distributed.cli.dask_worker", cls.address, "--nthreads",
                 "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                f"worker{len(cls.procs)}", env=cls.worker_env, cwd=cls.worker_dir))
        deadline = time.monotonic() + 120
        while len(cls.client.nthreads()) != count:
            assert time.monotonic() < deadline, "the workers did not join the scheduler"
            time.sleep(0.2)

    def setUp(self):
        self.ensure_workers()
        self.dir = tempfile.mkdtemp(dir=self.tmp)
        self.summary = os.path.join(self.dir, "s.tsv")

    def runner(self, *args, tool=MATCH):
        return subprocess.Popen([sys.executable, tool, "--cluster", self.address, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def finish(self, proc, timeout=300):
        out, err = proc.communicate(timeout=timeout)
        self.assertEqual(proc.returncode, 0, err)
        return out

    def match_args(self):
        return ["--engine1", self.engine, "--engine2", self.engine, *GAME_ARGS,
                "--summary", self.summary, "--sgf-dir", self.dir]

    def assert_reference_games(self):
        rows = rows_of(self.summary)
        self.assertEqual(sorted(int(r[0]) for r in rows), list(range(1, 9)))
        self.assertEqual(same_fields(rows), same_fields(rows_of(os.path.join(self.reference,
                                                                              "s.tsv"))))
        self.assertEqual(sgf_games(self.dir), sgf_games(self.reference))

    def test_a_worker_lost_in_a_game_has_it_played_again(self):
        proc = self.runner(*self.match_args())
        victim = self.workers[0]
        deadline = time.monotonic() + 240
        # Once a game has finished, the victim is killed while its engines are running.
        while not (rows_of(self.summary) and children(victim.pid)):
            self.assertIsNone(proc.poll(), "the match ended before a worker could be killed")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        os.killpg(victim.pid, signal.SIGKILL)
        victim.wait()
        self.assertLess(len(rows_of(self.summary)), 8, "the kill came after the last game")
        out = self.finish(proc)
        self.assertEqual(sorted(game_lines(out)), list(range(1, 9)), out)
        self.assert_reference_games()
        # The workers ran a copy of the engine, stored by its hash.
        with open(self.engine, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        copy = os.path.join(self.worker_tmp, f"quillmoor-files-{os.getuid()}", digest,
                            "pbrain-quillmoor")
        self.assertTrue(os.access(copy, os.X_OK), copy)

    def test_a_killed_runner_resumes_with_the_missing_games(self):
        # Engine 2 is the same file under another name, which the workers keep beside the first.
        copy = os.path.join(self.dir, "quillmoor-copy")
        shutil.copy(self.engine, copy)
        args = [*self.match_args(), "--engine2", copy, "--name1", "pbrain-quillmoor#1",
                "--name2", "pbrain-quillmoor#2"]
        proc = self.runner(*args)
        deadline = time.monotonic() + 240
        while len(rows_of(self.summary)) < 2:
            self.assertIsNone(proc.poll(), "the match ended before its runner could be killed")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        with open(self.summary) as f:
            before = f.read()
        first = [int(r[0]) for r in rows_of(self.summary)]
        self.assertLess(len(first), 8, "the kill came after the last game")
        out = self.finish(self.runner(*args, "--resume"))
        self.assertIn(f"Resumed {len(first)} games from", out)
        self.assertEqual(sorted(first + game_lines(out)), list(range(1, 9)), out)
        with open(self.summary) as f:
            self.assertTrue(f.read().startswith(before.rsplit("\n", 1)[0] + "\n"))
        self.assert_reference_games()
        self.assertIn("8 games, W-L-D", out)

    def test_an_engine_crash_on_a_worker_is_a_loss_not_a_retry(self):
        args = ["--engine1", self.engine, "--engine2", f"{self.faulty_engine()} crash",
                "--nodes1", "5000", "--games", "4"]
        if os.path.exists(self.starts):
            os.remove(self.starts)
        self.finish(self.runner(*args, "--summary", self.summary))
        local = os.path.join(self.dir, "local.tsv")
        done = subprocess.run([sys.executable, MATCH, *args, "--summary", local],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = rows_of(self.summary)
        self.assertEqual(same_fields(rows), same_fields(rows_of(local)))
        self.assertEqual({(r[5], r[6]) for r in rows}, {("W", "crash")})
        self.assertTrue(all("exited (status 3) instead of moving" in r[13] for r in rows))
        with open(self.starts) as f:
            self.assertEqual(f.read().count("start"), 4)

    def faulty_engine(self):
        script = os.path.join(self.dir, "faulty_engine.py")
        with open(script, "w") as f:
            f.write(FAULTY_ENGINE)
        os.chmod(script, 0o755)
        return script

    def test_an_sprt_decision_stops_the_match(self):
        out = self.finish(self.runner(
            "--engine1", self.engine, "--engine2", f"{self.faulty_engine()} offboard", "--nodes1",
            "2000", "--games", "40", "--sprt", "0,10,0.05,0.05", "--summary", self.summary))
        self.assertIn("H1 accepted", out)
        played = game_lines(out)
        # Fourteen straight wins decide; the game going on then on the other worker is played out.
        self.assertIn(len(played), (14, 15), out)
        self.assertEqual(sorted(played), sorted(int(r[0]) for r in rows_of(self.summary)))

    def test_cancelling_leaves_the_games_going_on(self):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import cluster
        import match
        slow = f"{self.faulty_engine()} slow"
        player = cluster.ClusterPlayer(self.address, match.Config(slow, slow, turn_ms=60000))
        try:
            self.assertEqual(player.slots(), 2)
            # Each worker's thread plays a game, and a game waits on each.
            running = {player.submit((k, (), -1, True)) for k in range(4)}
            deadline = time.monotonic() + 60
            while True:
                going = {k for keys in self.client.run(cluster.executing_keys).values()
                         for k in keys}
                if len(going) == 2:
                    break
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            cancelled = player.cancel(running)
            self.assertEqual({f.key for f in running - cancelled}, going)
            results = [player.result(f) for f in running - cancelled]
            self.assertEqual([r.reason for r in results], ["illegal", "illegal"])
            self.assertTrue(all(f.cancelled() for f in cancelled))
        finally:
            player.close()

    def test_selfplay_records_the_same_games(self):
        args = ["--engine", self.engine, "--plus", "--nodes", "3000", "--games", "6", "--seed",
                "3"]
        on_cluster = os.path.join(self.dir, "cluster.txt")
        self.finish(self.runner(*args, "--out", on_cluster, tool=SELFPLAY))
        local = os.path.join(self.dir, "local.txt")
        done = subprocess.run([sys.executable, SELFPLAY, *args, "--jobs", "2", "--out", local],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(on_cluster) as a, open(local) as b:
            lines = [a.read().splitlines(), b.read().splitlines()]
        self.assertEqual(lines[0][0], lines[1][0])
        self.assertEqual(len(lines[0]), 7)
        self.assertEqual(sorted(lines[0][1:]), sorted(lines[1][1:]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
