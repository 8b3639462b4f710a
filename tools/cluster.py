"""Games of the match runner and the self-play tool as tasks on a dask.distributed cluster:

    tools/match.py --cluster tcp://HOST:8786 ...
    tools/selfplay.py --cluster tcp://HOST:8786 ...

Each game is one task, played on a worker by match.play_game as the local runner plays it, and
its GameResult comes back as plain data. The workers need no checkout: one bundle, a zip of this
file, match.py and rules.py with every file that the engines' command lines name, goes to each
worker as a Dask worker plugin for the length of the run, which also reaches workers that join
meanwhile. The worker imports the three modules from the zip and copies each engine file out of
it once, into a directory named by the file's SHA-256 under its temporary directory, shared by the
worker processes of a machine and kept from run to run. The modules are imported under their own
names, so runners of one version of these tools at a time share a cluster.

Dask plays a game again on another worker when the worker playing it is lost; the runner counts
the one result that comes back. An engine that crashes on a worker loses the game, as here.

Imported only for --cluster: it needs Debian's python3-distributed, under the same Python on the
runner's machine and the workers' (/usr/bin/python3 where Debian's packages load).
"""

import dataclasses
import hashlib
import importlib
import io
import os
import shlex
import stat
import tempfile
import uuid
import zipfile

import match
import rules

if ".zip" + os.sep in __file__:
    # A worker reloads a bundle's modules by name, this one first: rules then match again, so
    # that a newer bundle's match binds its own referee, not the one loaded before.
    importlib.reload(rules)
    importlib.reload(match)

TOOLS = ("cluster.py", "match.py", "rules.py")
HERE = os.path.dirname(os.path.abspath(__file__))
# How long a wait for finished games lasts before the count of the workers' threads is read again,
# so that workers that join are put to work.
POLL_S = 2.0


def shipped_words(command):
    """Indices of the words of an engine command line that name files here, which go to the
    workers by content: words with a slash that name a file. The others (python3, wine, options)
    are taken as they are, so the workers must have those programs."""
    return [i for i, word in enumerate(shlex.split(command))
            if "/" in word and not word.startswith("-") and os.path.isfile(word)]


def bundle(commands):
    """The bundle's zip as bytes, and each command as its words, with the shipped ones replaced
    by (sha256, file name)."""
    files = {}
    words_of = []
    for command in commands:
        words = shlex.split(command)
        for i in shipped_words(command):
            with open(words[i], "rb") as f:
                data = f.read()
            digest = hashlib.sha256(data).hexdigest()
            files[digest] = data
            words[i] = (digest, os.path.basename(words[i]))
        words_of.append(words)
    entries = []
    for name in TOOLS:
        with open(os.path.join(HERE, name), "rb") as f:
            entries.append((name, f.read()))
    entries += [(f"files/{digest}", data) for digest, data in sorted(files.items())]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in entries:
            # No file times: the same files make the same zip, and so the same name on workers.
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue(), words_of


# ---------------------------------------------------------------------------------------------
# On the worker


def cache_dir():
    """This user's directory of engine files by SHA-256, made private on first use."""
    path = os.path.join(tempfile.gettempdir(), f"quillmoor-files-{os.getuid()}")
    os.makedirs(path, mode=0o700, exist_ok=True)
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        raise OSError(f"{path} is not a directory of this user's")
    return path


def cached_file(zip_path, digest, name):
    """The path of the shipped file `digest`, executable, copied out of the bundle unless an
    earlier game on this machine did so."""
    root = cache_dir()
    final = os.path.join(root, digest)
    path = os.path.join(final, name)
    if os.path.isfile(path):
        return path
    with zipfile.ZipFile(zip_path) as z:
        data = z.read(f"files/{digest}")
    if hashlib.sha256(data).hexdigest() != digest:
        raise OSError(f"{zip_path}: file {digest} does not match its hash")
    # Written aside and renamed into place, as other workers of the machine may do the same.
    staging = tempfile.mkdtemp(prefix=f".{digest[:12]}-", dir=root)
    with open(os.path.join(staging, name), "wb") as f:
        f.write(data)
    os.chmod(os.path.join(staging, name), 0o755)
    try:
        os.rename(staging, final)
    except OSError:
        # The directory is there: another worker of the machine made it, or the same file came
        # under another name. A rename over a copy that runs is safe, and it is the same file.
        os.replace(os.path.join(staging, name), path)
        os.rmdir(staging)
    return path


