"""vantor-scrub: checks an archive of streams on a Dask cluster.

    vantor-scrub [options] --out OUT PATH...

The streams (files named, and every regular file under the directories
named, walked in a sorted order) are cut into batches, decoded on the
cluster's workers through the vantor package, and each batch's JSON lines
(those of `vantor-decode --test --json`, plus `path`) written whole to
OUT/batches/NNNNNNNN.jsonl. OUT/summary.json and the text summary count the
results, histogram the worst margins, and list the streams to repair and
the damaged members of each set with the vantor-repair call that mends
them; OUT/summary.html shows them as a page. --resume goes on with a scrub that was cut short.
"""

import argparse
import hashlib
import json
import os
import re
import signal
import stat
import sys
import time

from . import _report, _summary, _summary_html, _vantor

PROGRAM = "vantor-scrub"
EXIT_USAGE = 1
EXIT_UNREADABLE = 2
EXIT_OUTPUT = 5
STATE_VERSION = 1
DEFAULT_BATCH = 200


class UsageError(Exception):
    pass


class OutputError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _options(argv):
    p = _Parser(prog=PROGRAM, description="Check an archive of streams on a Dask cluster.",
                epilog="Exit status: as vantor-decode's, the highest over the streams: 0 every stream can be "
                       "recovered exactly, 1 usage error, 2 a stream file or a directory cannot be read, 3 no "
                       "stream found, 4 damage beyond repair, 5 OUT cannot be written.")
    p.add_argument("paths", nargs="*", metavar="PATH", help="a stream file, or a directory walked recursively")
    p.add_argument("--out", required=True, metavar="OUT", help="the folder of the batch files and the summary")
    p.add_argument("--files-from", metavar="FILE", help="also the streams named in FILE, one a line (- reads "
                                                       "standard input)")
    p.add_argument("-0", "--null", action="store_true", help="the names in FILE end in a NUL byte")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N", help="a local cluster of N worker processes (default: "
                                                               "one a core)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster, tcp://HOST:PORT")
    p.add_argument("--batch", type=int, default=DEFAULT_BATCH, metavar="N",
                   help=f"streams a task (default {DEFAULT_BATCH})")
    p.add_argument("--resume", action="store_true", help="go on with the scrub in OUT, skipping its batches "
                                                        "written; refused over another list of streams")
    p.add_argument("--inner", choices=("soft", "strict"), default="soft", help="as vantor-decode's --inner")
    p.add_argument("--repair-margin", type=float, default=0.5, metavar="SHARE",
                   help="list a recovered stream to repair from this worst margin on (default 0.5)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no text summary")
    p.add_argument("--version", action="version", version=f"{PROGRAM} {_vantor.__version__}")
    opt = p.parse_args(argv)
    if opt.null and not opt.files_from:
        raise UsageError("-0 needs --files-from")
    if not opt.paths and not opt.files_from:
        raise UsageError("name the streams: PATH..., or --files-from FILE")
    if opt.workers is not None and not 1 <= opt.workers <= 1024:
        raise UsageError(f"--workers must be 1 to 1024, not {opt.workers}")
    if not 1 <= opt.batch <= 1_000_000:
        raise UsageError(f"--batch must be 1 to 1000000, not {opt.batch}")
    if not 0 < opt.repair_margin <= 10:
        raise UsageError("--repair-margin must be a share above 0")
    return opt


# The walk.

def _listed(opt):
    """The names of --files-from, in their order; empty names passed over."""
    try:
        if opt.files_from == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(opt.files_from, "rb") as f:
                data = f.read()
    except OSError as e:
        raise UsageError(f"--files-from: {_vantor._printable(os.fsencode(opt.files_from))}: cannot read: "
                         f"{os.strerror(e.errno)}") from None
    if not opt.null and b"\0" in data:
        raise UsageError("--files-from: the list holds a NUL byte; a list of names ended by NUL needs -0")
    return [name for name in data.split(b"\0" if opt.null else b"\n") if name]


def _walk_directory(top: bytes, problems: list, out: bytes):
    """The regular files under top, sorted by name at every level; symbolic
    links and special files are passed over, never followed, and so is the
    scrub's own OUT (its real path `out`)."""
    try:
        with os.scandir(top) as it:
            entries = sorted(it, key=lambda e: e.name)
    except OSError as e:
        problems.append(f"{_vantor._printable(top)}: cannot read the directory: {os.strerror(e.errno)}")
        return
    for entry in entries:
        try:
            if entry.is_dir(follow_symlinks=False):
                if os.path.realpath(entry.path) != out:
                    yield from _walk_directory(entry.path, problems, out)
            elif entry.is_file(follow_symlinks=False):
                yield entry.path
        except OSError as e:
            problems.append(f"{_vantor._printable(entry.path)}: cannot examine: {os.strerror(e.errno)}")


