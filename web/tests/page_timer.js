// The decode call timed inside the page's worker (performance.now() around
// it, as the worker does for every stream), in headless Chromium: prints
// the time of each of RUNS calls in milliseconds, one a line.
//
//   node page_timer.js PAGE STREAM RUNS
"use strict";

const fs = require("fs");
const path = require("path");
const { Browser } = require("./cdp.js");

const [page, stream, runs] = process.argv.slice(2);
(async () => {
  const b = await Browser.launch("file://" + path.resolve(page));
  try {
    const p = await b.page();
    await p.waitFor("document.readyState === 'complete' && window.vantorReader !== undefined");
    const bytes = fs.readFileSync(stream).toString("base64");
    const ms = await p.evaluate(`(() => {
      const text = atob(${JSON.stringify(bytes)});
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return window.vantorReader.time(bytes.buffer, ${Number(runs)});
    })()`);
    for (const t of ms) console.log(t.toFixed(3));
  } finally {
    await b.close();
  }
})().catch((e) => { console.error("page_timer: " + (e.stack || e)); process.exit(1); });
