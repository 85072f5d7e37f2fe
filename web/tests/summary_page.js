// A scrub's summary.html in headless Chromium: the page loads with nothing
// from the network, draws a bar for every bin of the histogram with the
// counts of summary.json, and lists the sets with their repair calls.
//
//   node summary_page.js SUMMARY_HTML SUMMARY_JSON [SCREENSHOT_PNG]
//
// Prints what it found as one JSON object and exits 0, or 1 with the
// failures; 77 (skipped) when no Chromium is here.
"use strict";

const fs = require("fs");
const { Browser, findChromium } = require("./cdp.js");

const [page, json, screenshot] = process.argv.slice(2);
if (!findChromium()) {
  console.log("summary page test skipped: no chromium (scripts/install-deps.sh --ci installs it)");
  process.exit(77);
}

async function main() {
  const summary = JSON.parse(fs.readFileSync(json, "utf-8"));
  const browser = await Browser.launch("about:blank", { width: 900, height: 1100 });
  const failures = [];
  try {
    const p = await browser.page();
    await p.send("Network.enable");
    const requests = [];
    browser.listeners.push((msg) => {
      if (msg.method === "Network.requestWillBeSent" && !msg.params.request.url.startsWith("file:"))
        requests.push(msg.params.request.url);
    });
    await p.send("Page.navigate", { url: "file://" + fs.realpathSync(page) });
    await p.waitFor("document.readyState === 'complete' && !!document.getElementById('histogram')");
    const drawn = await p.evaluate(`Array.from(document.querySelectorAll('#histogram rect.bar')).map((r) => ({
        bin: r.dataset.bin, count: Number(r.dataset.count), height: r.getBoundingClientRect().height }))`);
    const bins = Object.entries(summary.worst_margins);
    if (drawn.length !== bins.length) failures.push(`${drawn.length} bars for ${bins.length} bins`);
    for (const [k, [bin, count]] of bins.entries()) {
      const bar = drawn[k] || {};
      if (bar.bin !== bin || bar.count !== count) failures.push(`bar ${k}: ${JSON.stringify(bar)} for ${bin} ${count}`);
      if ((count > 0) !== (bar.height > 0)) failures.push(`bar ${bin} of ${count} drawn ${bar.height} px high`);
    }
    const text = await p.evaluate("document.body.innerText");
    for (const s of summary.sets)
      if (!text.includes(s.repair)) failures.push(`no repair call for set ${s.set}`);
    const nearest = await p.evaluate("document.querySelectorAll('#nearest tr').length - 1");
    if (nearest !== summary.nearest_to_loss.length) failures.push(`${nearest} streams nearest to loss shown`);
    if (requests.length) failures.push("requests beyond the file: " + requests.join(", "));
    if (screenshot) {
      const { data } = await p.send("Page.captureScreenshot", { format: "png", captureBeyondViewport: true });
      fs.writeFileSync(screenshot, Buffer.from(data, "base64"));
    }
    console.log(JSON.stringify({ bars: drawn.length, nearest, failures }));
  } finally {
    await browser.close();
  }
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => { console.log("FAIL: " + e.message); process.exit(1); });