def walk(opt, problems: list) -> list:
    """Every stream of the scrub, in order: each PATH as given (a directory
    walked), then the names of --files-from."""
    streams = []
    out = os.path.realpath(os.fsencode(opt.out))
    for path in [os.fsencode(p) for p in opt.paths] + (_listed(opt) if opt.files_from else []):
        try:
            is_directory = stat.S_ISDIR(os.stat(path).st_mode)
        except OSError:
            is_directory = False  # the stream's own line says why it cannot be read
        if is_directory:
            streams.extend(_walk_directory(path, problems, out))
        else:
            streams.append(path)
    return streams


def list_digest(streams: list) -> str:
    h = hashlib.sha256()
    for path in streams:
        h.update(path + b"\0")
    return h.hexdigest()


# The work on the workers.

def scrub_batch(paths: list, inner: str, directory: bytes) -> str:
    """The JSON lines of a batch of streams, each with its newline; runs on a
    worker, which reads a relative path from the scrub's own directory."""
    return "".join(_report.json_line(_report.stream_report(path, inner, directory)) + "\n" for path in paths)


# OUT: the state of the scrub, its batch files and its summary.

def _write_whole(path: str, text: str) -> None:
    """Writes text to path whole or not at all: a new file beside it, synced
    and renamed over; never follows a link, and leaves no scratch file."""
    scratch = f"{os.path.dirname(path)}/.{os.path.basename(path)}.{os.getpid()}.tmp"
    try:
        fd = os.open(scratch, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    except OSError:
        raise  # nothing made
    except BaseException:
        # An interrupt raised as the open returned: the file is made.
        _unlink_quietly(scratch)
        raise
    try:
        with os.fdopen(fd, "w", encoding="utf-8", closefd=True) as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if os.path.islink(path) or (os.path.exists(path) and not os.path.isfile(path)):
            raise OSError(f"{path} is not a regular file; not replaced")
        os.rename(scratch, path)
    except BaseException:
        _unlink_quietly(scratch)
        raise


def _unlink_quietly(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def _real_directory(path: str) -> None:
    try:
        os.mkdir(path, 0o755)
    except FileExistsError:
        if not stat.S_ISDIR(os.lstat(path).st_mode):
            raise OutputError(f"{_vantor._printable(os.fsencode(path))} exists and is not a directory") from None
    except OSError as e:
        raise OutputError(f"cannot make {_vantor._printable(os.fsencode(path))}: {os.strerror(e.errno)}") from None


_SCRATCH = re.compile(r"\.(?:[0-9]{8}\.jsonl|summary\.json|summary\.txt|scrub\.json)\.[0-9]+\.tmp")


def _remove_scratch(out: str) -> None:
    """Removes the scratch files of a scrub that was killed while it wrote."""
    for folder in (out, os.path.join(out, "batches")):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if _SCRATCH.fullmatch(name) and stat.S_ISREG(os.lstat(path).st_mode):
                os.unlink(path)


def _remove_unused_out(out: str) -> None:
    """Removes the OUT this run made when it ends before any batch was
    written: a scrub that never started leaves nothing behind."""
    batches = os.path.join(out, "batches")
    try:
        if os.path.isdir(batches) and os.listdir(batches):
            return
        for name in ("scrub.json",):
            if os.path.isfile(os.path.join(out, name)):
                os.unlink(os.path.join(out, name))
        if os.path.isdir(batches):
            os.rmdir(batches)
        os.rmdir(out)
    except OSError:
        pass


def prepare_out(opt, streams: list) -> dict:
    """Makes OUT (or checks it, with --resume) and records the list of
    streams there; returns the scrub's state."""
    state = {"format_version": STATE_VERSION, "streams": len(streams), "list_sha256": list_digest(streams),
             "batch": opt.batch, "inner": opt.inner}
    state_path = os.path.join(opt.out, "scrub.json")
    _real_directory(opt.out)
    exists = os.path.lexists(state_path)
    if exists and not opt.resume:
        raise UsageError(f"{_vantor._printable(os.fsencode(opt.out))} holds a scrub already: give --resume to go "
                         "on with it, or another --out")
    if opt.resume and not exists:
        raise UsageError(f"--resume: {_vantor._printable(os.fsencode(opt.out))} holds no scrub to go on with")
    if exists:
        with open(state_path, encoding="utf-8") as f:
            before = json.load(f)
        if before != state:
            raise UsageError(
                f"--resume: the scrub in {_vantor._printable(os.fsencode(opt.out))} was of another list of streams "
                f"({before.get('streams')} streams, batches of {before.get('batch')}, --inner "
                f"{before.get('inner')}); give the same PATHs and options, or another --out")
    _real_directory(os.path.join(opt.out, "batches"))
    _remove_scratch(opt.out)
    if not exists:
        _write_whole(state_path, json.dumps(state, indent=1) + "\n")
    return state


def batch_path(out: str, index: int) -> str:
    return os.path.join(out, "batches", f"{index:08d}.jsonl")


def _batch_done(out: str, index: int, paths: list) -> bool:
    """Whether the batch's file is there and holds a line for each of its
    streams, in order."""
    try:
        with open(batch_path(out, index), encoding="utf-8") as f:
            lines = [json.loads(line)["path"] for line in f]
    except (OSError, ValueError, KeyError):
        return False
    return lines == [os.fsdecode(p) for p in paths]


# The cluster.

def _dask():
    """The Dask client's package, imported with the garbage collector paused:
    the import makes some hundred thousand objects, and the collections that
    their making would set off cost a fifth of the import (0.1 s)."""
    import gc
    import importlib

    collecting = gc.isenabled()
    gc.disable()
    try:
        return importlib.import_module("distributed")
    finally:
        if collecting:
            gc.enable()


def _lighter_version_report():
    """The client reports its packages' versions to the scheduler when it
    connects, and imports numpy and pandas to find theirs: 0.15 s of every
    scrub, for packages it never uses. Their versions are read from their
    installed metadata instead, without importing them."""
    from importlib import metadata

    from distributed import versions

    original = getattr(versions, "get_versions", None)
    optional = getattr(versions, "optional_packages", None)
    if original is None or not isinstance(optional, list) or getattr(original, "lighter", False):
        return
    heavy = {entry[0] for entry in optional if entry[0] in ("numpy", "pandas") and entry[0] not in sys.modules}

    def get_versions(packages=None):
        saved = versions.optional_packages
        versions.optional_packages = [entry for entry in saved if entry[0] not in heavy]
        try:
            report = original(packages)
        finally:
            versions.optional_packages = saved
        for name in heavy:
            try:
                report["packages"][name] = metadata.version(name)
            except metadata.PackageNotFoundError:
                report["packages"][name] = None
        return report

    get_versions.lighter = True
    versions.get_versions = get_versions


def _connect(opt):
    import logging

    from distributed import Client, LocalCluster

    _lighter_version_report()

    started = time.monotonic()
    if opt.scheduler:
        client = Client(opt.scheduler, timeout="30s")
        cluster = None
    else:
        workers = opt.workers or os.cpu_count() or 1
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=logging.ERROR)
        client = Client(cluster)
    return client, cluster, time.monotonic() - started


class _Progress:
    """A progress bar on standard error, when it is a terminal."""

    def __init__(self, total: int, shown: bool):
        self.total, self.done, self.shown, self.last = total, 0, shown and sys.stderr.isatty(), 0.0

    def add(self, n: int) -> None:
        self.done += n
        now = time.monotonic()
        if self.shown and (now - self.last > 0.1 or self.done == self.total):
            self.last = now
            width = 40
            filled = width * self.done // max(1, self.total)
            sys.stderr.write(f"\r{PROGRAM}: [{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} "
                             "streams")
            sys.stderr.flush()

    def close(self) -> None:
        if self.shown:
            sys.stderr.write("\n")


def run_batches(opt, streams: list, todo: list, progress: _Progress, failed: list) -> None:
    """Decodes the batches of `todo` on the cluster and writes each one's
    file as it comes in. A batch whose worker dies is run again by Dask
    elsewhere; its file is written once, from the one result that counts."""
    _dask()  # first, so that Dask is imported the cheaper way
    from distributed import as_completed

    try:
        client, cluster, startup = _connect(opt)
    except (OSError, TimeoutError) as e:
        raise UsageError(f"--scheduler {opt.scheduler}: cannot reach it: {e}") from None
    try:
        if not opt.quiet:
            workers = len(client.scheduler_info().get("workers", {}))
            print(f"{PROGRAM}: cluster ready in {startup:.2f} s, workers: {workers}", file=sys.stderr)
        progress.add(0)
        directory = os.fsencode(os.getcwd())
        digest = list_digest(streams)[:16]
        keys = [f"vantor-scrub-{digest}-{index:08d}" for index in todo]
        chunks = [streams[index * opt.batch:(index + 1) * opt.batch] for index in todo]
        submitted = client.map(scrub_batch, chunks, inner=opt.inner, directory=directory, key=keys, pure=False,
                               retries=0)
        futures = dict(zip(submitted, todo))
        # The results are gathered as they come in, in the client's own
        # loop, not by a call for each.
        for future, lines in as_completed(list(futures), with_results=True, raise_errors=False):
            index = futures.pop(future)
            if future.status != "finished":  # the task failed, or KilledWorker: its workers kept dying
                error = lines[1] if isinstance(lines, tuple) else lines
                failed.append(index)
                print(f"{PROGRAM}: batch {index:08d}: {type(error).__name__}: {_shown(error)}; its streams are "
                      "not reported, and --resume runs it again", file=sys.stderr)
                continue
            try:
                _write_whole(batch_path(opt.out, index), lines)
            except OSError as e:
                raise OutputError(f"cannot write {batch_path(opt.out, index)}: {e.strerror or e}") from None
            progress.add(lines.count("\n"))
            future.release()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def summarize(opt, state: dict, batches: int, failed: list) -> dict:
    """The summary, from the batch files in their order; the batches that
    failed are named, and make the status at least 2."""
    summary = _summary.Summary(opt.repair_margin)
    for index in range(batches):
        if index in failed:
            continue
        with open(batch_path(opt.out, index), encoding="utf-8") as f:
            for line in f:
                summary.add(json.loads(line))
    out = summary.as_json({"format_version": 1, "batch": state["batch"], "batches": batches,
                           "list_sha256": state["list_sha256"], "batches_failed": sorted(failed)})
    if failed:
        out["status"] = max(out["status"], EXIT_UNREADABLE)
    return out


def _terminate_as_interrupt():
    """SIGTERM ends the scrub as ^C does, unless it was ignored at start."""
    if signal.getsignal(signal.SIGTERM) == signal.SIG_IGN:
        return

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)


