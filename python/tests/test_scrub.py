"""vantor-scrub on a LocalCluster and on a running cluster: the lines are
vantor-decode's, every stream is reported once (also when a worker is
killed mid-run), --resume ends as an uninterrupted run does, and the
streams may come from a list whose names hold spaces and newlines."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vantor
from conftest import batch_lines, decoder_lines, random_bytes, run, scrub

SET_ID = "0123456789abcdef"


def make_archive(programs, top):
    """A tree of streams: clean ones, one damaged, one without a stream, one
    too large to be a stream file, and a set with one member ruined."""
    (top / "sub" / "deeper").mkdir(parents=True)
    for k in range(6):
        (top / f"file{k}").write_bytes(random_bytes(1000 + 3000 * k, k))
        run([programs("vantor"), f"file{k}", 10 + 10 * (k % 2)], top)
        (top / "vtr_out.sym").rename(top / ("sub" if k % 2 else ".") / f"s{k}.sym")
        (top / f"file{k}").unlink()
    run([programs("vantor-channel"), "--burst", "100:800", "s0.sym", "sub/deeper/damaged.sym"], top)
    (top / "noise.sym").write_bytes(random_bytes(5000, 99))
    with open(top / "sub" / "large.sym", "wb") as f:
        f.truncate((64 << 20) + 1)
    (top / "big.bin").write_bytes(random_bytes(200000, 7))
    run([programs("vantor-pack"), "-q", "--set-id", SET_ID, "-l", "10", "big.bin", "-o", "set"], top)
    (top / "big.bin").unlink()
    member = top / "set" / f"vset1-{SET_ID}-d0000000001of0000000004.sym"
    run([programs("vantor-channel"), "--burst", "50:3000", member, top / "ruined.tmp"], top)
    os.replace(top / "ruined.tmp", member)
    os.symlink("s0.sym", top / "link.sym")  # not followed by the walk


def summary_paths(items):
    return [item["path"] for item in items]


def summary_in_browser(out):
    """What the browser found drawn on OUT/summary.html; None where there
    is no browser (or no node) to look."""
    script = Path(__file__).resolve().parents[2] / "web" / "tests" / "summary_page.js"
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        return None
    r = subprocess.run([node, str(script), str(out / "summary.html"), str(out / "summary.json")],
                       capture_output=True, timeout=120)
    if r.returncode == 77:
        return None
    return json.loads(r.stdout.decode().strip().splitlines()[-1])


def lines_by_path(lines):
    by_path = {}
    for line in lines:
        assert line["path"] not in by_path, f"{line['path']} reported twice"
        by_path[line["path"]] = line
    return by_path


def test_a_local_cluster_scrubs_a_tree(programs, tmp_path):
    make_archive(programs, tmp_path / "archive")
    r = scrub(["--workers", 2, "--batch", 4, "--out", "out", "archive", "missing.sym"], tmp_path)
    assert r.returncode == 4, r.stderr
    lines = batch_lines(tmp_path / "out")
    paths = [line["path"] for line in lines]
    expected = sorted(p for p in paths if p != "missing.sym")
    assert paths == expected + ["missing.sym"], "a sorted walk, then the streams named after it"
    assert "archive/link.sym" not in paths and len(paths) == 6 + 3 + 7 + 1
    # The same objects as vantor-decode's, plus the path.
    for line, decoded in zip(lines, decoder_lines(programs, tmp_path, paths)):
        assert line.pop("path") == decoded["stream"]
        assert line == decoded
    with open(tmp_path / "out" / "summary.json", encoding="utf-8") as f:
        summary = json.load(f)
    assert summary["streams"] == 17 and summary["status"] == 4 and summary["batches"] == 5
    assert summary["results"] == {"tested": 12, "damaged": 2, "no_stream": 1, "unreadable": 2}
    assert summary["worst_margins"]["0"] == 12 and summary["worst_margins"]["lost"] == 2
    assert {item["path"]: item["reason"] for item in summary["to_repair"]} == {
        "archive/noise.sym": "no_stream", "archive/sub/deeper/damaged.sym": "damaged",
        "archive/sub/large.sym": "unreadable", "missing.sym": "unreadable",
        f"archive/set/vset1-{SET_ID}-d0000000001of0000000004.sym": "damaged"}
    assert summary["sets"] == [{"set": SET_ID, "directory": "archive/set",
                                "damaged": [f"archive/set/vset1-{SET_ID}-d0000000001of0000000004.sym"],
                                "repair": f"vantor-repair --set {SET_ID} archive/set"}]
    text = (tmp_path / "out" / "summary.txt").read_text()
    assert r.stdout.decode() == text
    assert "results:       12 tested, 2 damaged, 1 no_stream, 2 unreadable\n" in text
    assert f"mend with: vantor-repair --set {SET_ID} archive/set\n" in text
    assert not [n for n in os.listdir(tmp_path / "out" / "batches") if not n.endswith(".jsonl")]
    # Nearest to loss: the five not recovered exactly first, then the worn.
    nearest = summary["nearest_to_loss"]
    assert {item["path"] for item in nearest[:5]} == set(summary_paths(summary["to_repair"]))
    assert len(nearest) == 17 and all(item["result"] == "tested" for item in nearest[5:])
    page = (tmp_path / "out" / "summary.html").read_text()
    assert "http:" not in page and "https:" not in page and "<script" not in page
    assert page.count('<rect class="bar') == len(summary["worst_margins"])
    assert f"vantor-repair --set {SET_ID} archive/set" in page
    shown = summary_in_browser(tmp_path / "out")
    assert shown is None or shown["failures"] == [], shown


def test_streams_from_a_list(programs, tmp_path):
    stream = vantor.encode(b"listed", "listed.txt", 20)
    names = ["with space.sym", "new\nline.sym", "plain.sym"]
    for name in names:
        (tmp_path / name).write_bytes(stream)
    (tmp_path / "list0").write_bytes(b"".join(os.fsencode(n) + b"\0" for n in names))
    (tmp_path / "list").write_bytes(b"with space.sym\n\nplain.sym\n")
    r = scrub(["--workers", 1, "-0", "--files-from", "list0", "--out", "a"], tmp_path)
    assert r.returncode == 0, r.stderr
    assert [line["path"] for line in batch_lines(tmp_path / "a")] == names
    assert [line["stream"] for line in batch_lines(tmp_path / "a")][1] == "new\\x0aline.sym"
    r = scrub(["--workers", 1, "--files-from", "-", "--out", "b"], tmp_path, input=b"with space.sym\n\nplain.sym\n")
    assert r.returncode == 0, r.stderr
    assert [line["result"] for line in batch_lines(tmp_path / "b")] == ["tested", "tested"]
    for args, message in [(["--files-from", "list0", "--out", "c"], "holds a NUL byte"),
                          (["-0", "x.sym", "--out", "c"], "-0 needs --files-from"),
                          (["--files-from", "nosuch", "--out", "c"], "nosuch: cannot read"),
                          (["--out", "c"], "name the streams"),
                          (["--batch", "0", "x.sym", "--out", "c"], "--batch must be 1 to"),
                          (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "x", "--out", "c"],
                           "not allowed with argument")]:
        r = scrub(args, tmp_path)
        assert r.returncode == 1 and message in r.stderr.decode(), (args, r.stderr)
    assert not (tmp_path / "c").exists()


def test_out_inside_the_tree_is_not_walked(tmp_path):
    make_streams(tmp_path / "tree", 3)
    for args in ([], ["--resume"]):
        r = scrub(["--workers", 1, "-q", "--out", "tree/out", "tree", *args], tmp_path)
        assert r.returncode == 0, r.stderr
        assert [line["path"] for line in batch_lines(tmp_path / "tree" / "out")] == [
            f"tree/{k:03d}.sym" for k in range(3)]


def wait_for(condition, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def make_streams(directory, count, damaged=False):
    directory.mkdir()
    for k in range(count):
        stream = bytearray(vantor.encode(random_bytes(20000, k), f"f{k}", 10))
        if damaged:  # words to correct in every block: a batch takes a while
            for i in range(400, len(stream) - 400, 61):
                stream[i] ^= 0x5A
        (directory / f"{k:03d}.sym").write_bytes(stream)


def test_resume_ends_as_an_uninterrupted_scrub(tmp_path):
    make_streams(tmp_path / "streams", 160)
    whole = scrub(["--workers", 1, "--batch", 1, "-q", "--out", "whole", "streams"], tmp_path)
    assert whole.returncode == 0, whole.stderr
    cut = subprocess.Popen([sys.executable, "-m", "vantor.scrub", "--workers", "1", "--batch", "1", "-q", "--out",
                            "cut", "streams"], cwd=tmp_path, stderr=subprocess.PIPE)
    def written():
        folder = tmp_path / "cut" / "batches"
        return [n for n in os.listdir(folder) if not n.startswith(".")] if folder.exists() else []

    wait_for(lambda: len(written()) >= 3)
    cut.send_signal(signal.SIGTERM)
    assert cut.wait(60) == 130, cut.stderr.read()
    assert "--resume goes on from them" in cut.stderr.read().decode()
    left = os.listdir(tmp_path / "cut" / "batches")
    assert 3 <= len(left) < 160 and all(n.endswith(".jsonl") for n in left), "no scratch file left behind"
    assert not (tmp_path / "cut" / "summary.json").exists()

    again = scrub(["--workers", 1, "--batch", 1, "-q", "--out", "cut", "streams"], tmp_path)
    assert again.returncode == 1 and "holds a scrub already: give --resume" in again.stderr.decode()
    other = scrub(["--workers", 1, "--batch", 2, "-q", "--resume", "--out", "cut", "streams"], tmp_path)
    assert other.returncode == 1 and "was of another list of streams" in other.stderr.decode()
    resumed = scrub(["--workers", 1, "--batch", 1, "-q", "--resume", "--out", "cut", "streams"], tmp_path)
    assert resumed.returncode == 0, resumed.stderr
    for name in ("summary.json", "summary.txt", "summary.html"):
        assert (tmp_path / "cut" / name).read_text() == (tmp_path / "whole" / name).read_text()
    assert batch_lines(tmp_path / "cut") == batch_lines(tmp_path / "whole")


def test_a_worker_killed_mid_run_loses_no_stream(tmp_path):
    distributed = pytest.importorskip("distributed")
    make_streams(tmp_path / "streams", 120, damaged=True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        run_ = subprocess.Popen([sys.executable, "-m", "vantor.scrub", "--scheduler", cluster.scheduler_address,
                                 "--batch", "2", "-q", "--out", "out", "streams"], cwd=tmp_path,
                                stderr=subprocess.PIPE)
        # A worker dies while it holds batches not yet reported.
        wait_for(lambda: any(client.processing().values()) and (tmp_path / "out" / "batches").exists()
                 and len(os.listdir(tmp_path / "out" / "batches")) >= 2)
        victim = next(address for address, keys in client.processing().items() if keys)
        held = len(client.processing()[victim])
        os.kill(pids[victim], signal.SIGKILL)
        assert run_.wait(120) == 0, run_.stderr.read()
        wait_for(lambda: len(client.scheduler_info()["workers"]) == 2)
        assert pids[victim] not in client.run(os.getpid).values(), "the worker was not replaced"
    assert held > 0
    lines = lines_by_path(batch_lines(tmp_path / "out"))
    assert sorted(lines) == [f"streams/{k:03d}.sym" for k in range(120)]
    assert all(line["result"] == "tested" and line["digits_corrected"] > 0 for line in lines.values())
    with open(tmp_path / "out" / "summary.json", encoding="utf-8") as f:
        assert json.load(f)["results"] == {"tested": 120, "damaged": 0, "no_stream": 0, "unreadable": 0}


def test_a_batch_that_fails_is_named_and_run_again_on_resume(tmp_path, monkeypatch, capsys):
    """A batch whose task fails (here in a cluster of threads, where the
    failure can be planted) is named, its streams are not reported, the
    status is at least 2, and --resume runs it."""
    distributed = pytest.importorskip("distributed")
    import vantor.scrub as scrub_module

    make_streams(tmp_path / "streams", 24)
    monkeypatch.chdir(tmp_path)
    real = scrub_module.scrub_batch

    def failing(paths, inner, directory):
        if b"streams/002.sym" in paths:
            raise RuntimeError("planted")
        return real(paths, inner, directory)

    # One worker of four threads: batches run at once in one process.
    with distributed.LocalCluster(n_workers=1, threads_per_worker=4, processes=False, dashboard_address=None,
                                  silence_logs=50) as cluster:
        args = ["--scheduler", cluster.scheduler_address, "--batch", "2", "-q", "--out", "out", "streams"]
        monkeypatch.setattr(scrub_module, "scrub_batch", failing)
        assert scrub_module.main(args) == 2
        assert "batch 00000001: RuntimeError: planted; its streams are not reported" in capsys.readouterr().err
        with open(tmp_path / "out" / "summary.json", encoding="utf-8") as f:
            summary = json.load(f)
        assert summary["batches_failed"] == [1] and summary["streams"] == 22
        assert summary["results"]["tested"] == 22, "threads of one worker each read into a buffer of its own"
        monkeypatch.setattr(scrub_module, "scrub_batch", real)
        assert scrub_module.main(args + ["--resume"]) == 0
    assert len(lines_by_path(batch_lines(tmp_path / "out"))) == 24
