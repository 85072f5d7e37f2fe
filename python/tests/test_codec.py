"""The package against the C++ programs: encode gives the stream `vantor`
writes, and decode every fact that `vantor-decode --json -v` reports, on
clean, damaged and unreadable streams; bad arguments are refused."""

import hashlib
import threading

import pytest

import vantor
from conftest import decoder_lines, random_bytes, run

SEVERITY = {vantor.ProblemSeverity.note: "note", vantor.ProblemSeverity.warning: "warning",
            vantor.ProblemSeverity.error: "error"}


@pytest.mark.parametrize("level", [10, 20, 40, 70])
def test_encode_gives_the_programs_stream(programs, tmp_path, level):
    data = random_bytes(3000 + level, level)
    (tmp_path / "in.bin").write_bytes(data)
    run([programs("vantor"), "in.bin", level], tmp_path)
    expected = (tmp_path / "vtr_out.sym").read_bytes()
    for buffer in (data, bytearray(data), memoryview(data)):
        assert vantor.encode(buffer, "in.bin", level) == expected
    assert vantor.encode(data, b"in.bin", vantor.Level(level)) == expected
    assert vantor.stream_size(len(data), len("in.bin"), level) == len(expected)
    back = vantor.decode(memoryview(bytearray(expected)))
    assert back.ok() and back.data == data and back.name == b"in.bin" and back.level == vantor.Level(level)


def report_of(res: vantor.DecodeResult) -> dict:
    """The facts of a result under the names of vantor-decode's JSON report."""
    blocks = [{"outcome": b.outcome.name, "word": b.word, "words": b.words, "digits_corrected": b.digits_corrected,
               "words_erased": b.words_erased, "errors": b.errors, "erasures": b.erasures,
               "words_lost": b.words_lost, "words_inserted": b.words_inserted,
               "alternatives": [{"turn": a.turn, "likelihood_ratio": a.likelihood_ratio} for a in b.alternatives]}
              for b in res.blocks]
    counted = res.level is not None  # the report's counts are null without a level

    def count(value):
        return value if counted else None

    return {
        "level": res.level.argument if res.level else None,
        "parity_symbols": res.level.parity_symbols if res.level else None,
        "stored_name_hex": res.name.hex() if res.name is not None else None,
        "words_read": res.words_read, "leader_offset": res.leader_word, "trailer_found": res.trailer_found,
        "digits_corrected": count(res.digits_corrected), "words_erased": count(res.words_erased),
        "symbols_corrected": count(res.symbols_corrected), "erasures_filled": count(res.erasures_filled),
        "slips_repaired": count(res.slips_repaired), "worst_block": res.worst_block,
        "sha256": hashlib.sha256(res.data).hexdigest() if res.has_data else None,
        "recovered": res.ok(), "problems_dropped": res.problems_dropped,
        "problems": [{"severity": SEVERITY[p.severity], "word": p.word, "text": p.text} for p in res.problems],
        "lost_ranges": [list(r) for r in res.lost],
        "blocks": blocks or None,
    }


def damaged_streams(programs, tmp_path):
    """Streams of every kind of outcome, each made by the programs."""
    (tmp_path / "big.bin").write_bytes(random_bytes(20000, 5))
    run([programs("vantor"), "big.bin", 10], tmp_path)
    (tmp_path / "vtr_out.sym").rename(tmp_path / "clean.sym")
    damage = {"digits.sym": ["--digit-error-rate", "0.02"], "burst.sym": ["--burst", "400:700"],
              "slips.sym": ["--drop-rate", "0.002", "--insert-rate", "0.002"],
              "cut.sym": ["--truncate", "3000"], "lost.sym": ["--word-erasure-rate", "0.3"]}
    for name, args in damage.items():
        run([programs("vantor-channel"), "--seed", "3", *args, "clean.sym", name], tmp_path)
    (tmp_path / "noise.sym").write_bytes(random_bytes(9000, 6))
    return ["clean.sym", *damage, "noise.sym"]


@pytest.mark.parametrize("salvage", [False, True])
def test_decode_reports_what_the_decoder_reports(programs, tmp_path, salvage):
    names = damaged_streams(programs, tmp_path)
    options = ["-v"] + (["--salvage"] if salvage else [])
    statuses = set()
    for name, line in zip(names, decoder_lines(programs, tmp_path, names, *options)):
        res = vantor.decode((tmp_path / name).read_bytes(), salvage=salvage)
        statuses.add(res.status)
        expected = {key: line[key] for key in report_of(res)}
        for block in expected["blocks"] or []:
            del block["block"], block["slip"]
        assert report_of(res) == expected, name
        assert line["status"] == {vantor.DecodeStatus.ok: 0, vantor.DecodeStatus.no_stream: 3,
                                  vantor.DecodeStatus.damaged: 4}[res.status]
        assert res.blocks_lost == (line["blocks_lost"] or 0) and res.has_data == (line["sha256"] is not None)
    assert statuses == set(vantor.DecodeStatus.__members__.values())


