// The page: streams chosen or dropped are decoded one after another in a
// worker; each gets the report that vantor-decode prints, the strip of its
// blocks, and the file to download when it came back exactly.
"use strict";

const MAX_STREAM_BYTES = 64 * 1024 * 1024; // as vantor-decode

// The decoder needs WebAssembly with its 128-bit vectors (browsers since
// 2021): a module of one such instruction tells whether this one has them.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
                                   65, 0, 253, 15, 253, 98, 11]);
const decoderMissing = typeof WebAssembly !== "object" || !WebAssembly.validate(SIMD_PROBE)
  ? "This browser cannot run the decoder: it lacks WebAssembly with 128-bit SIMD, which browsers have had " +
    "since 2021. Open this page in a newer one; the streams themselves are described in format.md."
  : null;

const worker = new Worker(URL.createObjectURL(
  new Blob([document.getElementById("worker-source").textContent], { type: "text/javascript" })));
const pending = new Map(); // message id -> {resolve, reject, onStage}
let nextId = 1;
let downloadCount = 0;

// Every report decoded so far, for whoever reads the page (its test too).
window.vantorReader = { results: [], busy: 0 };

worker.onmessage = (event) => {
  const msg = event.data;
  const job = pending.get(msg.id);
  if (!job) return;
  if (msg.kind === "stage") { job.onStage(msg.text); return; }
  pending.delete(msg.id);
  if (msg.kind === "failed") job.reject(new Error(msg.text));
  else job.resolve(msg);
};
worker.onerror = (event) => {
  event.preventDefault();
  for (const job of pending.values()) job.reject(new Error(event.message || "the decoder stopped"));
  pending.clear();
};

function ask(message, transfer, onStage) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onStage: onStage || (() => {}) });
    worker.postMessage(Object.assign({ id }, message), transfer || []);
  });
}

// Text from outside shown as vantor-decode shows it: controls (C0, DEL,
// C1) as \xNN of their UTF-8 bytes, so nothing in a name can disguise the
// report.
function printable(text) {
  let out = "";
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x20 || c === 0x7f) out += "\\x" + c.toString(16).padStart(2, "0");
    else if (c >= 0x80 && c <= 0x9f) out += "\\xc2\\x" + c.toString(16).padStart(2, "0");
    else out += ch;
  }
  return out;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

async function sha256(data) {
  return hex(await crypto.subtle.digest("SHA-256", data));
}

function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

const pad = (label) => (label + ":").padEnd(15, " ");

function resultText(r) {
  if (r.result === "recovered") return "recovered exactly";
  if (r.result === "no_stream") return "no stream found";
  if (r.result === "damaged") return "damage beyond repair";
  return r.error || r.result;
}

// The block's share of its correction capacity: (2 errors + erasures) / parity.
function blockShare(b, parity) {
  return (2 * b.errors + b.erasures) / parity;
}

function isLost(b) {
  return b.outcome === "uncorrectable" || b.outcome === "missing" || b.outcome === "ambiguous";
}

// The problems, as vantor-decode lists them before its report.
function problemLines(r) {
  const lines = [];
  for (const p of r.problems || [])
    lines.push("vantor-decode: " + p.severity + ": " + (p.word !== null ? "word " + p.word + ": " : "") + p.text);
  if (r.problems_dropped > 0) lines.push("vantor-decode: note: " + r.problems_dropped + " more problems not listed");
  return lines;
}

// The lines of vantor-decode's text report after its problems.
function reportLines(name, r, digest) {
  const lines = [];
  if (r.words_read === undefined) {
    lines.push(pad("result") + resultText(r));
    return lines;
  }
  lines.push(pad("stream") + printable(name) + ", " + r.words_read + " words");
  if (r.level !== null) lines.push(pad("level") + r.level + " (" + r.parity_symbols + " parity symbols a block)");
  if (r.stored_name_shown !== null) {
    lines.push(pad("stored name") + r.stored_name_shown);
    if (r.file_name !== r.stored_name_shown) lines.push(pad("file name") + r.file_name);
    lines.push(pad("size") + r.size + " bytes");
    if (digest) lines.push(pad("sha-256") + digest);
    lines.push(pad("blocks") + r.blocks_expected + " expected, " + r.blocks_found + " found, " + r.blocks_lost + " lost");
  }
  if (r.level !== null) {
    lines.push(pad("inner code") + r.digits_corrected + " digits corrected, " + r.words_erased + " words erased");
    lines.push(pad("outer code") + r.symbols_corrected + " symbols corrected, " + r.erasures_filled + " erasures filled");
    lines.push(pad("slips") + r.slips_repaired + " repaired");
    if (r.worst_block !== null && r.worst_block_failed) lines.push(pad("worst block") + r.worst_block + ", beyond repair");
    else if (r.worst_block !== null)
      lines.push(pad("worst block") + r.worst_block + ", " + Math.round(r.worst_margin * 100) +
                 "% of its correction capacity used");
  }
  for (const [first, last] of r.lost_ranges) lines.push(pad("lost bytes") + first + "-" + last);
  lines.push(pad("result") + resultText(r) + (r.salvage && r.has_data && !r.recovered ? "; salvaged" : ""));
  return lines;
}