def scrub(opt) -> int:
    problems = []
    streams = walk(opt, problems)
    for message in problems:
        print(f"{PROGRAM}: {message}", file=sys.stderr)
    created = not os.path.lexists(opt.out)
    progress = _Progress(len(streams), not opt.quiet)
    failed = []
    try:
        state = prepare_out(opt, streams)
        batches = (len(streams) + opt.batch - 1) // opt.batch
        todo = [i for i in range(batches)
                if not (opt.resume and _batch_done(opt.out, i, streams[i * opt.batch:(i + 1) * opt.batch]))]
        progress.done = len(streams) - sum(len(streams[i * opt.batch:(i + 1) * opt.batch]) for i in todo)
        if todo:
            run_batches(opt, streams, todo, progress, failed)
    except BaseException:
        if created:
            _remove_unused_out(opt.out)
        raise
    finally:
        progress.close()
    summary = summarize(opt, state, batches, failed)
    if problems:
        summary["status"] = max(summary["status"], EXIT_UNREADABLE)
        summary["walk_problems"] = problems
    text = _summary.summary_text(summary)
    encoded = json.dumps(summary, indent=1, ensure_ascii=False)
    try:
        encoded.encode("utf-8")
    except UnicodeEncodeError:  # paths that are not UTF-8, as \udcXX escapes
        encoded = json.dumps(summary, indent=1)
    try:
        _write_whole(os.path.join(opt.out, "summary.json"), encoded + "\n")
        _write_whole(os.path.join(opt.out, "summary.txt"), text)
        _write_whole(os.path.join(opt.out, "summary.html"), _summary_html.summary_html(summary))
    except OSError as e:
        raise OutputError(f"cannot write the summary in {opt.out}: {e.strerror or e}") from None
    if not opt.quiet:
        try:
            sys.stdout.write(text)
            sys.stdout.flush()
        except OSError as e:
            raise OutputError(f"writing the summary to standard output: {e.strerror or e}") from None
    return summary["status"]