def test_results_are_the_same_from_many_threads(programs, tmp_path):
    """The GIL is let go while decoding: threads decoding at once, with
    threads of their own too, get the results of one thread."""
    streams = [(tmp_path / name).read_bytes() for name in damaged_streams(programs, tmp_path)]
    alone = [report_of(vantor.decode(s)) for s in streams]
    together = [None] * (4 * len(streams))

    def work(k):
        together[k] = report_of(vantor.decode(streams[k % len(streams)], jobs=1 + k % 3))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(together))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone * 4


def test_result_parts_are_made_once():
    res = vantor.decode(vantor.encode(b"x" * 1000, "x", 20))
    assert res.blocks is res.blocks and res.problems is res.problems and res.data is res.data
    assert [b.outcome for b in res.blocks] == [vantor.BlockOutcome.clean] * res.blocks_expected
    assert repr(res).startswith("<vantor.DecodeResult DecodeStatus.ok level=20 name=b'x'")


def test_levels():
    assert [int(level) for level in vantor.Level.all()] == [10, 20, 40, 70]
    assert [level.parity_symbols for level in vantor.Level.all()] == [32, 64, 128, 214]
    assert vantor.Level(40).data_symbols == 306 - 128 and vantor.Level(vantor.Level(70)).index == 3
    assert {vantor.Level(10): 1}[vantor.Level(10)] == 1 and vantor.Level(10) != 10


STREAM = vantor.encode(b"abc", "a.txt", 10)


@pytest.mark.parametrize("call, error, message", [
    (lambda: vantor.encode(b"x", "x", 30), ValueError, "level 30 is not one of 10, 20, 40 and 70"),
    (lambda: vantor.encode(b"x", "x", True), TypeError, "level must be"),
    (lambda: vantor.encode(bytes(65536), "x", 10), ValueError, "65536 bytes; a stream holds at most 65535"),
    (lambda: vantor.encode("text", "x", 10), TypeError, "data must be bytes, bytearray or memoryview, not str"),
    (lambda: vantor.encode(b"x", "\udcff", 10), ValueError, "surrogates not allowed"),
    (lambda: vantor.encode(b"x", 5, 10), TypeError, "name must be str or bytes"),
    (lambda: vantor.encode(memoryview(bytes(8))[::2], "x", 10), ValueError, "contiguous"),
    (lambda: vantor.Level(11), ValueError, "level 11 is not one of"),
    (lambda: vantor.decode(STREAM, inner="hard"), ValueError, "inner must be \"soft\" or \"strict\", not 'hard'"),
    (lambda: vantor.decode(STREAM, jobs=-1), ValueError, "jobs must be 0 (one a core) to 1024, not -1"),
    (lambda: vantor.decode(STREAM, jobs=1025), ValueError, "jobs must be 0"),
    (lambda: vantor.decode(STREAM, expect_sha256="ab"), ValueError, "expect_sha256 must be 64 hex digits"),
    (lambda: vantor.decode(STREAM, expect_sha256=b"0" * 64), TypeError, "expect_sha256 must be a str"),
    (lambda: vantor.decode("stream"), TypeError, "stream must be bytes"),
    (lambda: vantor.stream_size(65536, 0, 10), ValueError, "file_size must be at most 65535"),
])
def test_bad_arguments_are_refused(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)


def test_options_reach_the_decoder():
    digest = hashlib.sha256(b"abc").hexdigest()
    for inner in ("soft", "strict", vantor.InnerDecision.strict):
        res = vantor.decode(bytearray(STREAM), inner=inner, jobs=0, expect_sha256=digest.upper())
        assert res.ok() and res.data == b"abc" and res.checks_made == 0
    empty = vantor.decode(b"")
    assert empty.status == vantor.DecodeStatus.no_stream and empty.data == b"" and empty.level is None



def test_expected_digest_settles_an_ambiguous_block():
    """A block whose words fit its own turn as well (a word lost at its
    start, one inserted at its end) is refused with its alternatives; the
    expected SHA-256, checked through hashlib with the GIL taken back for
    the moment, chooses among them, from several threads at once too."""
    data = random_bytes(2000, 11)
    stream = bytearray(vantor.encode(data, "turn.bin", 10))
    at = 4 * (84 + 310 * 3)
    del stream[at:at + 4]
    stream[at + 4 * 305:at + 4 * 305] = bytes([0x4E, 0x61, 0xBC, 0x00])
    refused = vantor.decode(stream)
    assert not refused.ok() and refused.blocks_ambiguous == 1
    block = refused.blocks[3]
    assert block.outcome == vantor.BlockOutcome.ambiguous and len(block.alternatives) >= 2
    assert block.alternatives[0].likelihood_ratio == 1.0
    digest = hashlib.sha256(data).hexdigest()
    results = [None] * 8

    def work(k):
        results[k] = vantor.decode(stream, expect_sha256=digest if k % 2 == 0 else "0" * 64)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, res in enumerate(results):
        assert res.checks_made > 0
        if k % 2 == 0:
            assert res.ok() and res.settled_by_check and res.data == data and res.blocks_ambiguous == 0
        else:
            assert not res.ok() and not res.settled_by_check and res.blocks_ambiguous == 1