// The problems under a summary of their count, open when there are few or
// when data is lost.
function addProblems(article, r) {
  const lines = problemLines(r);
  if (lines.length === 0) return;
  const errors = (r.problems || []).filter((p) => p.severity === "error").length;
  const details = el("details", { class: "problems" });
  details.open = lines.length <= 4;
  details.append(el("summary", {}, lines.length + (lines.length === 1 ? " problem" : " problems") +
    (errors > 0 ? ", " + errors + (errors === 1 ? " error" : " errors") : "") + " (as vantor-decode lists them)"));
  details.append(el("pre", { class: "text-report" }, lines.join("\n")));
  article.append(details);
}

// --- The strip of blocks ------------------------------------------------

const COLOURS = { clean: "#2e8b57", low: "#9acd32", mid: "#f0c419", high: "#e8833a", list: "#8e44ad",
                  lost: "#c0392b" };

function blockClass(b, parity) {
  if (isLost(b)) return "lost";
  if (b.outcome === "clean") return "clean";
  const share = blockShare(b, parity);
  return share >= 1 ? "list" : share > 0.5 ? "high" : share >= 0.25 ? "mid" : "low";
}

function blockFigures(r, k) {
  const b = r.blocks[k];
  const where = b.word === null ? "no words in the stream" : "from word " + b.word + ", " + b.words + " words";
  let text = "Block " + (k + 1) + " of " + r.blocks.length + ": " +
    ({ clean: "clean", corrected: "corrected", uncorrectable: "beyond repair", missing: "missing",
       ambiguous: "ambiguous (its words fit more than one block)" })[b.outcome] + ", " + where + ". ";
  if (!isLost(b) && b.outcome !== "clean")
    text += Math.round(blockShare(b, r.parity_symbols) * 100) + "% of its correction capacity used" +
      (blockShare(b, r.parity_symbols) >= 1 ? " (list decoder)" : "") + ". ";
  text += b.digits_corrected + " digits corrected, " + b.words_erased + " words erased, " + b.errors +
    " errors, " + b.erasures + " erasures";
  if (b.words_lost > 0) text += ", " + b.words_lost + " words lost";
  if (b.words_inserted > 0) text += ", " + b.words_inserted + " words inserted";
  const perBlock = r.parity_symbols !== null ? 306 - r.parity_symbols : 0;
  return text + "." + (isLost(b) && perBlock > 0 ? " Its data symbols are lost." : "") ;
}

function drawStrip(canvas, r, selected) {
  const n = r.blocks.length;
  const width = Math.max(120, canvas.parentElement.clientWidth - 2);
  const cell = n > 2000 ? 6 : n > 400 ? 9 : 14;
  const columns = Math.max(1, Math.floor(width / cell));
  const rows = Math.ceil(n / columns);
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.round(columns * cell * scale);
  canvas.height = Math.round(rows * cell * scale);
  canvas.style.width = columns * cell + "px";
  canvas.style.height = rows * cell + "px";
  const g = canvas.getContext("2d");
  g.setTransform(scale, 0, 0, scale, 0, 0);
  for (let k = 0; k < n; ++k) {
    const x = (k % columns) * cell, y = Math.floor(k / columns) * cell;
    const kind = blockClass(r.blocks[k], r.parity_symbols);
    g.fillStyle = COLOURS[kind];
    g.fillRect(x, y, cell - 1, cell - 1);
    if (kind === "lost") {
      g.strokeStyle = "#fff";
      g.lineWidth = 1.5;
      g.beginPath();
      g.moveTo(x + 1, y + 1); g.lineTo(x + cell - 2, y + cell - 2);
      g.moveTo(x + cell - 2, y + 1); g.lineTo(x + 1, y + cell - 2);
      g.stroke();
    }
  }
  if (selected >= 0) {
    g.strokeStyle = "#000";
    g.lineWidth = 2;
    g.strokeRect((selected % columns) * cell + 0.5, Math.floor(selected / columns) * cell + 0.5, cell - 2, cell - 2);
  }
  canvas.dataset.columns = columns;
  canvas.dataset.cell = cell;
}

