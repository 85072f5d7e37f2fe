"""vantor: a file of up to 65,535 bytes protected as a stream of base-9
channel words, and got back from a damaged stream.

    stream = vantor.encode(data, "notes.txt", 20)
    result = vantor.decode(stream)        # result.ok(), result.data, ...

encode() and decode() release the GIL while they work: threads of one
interpreter encode and decode at once. `vantor-scrub` (vantor.scrub)
checks an archive of streams on a Dask cluster.
"""

from ._vantor import (
    MAX_CHECKED_CANDIDATES,
    MAX_FILE_SIZE,
    MAX_STORED_NAME,
    BlockAlternative,
    BlockOutcome,
    BlockReport,
    ByteRange,
    DecodeResult,
    DecodeStatus,
    InnerDecision,
    Level,
    Problem,
    ProblemSeverity,
    __version__,
    decode,
    encode,
    stream_size,
)

__all__ = [
    "MAX_CHECKED_CANDIDATES",
    "MAX_FILE_SIZE",
    "MAX_STORED_NAME",
    "BlockAlternative",
    "BlockOutcome",
    "BlockReport",
    "ByteRange",
    "DecodeResult",
    "DecodeStatus",
    "InnerDecision",
    "Level",
    "Problem",
    "ProblemSeverity",
    "decode",
    "encode",
    "stream_size",
]
