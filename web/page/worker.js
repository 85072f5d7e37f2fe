// The page's worker: decodes one stream a message with the module above
// (VantorModule, the codec in WebAssembly), off the page's own thread.
//
// In:  {id, kind: "decode", stream: ArrayBuffer, salvage: bool}
//      {id, kind: "time", stream: ArrayBuffer, runs: n}  (the speed script)
// Out: {id, kind: "stage", text}       while it works
//      {id, kind: "done", report, data: ArrayBuffer | null, ms}
//      {id, kind: "times", ms: [...]}
//      {id, kind: "failed", text}      the module stopped; a new one is made
"use strict";

let modulePromise = null;

function module() {
  if (modulePromise === null) {
    modulePromise = VantorModule().then((m) => {
      m._vr_warm_up();
      return m;
    });
  }
  return modulePromise;
}

// Ready, and warmed up, before the first stream comes.
module().catch(() => { modulePromise = null; });

const OUTCOMES = ["clean", "corrected", "uncorrectable", "missing", "ambiguous"];

// The table of the blocks' figures, as the report's objects.
function blocksOf(m, fields) {
  const count = m._vr_block_count();
  const at = m._vr_blocks() / 4;
  const blocks = [];
  for (let k = 0; k < count; ++k) {
    const row = m.HEAP32.subarray(at + k * fields, at + (k + 1) * fields);
    blocks.push({ block: k + 1, outcome: OUTCOMES[row[0]], word: row[1] < 0 ? null : row[1], words: row[2],
                  digits_corrected: row[3], words_erased: row[4], errors: row[5], erasures: row[6],
                  words_lost: row[7], words_inserted: row[8], alternatives: row[9] });
  }
  return blocks;
}

// One call of the decoder; the stream is copied into the module's memory
// and freed again whatever happens.
function decodeOnce(m, bytes, salvage) {
  const at = m._vr_alloc(bytes.length);
  if (at === 0) throw new Error("out of memory for a stream of " + bytes.length + " bytes");
  try {
    m.HEAPU8.set(bytes, at);
    const t0 = performance.now();
    const text = m.UTF8ToString(m._vr_decode(at, bytes.length, salvage ? 1 : 0));
    const ms = performance.now() - t0;
    const report = JSON.parse(text);
    report.blocks = blocksOf(m, report.block_fields);
    const from = m._vr_data();
    const data = report.has_data ? m.HEAPU8.slice(from, from + m._vr_data_size()).buffer : null;
    return { report, data, ms };
  } finally {
    m._vr_free(at);
  }
}

async function handle(msg) {
  const bytes = new Uint8Array(msg.stream);
  postMessage({ id: msg.id, kind: "stage", text: "starting the decoder" });
  const m = await module();
  if (msg.kind === "time") {
    const ms = [];
    for (let i = 0; i < msg.runs; ++i) ms.push(decodeOnce(m, bytes, false).ms);
    postMessage({ id: msg.id, kind: "times", ms });
    return;
  }
  postMessage({ id: msg.id, kind: "stage", text: "decoding " + bytes.length + " bytes" });
  const r = decodeOnce(m, bytes, msg.salvage);
  postMessage({ id: msg.id, kind: "done", report: r.report, data: r.data, ms: r.ms },
              r.data ? [r.data] : []);
}

let queue = Promise.resolve();
onmessage = (event) => {
  const msg = event.data;
  queue = queue.then(() => handle(msg)).catch((error) => {
    // An abort (memory exhausted, say) leaves the module unusable: the
    // next stream gets a fresh one.
    modulePromise = null;
    postMessage({ id: msg.id, kind: "failed", text: String(error && error.message || error) });
  });
};