function drawFileBar(canvas, r) {
  const width = Math.max(120, canvas.parentElement.clientWidth - 2);
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(14 * scale);
  canvas.style.width = width + "px";
  const g = canvas.getContext("2d");
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.fillStyle = COLOURS.clean;
  g.fillRect(0, 0, width, 14);
  g.fillStyle = COLOURS.lost;
  const size = Math.max(1, r.size);
  for (const [first, last] of r.lost_ranges) {
    const x = (first / size) * width;
    g.fillRect(Math.min(x, width - 4), 0, Math.max(4, ((last + 1 - first) / size) * width), 14);
  }
}

function addStrip(article, r) {
  if (!r.blocks || r.blocks.length === 0) return;
  const lost = r.blocks.filter(isLost).length;
  const strip = el("canvas", {
    class: "strip", tabindex: "0", role: "img",
    "aria-label": "The " + r.blocks.length + " blocks of the stream, " + lost + " lost; arrow keys move between them",
  });
  const bar = el("canvas", { class: "file-bar", role: "img",
    "aria-label": r.lost_ranges.length === 0 ? "The file: nothing lost"
      : "The file, " + r.lost_ranges.length + " lost ranges marked" });
  const figures = el("p", { class: "figures", "aria-live": "polite" },
    "Point at a block, or focus the strip and use the arrow keys, to see its figures.");
  const box = el("div", { class: "strip-box" });
  box.append(strip, bar);
  article.append(box, figures);
  let selected = -1;
  const show = (k) => {
    selected = Math.max(0, Math.min(r.blocks.length - 1, k));
    figures.textContent = blockFigures(r, selected);
    drawStrip(strip, r, selected);
  };
  const at = (event) => {
    const box = strip.getBoundingClientRect();
    const cell = Number(strip.dataset.cell), columns = Number(strip.dataset.columns);
    const col = Math.floor((event.clientX - box.left) / cell), row = Math.floor((event.clientY - box.top) / cell);
    const k = row * columns + col;
    return col >= 0 && col < columns && k >= 0 && k < r.blocks.length ? k : -1;
  };
  strip.addEventListener("mousemove", (e) => { const k = at(e); if (k >= 0 && k !== selected) show(k); });
  strip.addEventListener("click", (e) => { const k = at(e); if (k >= 0) show(k); });
  strip.addEventListener("focus", () => { if (selected < 0) show(r.blocks.findIndex(isLost) >= 0 ? r.blocks.findIndex(isLost) : 0); });
  strip.addEventListener("keydown", (e) => {
    const columns = Number(strip.dataset.columns);
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns }[e.key];
    if (step !== undefined) show(selected + step);
    else if (e.key === "Home") show(0);
    else if (e.key === "End") show(r.blocks.length - 1);
    else return;
    e.preventDefault();
  });
  const redraw = () => { drawStrip(strip, r, selected); drawFileBar(bar, r); };
  new ResizeObserver(redraw).observe(box);
  redraw();
}

// --- Downloads and salvage ---------------------------------------------

function downloadLink(data, name, salvaged) {
  const a = el("a", { href: URL.createObjectURL(new Blob([data], { type: "application/octet-stream" })),
                      download: name });
  if (salvaged) {
    a.className = "salvaged";
    a.textContent = "Download the salvaged file as " + name;
  } else {
    a.textContent = "Download " + name + " (" + data.byteLength + " bytes)";
    a.id = downloadCount === 0 ? "download" : "download-" + downloadCount;
    ++downloadCount;
  }
  return a;
}

function lostBytes(r) {
  return r.lost_ranges.reduce((n, [first, last]) => n + last - first + 1, 0);
}

function addActions(article, name, r, data, bytes) {
  const actions = el("div", { class: "actions" });
  article.append(actions);
  if (r.recovered && data) {
    actions.append(downloadLink(data, r.file_name, false));
    return;
  }
  if (r.result !== "damaged" || r.stored_name_shown === null) return;
  if (r.salvage && data) {
    const lost = lostBytes(r);
    actions.append(el("p", { class: "warning" }, "Salvaged: " + lost + " of " + r.size +
      " bytes are lost and written as zeros (" + r.lost_ranges.map(([a, b]) => a + "-" + b).join(", ") +
      "). This is not the original file."));
    actions.append(downloadLink(data, r.file_name + ".salvaged", true));
    return;
  }
  if (r.salvage) {
    actions.append(el("p", { class: "warning" }, "Nothing can be salvaged: the blocks that were decoded do not " +
      "fit the file's layout, so no part of the file can be trusted."));
    return;
  }
  const button = el("button", { type: "button", class: "secondary" }, "Salvage what can be saved");
  actions.append(button, el("span", {},
    "The file cannot be recovered exactly; salvage gives the rest of it with the lost bytes as zeros."));
  button.addEventListener("click", () => {
    button.disabled = true;
    decodeAndShow(name, bytes, true, article).catch(() => {});
  });
}