def _shown(message) -> str:
    """A message made safe to print: controls, and bytes that are not UTF-8,
    of the names and arguments in it as \\xNN."""
    return _vantor._printable(os.fsencode(str(message)))


def main(argv=None) -> int:
    _terminate_as_interrupt()
    try:
        opt = _options(sys.argv[1:] if argv is None else argv)
        return scrub(opt)
    except UsageError as e:
        print(f"{PROGRAM}: {_shown(e)}\nUsage: {PROGRAM} [options] --out OUT PATH... (see --help)", file=sys.stderr)
        return EXIT_USAGE
    except OutputError as e:
        print(f"{PROGRAM}: error: {_shown(e)}", file=sys.stderr)
        # What standard output still holds is not written at exit.
        sys.stdout = open(os.devnull, "w", encoding="utf-8")
        return EXIT_OUTPUT
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; the batches written stay, and --resume goes on from them", file=sys.stderr)
        return 130


def console() -> None:
    """The vantor-scrub command: main(), then the exit without the
    collector's last passes over the objects of Dask's modules, which take
    longer than many a scrub (0.3 s). Every file is written and synced by
    then, and standard output and error are flushed at exit as always."""
    import gc

    status = main()
    gc.freeze()
    sys.exit(status)


if __name__ == "__main__":
    console()
