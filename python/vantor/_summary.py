"""The summary of a scrub, from its batch files: counts by result, a
histogram of worst margins, the streams to repair, and the damaged streams
of each set of streams with the vantor-repair call that mends them."""

import heapq
import os
import re
import shlex

RESULTS = ("recovered", "tested", "salvaged", "damaged", "digest_mismatch", "no_stream", "unreadable",
           "not_written", "usage")
# The streams listed as nearest to loss.
NEAREST = 20
# The worst margin's bins, in per cent of the worst block's correction
# capacity: 0, then (0, 10], (10, 20], ... (90, 100], and over 100 for
# blocks only the list decoder recovered; "lost" when a block was lost.
MARGIN_BINS = ["0"] + [f"{k}-{k + 10}" for k in range(0, 100, 10)] + ["over 100", "lost"]
_SET_NAME = re.compile(r"vset1-([0-9a-f]{16})-(?:d[0-9]{10}of[0-9]{10}|p[0-9]{10}of[0-9]{10}-[0-9]{3}of[0-9]{3}"
                       r"|m[0-9]{6}of[0-9]{6}-[0-9]{3}of[0-9]{3})")


def margin_bin(line: dict):
    """The bin of a stream's worst margin; None when no block was judged."""
    if line.get("worst_block_failed"):
        return "lost"
    margin = line.get("worst_margin")
    if margin is None:
        return None
    if margin <= 0:
        return "0"
    if margin > 1:
        return "over 100"
    tenth = min(9, int((margin * 100 - 1e-9) // 10))
    return MARGIN_BINS[1 + tenth]


def set_of(line: dict):
    """The set identity of a member: from its stored name, or from its file
    name (vset1-ID-...) when no stored name could be read."""
    stored = line.get("stored_name")
    if stored is not None:
        match = _SET_NAME.fullmatch(stored)
        return match.group(1) if match else None
    name = os.path.basename(line["path"])
    match = _SET_NAME.match(name)
    return match.group(1) if match else None


def _to_repair(line: dict, margin: float):
    if line["status"] != 0:
        return line["result"]
    if line.get("worst_margin") is not None and line["worst_margin"] >= margin:
        return f"worst margin {round(line['worst_margin'] * 100)}%"
    return None


class Summary:
    """What the batch files of a scrub add up to."""

    def __init__(self, margin: float):
        self.margin = margin
        self.streams = 0
        self.status = 0
        self.results = {}
        self.margins = dict.fromkeys(MARGIN_BINS, 0)
        self.repair = []
        self.sets = {}
        self.nearest = []  # (closeness, path, result, worst margin), NEAREST kept

    def add(self, line: dict) -> None:
        self.streams += 1
        self._near(line)
        self.status = max(self.status, line["status"])
        self.results[line["result"]] = self.results.get(line["result"], 0) + 1
        bin_ = margin_bin(line)
        if bin_ is not None:
            self.margins[bin_] += 1
        reason = _to_repair(line, self.margin)
        if reason is None:
            return
        set_id = set_of(line)
        self.repair.append({"path": line["path"], "reason": reason, "set": set_id})
        if set_id is not None and line["status"] != 0:
            directory = os.path.dirname(line["path"]) or "."
            self.sets.setdefault(set_id, {}).setdefault(directory, []).append(line["path"])

    def _near(self, line: dict) -> None:
        # How near a stream is to loss: a stream not recovered exactly is
        # past it (2), one whose worst block only the list decoder saved is
        # beyond its correction capacity (its margin over 1), the rest their
        # worst margin. Streams with no block judged are left out.
        margin = line.get("worst_margin")
        if line["status"] != 0 or line.get("worst_block_failed"):
            closeness = 2.0
        elif margin is None:
            return
        else:
            closeness = float(margin)
        entry = (closeness, line["path"], line["result"], margin)
        if len(self.nearest) < NEAREST:
            heapq.heappush(self.nearest, entry)
        elif entry > self.nearest[0]:
            heapq.heapreplace(self.nearest, entry)

    def as_json(self, facts: dict) -> dict:
        sets = []
        for set_id in sorted(self.sets):
            for directory, paths in sorted(self.sets[set_id].items()):
                sets.append({"set": set_id, "directory": directory, "damaged": paths,
                             "repair": f"vantor-repair --set {set_id} {shlex.quote(directory)}"})
        results = {word: self.results.get(word, 0) for word in RESULTS if word in self.results or word in (
            "tested", "damaged", "no_stream", "unreadable")}
        return dict(facts, streams=self.streams, status=self.status, results=results,
                    worst_margins=self.margins, repair_margin=self.margin, to_repair=self.repair, sets=sets,
                    nearest_to_loss=[{"path": path, "result": result, "worst_margin": margin}
                                     for _, path, result, margin in sorted(self.nearest, reverse=True)])


def summary_text(summary: dict) -> str:
    """The summary as a person reads it."""
    from ._vantor import _printable

    out = [f"streams:       {summary['streams']} in {summary['batches']} batches of up to {summary['batch']}"]
    out.append("results:       " + ", ".join(f"{n} {word}" for word, n in summary["results"].items()))
    out.append("worst margins (% of the worst block's correction capacity used):")
    for bin_, n in summary["worst_margins"].items():
        out.append(f"  {bin_ + ('' if bin_ == 'lost' else '%'):>10}  {n}")
    repair = summary["to_repair"]
    out.append(f"to repair:     {len(repair)} (not recovered exactly, or a worst margin of "
               f"{round(summary['repair_margin'] * 100)}% or more)")
    for item in repair:
        member = f" (set {item['set']})" if item["set"] else ""
        out.append(f"  {_printable(os.fsencode(item['path']))}: {item['reason']}{member}")
    for s in summary["sets"]:
        out.append(f"set {s['set']} in {_printable(os.fsencode(s['directory']))}: {len(s['damaged'])} "
                   f"damaged or unreadable; mend with: {_printable(os.fsencode(s['repair']))}")
    out.append(f"exit status:   {summary['status']}")
    return "\n".join(out) + "\n"
