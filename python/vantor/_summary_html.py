"""The summary of a scrub as one self-contained web page (OUT/summary.html):
the histogram of worst margins, the streams nearest to loss, and the sets
with losses with the vantor-repair call that mends each. It loads nothing:
no script, no font, no image from anywhere, so it opens from file:// on a
machine with no network."""

import html
import os

_STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 1.2em; color: #1b1b1b; background: #fff; max-width: 60em; }
h1 { font-size: 1.35em; } h2 { font-size: 1.1em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: .4em 0; }
td, th { padding: .2em .7em .2em 0; text-align: left; vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
code { font: 13px ui-monospace, monospace; overflow-wrap: anywhere; }
.chart { width: 100%; max-width: 44em; height: auto; }
.chart text { font: 11px system-ui, sans-serif; fill: #333; }
.ok { fill: #3b8f4f; } .worn { fill: #d59b1c; } .list { fill: #b5532a; } .lost { fill: #7a1f1f; }
.status0 { color: #276b38; } .status4 { color: #7a1f1f; }
"""

# The bars' colours: clean and lightly worn, worn, past the correction
# capacity (the list decoder), lost.
_BIN_CLASS = {"over 100": "list", "lost": "lost"}


def _bin_class(bin_: str) -> str:
    if bin_ in _BIN_CLASS:
        return _BIN_CLASS[bin_]
    low = 0 if bin_ == "0" else int(bin_.split("-")[0])
    return "worn" if low >= 50 else "ok"


def _shown(text: str) -> str:
    """Text as the programs show it (controls escaped), made safe for HTML."""
    from ._vantor import _printable

    return html.escape(_printable(os.fsencode(text)))


def _histogram(margins: dict) -> str:
    bins = list(margins.items())
    top = max([n for _, n in bins] + [1])
    width, height, left, bottom = 640, 220, 40, 40
    bar = (width - left) / len(bins)
    parts = [f'<svg class="chart" id="histogram" viewBox="0 0 {width} {height + bottom}" role="img" '
             f'aria-label="Streams by the worst block\'s share of its correction capacity used">']
    for k, (bin_, n) in enumerate(bins):
        h = 0 if n == 0 else max(1.0, height * n / top)
        x = left + k * bar
        label = {"over 100": ">100", "lost": "lost"}.get(bin_, bin_)
        parts.append(f'<rect class="bar {_bin_class(bin_)}" data-bin="{html.escape(bin_)}" data-count="{n}" '
                     f'x="{x + 2:.1f}" y="{height - h:.1f}" width="{bar - 4:.1f}" height="{h:.1f}">'
                     f'<title>{html.escape(label)}{"" if bin_ == "lost" else "%"}: {n} streams</title></rect>')
        parts.append(f'<text x="{x + bar / 2:.1f}" y="{max(12.0, height - h - 4):.1f}" text-anchor="middle">{n}</text>')
        parts.append(f'<text x="{x + bar / 2:.1f}" y="{height + 16}" text-anchor="middle">'
                     f'{html.escape(label)}</text>')
    parts.append(f'<text x="{left}" y="{height + 34}">% of the worst block\'s correction capacity used; >100: recovered by the list decoder</text>')
    parts.append("</svg>")
    return "".join(parts)


def _margin_text(margin) -> str:
    return "\u2014" if margin is None else f"{round(margin * 100)}%"


def summary_html(summary: dict) -> str:
    """The page for a summary as summary.json holds it."""
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">",
           "<title>Scrub summary</title>", f"<style>{_STYLE}</style></head><body>", "<h1>Scrub summary</h1>"]
    status = summary["status"]
    out.append(f'<p>{summary["streams"]} streams in {summary["batches"]} batches; '
               f'exit status <strong class="status{0 if status == 0 else 4}" id="status">{status}</strong>.</p>')
    out.append('<h2>Results</h2><table id="results">')
    for word, n in summary["results"].items():
        out.append(f'<tr><td>{html.escape(word)}</td><td class="n">{n}</td></tr>')
    out.append("</table>")
    out.append("<h2>Worst margins</h2>")
    out.append(_histogram(summary["worst_margins"]))
    nearest = summary.get("nearest_to_loss", [])
    out.append(f'<h2>Nearest to loss</h2><table id="nearest"><tr><th>Stream</th><th>Result</th>'
               f'<th>Worst margin</th></tr>')
    for item in nearest:
        out.append(f'<tr><td><code>{_shown(item["path"])}</code></td><td>{html.escape(item["result"])}</td>'
                   f'<td class="n">{_margin_text(item["worst_margin"])}</td></tr>')
    out.append("</table>")
    if not nearest:
        out.append("<p>No stream had a block judged.</p>")
    sets = summary["sets"]
    out.append('<h2>Sets with losses</h2><table id="sets"><tr><th>Set</th><th>Directory</th>'
               '<th>Damaged or unreadable</th><th>Mend with</th></tr>')
    for s in sets:
        out.append(f'<tr><td><code>{html.escape(s["set"])}</code></td><td><code>{_shown(s["directory"])}</code></td>'
                   f'<td class="n">{len(s["damaged"])}</td><td><code>{_shown(s["repair"])}</code></td></tr>')
    out.append("</table>")
    if not sets:
        out.append("<p>No set lost a stream.</p>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"