def play_task(zip_name, words_of, fields, game):
    """One game on a worker: the config's fields without the engines, the engines' words as
    bundle() left them, play_game's arguments after the config; returns the GameResult's fields.
    """
    from distributed import get_worker

    zip_path = os.path.join(get_worker().local_directory, zip_name)
    commands = []
    for words in words_of:
        commands.append(shlex.join(cached_file(zip_path, *w) if isinstance(w, (list, tuple))
                                   else w for w in words))
    cfg = match.Config(commands[0], commands[1], **fields)
    return dataclasses.asdict(match.play_game(cfg, *game))


def executing_keys(dask_worker):
    """The tasks that this worker is running now."""
    return [ts.key for ts in dask_worker.state.executing]


# ---------------------------------------------------------------------------------------------
# On the runner


class ClusterPlayer:
    """match.play_games' player for a cluster: as many games at once as its workers have
    threads. More may wait for a while, when Dask plays again the games of a lost worker."""

    def __init__(self, address, cfg, timeout_s=30):
        try:
            import distributed
            from distributed.diagnostics.plugin import UploadFile
        except ImportError as e:
            raise RuntimeError(f"--cluster needs dask's distributed (Debian's python3-distributed, "
                               f"loaded by /usr/bin/python3): {e}") from None
        self.distributed = distributed
        self.client = distributed.Client(address, timeout=timeout_s)
        try:
            data, self.words_of = bundle([cfg.engine1, cfg.engine2])
            digest = hashlib.sha256(data).hexdigest()
            self.zip_name = f"quillmoor-{digest[:16]}.zip"
            # A name of this run's: another runner of the same bundle keeps its own.
            self.plugin_name = f"quillmoor-{digest[:16]}-{uuid.uuid4().hex[:8]}"
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, self.zip_name)
                with open(path, "wb") as f:
                    f.write(data)
                plugin = UploadFile(path)
            answers = self.client.register_worker_plugin(plugin, name=self.plugin_name)
            failed = {w: a for w, a in (answers or {}).items() if a.get("status") != "OK"}
            if failed:
                raise RuntimeError(f"the workers could not load the runner's code: {failed}")
        except BaseException:
            self.client.close()
            raise
        self.fields = {f.name: getattr(cfg, f.name) for f in dataclasses.fields(cfg)
                       if f.name not in ("engine1", "engine2")}
        self.games = {}

    def slots(self):
        # No game waits on a worker: one waiting behind a long game stays there while other
        # workers run out of games at the end of a match, which costs more than the round trip
        # through the scheduler that it saves between games.
        return max(1, sum(self.client.nthreads().values()))

    def submit(self, game):
        future = self.client.submit(play_task, self.zip_name, self.words_of, self.fields, game,
                                    key=f"quillmoor-game-{game[0] + 1}-{uuid.uuid4().hex[:12]}",
                                    pure=False)
        self.games[future.key] = game[0]
        return future

    def wait(self, running):
        try:
            done, running = self.distributed.wait(list(running), timeout=POLL_S,
                                                  return_when="FIRST_COMPLETED")
        except self.distributed.TimeoutError:
            return set(), running
        except self.distributed.CancelledError as e:
            raise RuntimeError(f"the cluster dropped games: {e}") from None
        return set(done), set(running)

    def result(self, future):
        try:
            fields = future.result()
        except Exception as e:
            raise RuntimeError(f"game {self.games[future.key] + 1} failed on the cluster: "
                               f"{type(e).__name__}: {e}") from e
        finally:
            self.games.pop(future.key, None)
        return match.GameResult(**fields)

    def cancel(self, running):
        busy = set()
        for keys in self.client.run(executing_keys, on_error="return").values():
            if not isinstance(keys, list):
                return set()  # a worker that did not answer may be playing any of them
            busy.update(keys)
        waiting = {f for f in running if not f.done() and f.key not in busy}
        if waiting:
            self.client.cancel(list(waiting))
        return waiting

    def abort(self):
        # The games going on are left to end on their workers; their results are not waited for.
        pass

    def close(self):
        try:
            self.client.unregister_worker_plugin(self.plugin_name)
        except Exception:
            pass  # a cluster that went away keeps nothing
        self.client.close()