// --- One stream ----------------------------------------------------------

// `bytes` is the stream's ArrayBuffer, or null for a file too large to read
// (it is refused before its bytes are read).
async function decodeAndShow(name, bytes, salvage, replace) {
  const article = el("article", { class: "stream-report" });
  article.append(el("h2", {}, printable(name)));
  const stage = el("p", { class: "stage" }, "waiting");
  article.append(stage);
  if (replace) replace.replaceWith(article);
  else document.getElementById("report").append(article);
  ++window.vantorReader.busy;
  const entry = { name, salvage, done: false };
  window.vantorReader.results.push(entry);
  try {
    let msg;
    if (bytes === null || bytes.byteLength > MAX_STREAM_BYTES)
      msg = { report: { result: "too_large", recovered: false,
        error: "over " + MAX_STREAM_BYTES + " bytes is too large for a stream file" }, data: null, ms: 0 };
    else
      msg = await ask({ kind: "decode", stream: bytes.slice(0), salvage }, [],
                      (text) => { stage.textContent = text + "…"; });
    const r = msg.report;
    const digest = msg.data ? await sha256(msg.data) : null;
    stage.remove();
    const cls = r.recovered ? "exact" : r.result;
    article.append(el("p", { class: "result " + cls }, resultText(r) +
      (r.salvage && msg.data && !r.recovered ? "; salvaged" : "")));
    addProblems(article, r);
    article.append(el("pre", { class: "text-report" }, reportLines(name, r, digest).join("\n")));
    addStrip(article, r);
    addActions(article, name, r, msg.data, bytes);
    Object.assign(entry, { report: r, sha256: digest, ms: msg.ms });
  } catch (error) {
    stage.textContent = "The decoder stopped on this file: " + printable(String(error.message || error)) +
      ". Nothing was recovered from it; other files can still be read.";
    stage.className = "result failed";
    entry.error = String(error.message || error);
  } finally {
    entry.done = true;
    --window.vantorReader.busy;
  }
}

// --- Choosing files ------------------------------------------------------

const status = document.getElementById("status");
const progress = document.getElementById("progress");
let chain = Promise.resolve();

function readFiles(files) {
  const list = Array.from(files);
  if (list.length === 0) return;
  if (decoderMissing) {
    status.textContent = decoderMissing;
    return;
  }
  const report = document.getElementById("report");
  report.dataset.state = "busy";
  progress.hidden = false;
  progress.max = list.length;
  progress.value = 0;
  chain = chain.then(async () => {
    const started = performance.now();
    for (let i = 0; i < list.length; ++i) {
      status.textContent = "Reading " + printable(list[i].name) + " (" + (i + 1) + " of " + list.length + ")";
      const tick = setInterval(() => {
        status.textContent = "Decoding " + printable(list[i].name) + " (" + (i + 1) + " of " + list.length + "), " +
          ((performance.now() - started) / 1000).toFixed(1) + " s";
      }, 250);
      try {
        const bytes = list[i].size > MAX_STREAM_BYTES ? null : await list[i].arrayBuffer();
        await decodeAndShow(list[i].name, bytes, false, null);
      } catch (error) {
        report.append(el("p", { class: "result failed" }, printable(list[i].name) + ": cannot be read: " +
          printable(String(error.message || error))));
      } finally {
        clearInterval(tick);
      }
      progress.value = i + 1;
    }
    status.textContent = list.length + (list.length === 1 ? " stream read" : " streams read") + ".";
    progress.hidden = true;
    report.dataset.state = "done";
  });
}

if (decoderMissing) status.textContent = decoderMissing;
const input = document.getElementById("stream");
input.addEventListener("change", () => { readFiles(input.files); input.value = ""; });
const drop = document.getElementById("drop");
for (const type of ["dragenter", "dragover"])
  drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add("over"); });
for (const type of ["dragleave", "drop"])
  drop.addEventListener(type, () => drop.classList.remove("over"));
document.addEventListener("dragover", (e) => e.preventDefault());
document.addEventListener("drop", (e) => { e.preventDefault(); readFiles(e.dataTransfer.files); });

// For the speed script: the decode call timed inside the worker.
window.vantorReader.time = (bytes, runs) => ask({ kind: "time", stream: bytes, runs }).then((m) => m.ms);
