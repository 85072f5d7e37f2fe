"""One stream checked as `vantor-decode --test --json` checks it: the same
JSON object, field for field (docs/report.md), plus the key `path`."""

import errno
import hashlib
import json
import os
import stat
import threading

from . import _vantor

MAX_STREAM_FILE = 64 << 20  # as vantor-decode: far beyond the largest stream

_SEVERITY = {
    _vantor.ProblemSeverity.note: "note",
    _vantor.ProblemSeverity.warning: "warning",
    _vantor.ProblemSeverity.error: "error",
}
_RESULT = {
    _vantor.DecodeStatus.ok: ("tested", 0),
    _vantor.DecodeStatus.no_stream: ("no_stream", 3),
    _vantor.DecodeStatus.damaged: ("damaged", 4),
}


class Unreadable(Exception):
    """A stream file that cannot be read, with vantor-decode's message."""


class _Buffer(threading.local):
    """The memory a thread reads its streams into, kept from one stream to
    the next and never shrunk: faulting a new stream's pages in every time
    costs as much as reading it. One a thread, since a worker may run
    several batches at once."""

    def __init__(self):
        super().__init__()
        self.memory = bytearray(1 << 20)

    def room(self, size: int) -> memoryview:
        if len(self.memory) < size:
            self.memory = bytearray(max(size, 2 * len(self.memory)))
        return memoryview(self.memory)


_BUFFER = _Buffer()


def read_stream_file(path: bytes, shown: str) -> memoryview:
    """The whole stream file, or Unreadable: never mapped, never blocking on
    a FIFO, at most MAX_STREAM_FILE bytes. The view is good until the next
    stream is read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as e:
        raise Unreadable(f"{shown}: cannot open: {os.strerror(e.errno)}") from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Unreadable(f"{shown}: not a regular file")
        if st.st_size > MAX_STREAM_FILE:
            raise Unreadable(f"{shown}: {st.st_size} bytes is too large for a stream file")
        # A byte past the size read tells a file that grew meanwhile.
        buffer, length = _BUFFER.room(st.st_size + 1), 0
        while True:
            if length == len(buffer):
                if length > MAX_STREAM_FILE:
                    raise Unreadable(f"{shown}: over {MAX_STREAM_FILE} bytes is too large for a stream file")
                buffer = _BUFFER.room(2 * length)
            n = os.readv(fd, [buffer[length:]])
            if n == 0:
                return buffer[:length]
            length += n
    except OSError as e:
        raise Unreadable(f"{shown}: read error: {os.strerror(e.errno or errno.EIO)}") from None
    finally:
        os.close(fd)


def _alternatives(block) -> list:
    return [{"turn": a.turn, "likelihood_ratio": a.likelihood_ratio} for a in block.alternatives]


def _unread_fields(report: dict) -> dict:
    for key in ("words_read", "leader_offset", "level", "parity_symbols", "stored_name", "stored_name_hex",
                "file_name", "size", "blocks_expected", "blocks_found", "blocks_lost", "trailer_found",
                "digits_corrected", "words_erased", "symbols_corrected", "erasures_filled", "slips_repaired",
                "worst_block", "worst_block_failed", "worst_margin", "sha256", "sha256_expected", "sha256_match",
                "recovered", "written", "blocks_ambiguous"):
        report[key] = None
    report.update(ambiguous_blocks=[], settled_by_check=False, problems_dropped=0, problems=[], lost_ranges=[],
                  blocks=None)
    return report


def _decoded_fields(report: dict, res) -> dict:
    level = res.level is not None
    header = res.name is not None
    worst = res.worst_block is not None

    def known(flag, value):
        return value if flag else None

    report.update(
        words_read=res.words_read,
        leader_offset=res.leader_word,
        level=known(level, level and res.level.argument),
        parity_symbols=known(level, level and res.level.parity_symbols),
        stored_name=known(header, header and res.name.decode("utf-8", "replace")),
        stored_name_hex=known(header, header and res.name.hex()),
        file_name=known(header, header and _vantor._safe_file_name(res.name)),
        size=known(header, res.file_size or 0),
        blocks_expected=known(header, res.blocks_expected or 0),
        blocks_found=known(level, res.blocks_found),
        blocks_lost=known(header, res.blocks_lost),
        trailer_found=res.trailer_found,
        digits_corrected=known(level, res.digits_corrected),
        words_erased=known(level, res.words_erased),
        symbols_corrected=known(level, res.symbols_corrected),
        erasures_filled=known(level, res.erasures_filled),
        slips_repaired=known(level, res.slips_repaired),
        worst_block=res.worst_block,
        worst_block_failed=known(worst, res.worst_block_lost),
        worst_margin=known(worst and not res.worst_block_lost, float(res.worst_margin)),
        sha256=hashlib.sha256(res.data).hexdigest() if res.has_data else None,
        sha256_expected=None,
        sha256_match=None,
        recovered=res.ok(),
        written=None,
        blocks_ambiguous=known(header, res.blocks_ambiguous),
        ambiguous_blocks=[{"block": k + 1, "alternatives": _alternatives(b)} for k, b in enumerate(res.blocks)
                          if b.alternatives and b.outcome == _vantor.BlockOutcome.ambiguous]
        if res.blocks_ambiguous else [],
        settled_by_check=res.settled_by_check,
        problems_dropped=res.problems_dropped,
        problems=[{"severity": _SEVERITY[p.severity], "word": p.word, "text": p.text} for p in res.problems],
        lost_ranges=[[r.first, r.last] for r in res.lost],
        blocks=None,
    )
    return report


def stream_report(path: bytes, inner: str = "soft", directory: bytes = b".") -> dict:
    """The report of the stream file at path (from directory, when relative),
    as vantor-decode --test --json gives it (without --verbose), and its
    path."""
    shown = _vantor._printable(path)
    report = {"format_version": 1, "stream": shown, "standard_input": False, "status": 0, "result": "",
              "error": None, "inner": inner, "salvage": False}
    try:
        stream = read_stream_file(os.path.join(directory, path), shown)
    except Unreadable as e:
        report.update(status=2, result="unreadable", error=str(e))
        _unread_fields(report)
    else:
        res = _vantor.decode(stream, inner=inner, jobs=1)
        report["result"], report["status"] = _RESULT[res.status]
        _decoded_fields(report, res)
    report["path"] = os.fsdecode(path)
    return report


def json_line(report: dict) -> str:
    """The report as one line of JSON, as vantor-decode writes it; a path
    that is not UTF-8 keeps its bytes as \\udcXX escapes (os.fsdecode)."""
    line = json.dumps(report, ensure_ascii=False, separators=(",", ":"))
    try:
        line.encode("utf-8")
    except UnicodeEncodeError:
        line = json.dumps(report, separators=(",", ":"))
    return line
