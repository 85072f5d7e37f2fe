// vantor-reader.html in headless Chromium, fed through its file input as a
// person would: a clean stream, a damaged one, one beyond repair (and its
// salvage), a file that holds no stream, one too large to be a stream, and
// a stored name that needs making safe; the files downloaded from the page must be the files. Then
// every stream of the decoder's corpus, and damaged streams made here, must
// get the same report in the page as from vantor-decode --json.
//
//   node browser_test.js PAGE VANTOR VANTOR_CHANNEL VANTOR_DECODE SOURCE_DIR
//
// Exits 77 (skipped) when the page was not built or no Chromium is here.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { Browser, findChromium, sleep } = require("./cdp.js");

const [page, vantor, channel, decode, sourceDir] = process.argv.slice(2);
if (!page || !fs.existsSync(page)) {
  console.log("browser test skipped: the page was not built (emscripten not found)");
  process.exit(77);
}
if (!findChromium()) {
  console.log("browser test skipped: no chromium (scripts/install-deps.sh --ci installs it)");
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-browser-"));
let failures = 0;
let passed = 0;

function check(ok, what) {
  if (ok) ++passed;
  else { ++failures; console.log("FAIL: " + what); }
}

// A stream of `file` at `level`, named as vantor names it: the file's name.
function encode(file, level, out) {
  execFileSync(vantor, [path.basename(file), String(level)], { cwd: path.dirname(file), stdio: "ignore" });
  fs.renameSync(path.join(path.dirname(file), "vtr_out.sym"), out);
  return out;
}

function damage(input, out, args) {
  execFileSync(channel, [...args, input, out], { stdio: "ignore" });
  return out;
}

function cliReport(stream) {
  let text;
  try {
    text = execFileSync(decode, ["--test", "--json", "-j1", stream], { stdio: ["ignore", "pipe", "ignore"] });
  } catch (e) {
    text = e.stdout; // damaged or without a stream: the status says so, the line is there
  }
  return JSON.parse(text.toString());
}

function bytesOf(n, seed) {
  const b = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; ++i) { x = (x * 1103515245 + 12345) >>> 0; b[i] = x >>> 24; }
  return b;
}

function fixtures() {
  const dir = path.join(work, "files");
  fs.mkdirSync(dir);
  const small = path.join(dir, "letter.txt");
  fs.writeFileSync(small, "Dear finder, this file came back from a stream of base-9 digits.\n");
  const large = path.join(dir, "record.bin");
  fs.writeFileSync(large, bytesOf(40000, 7));
  const odd = path.join(dir, "odd\x1b[31mname\n.txt");
  fs.writeFileSync(odd, "a name with an escape and a newline in it\n");
  const f = {
    small, large, odd,
    clean: encode(small, 20, path.join(work, "clean.sym")),
    largeStream: encode(large, 40, path.join(work, "large.sym")),
    oddStream: encode(odd, 10, path.join(work, "odd.sym")),
  };
  f.damaged = damage(f.largeStream, path.join(work, "damaged.sym"),
                     ["--seed", "7", "--digit-error-rate", "0.01", "--word-erasure-rate", "0.01", "--burst", "2000:40"]);
  f.ruined = damage(f.largeStream, path.join(work, "ruined.sym"), ["--seed", "7", "--burst", "20000:700"]);
  f.noStream = large;
  f.huge = path.join(work, "huge.sym"); // one byte past the limit, sparse
  fs.closeSync(fs.openSync(f.huge, "w"));
  fs.truncateSync(f.huge, 64 * 1024 * 1024 + 1);
  return f;
}

// Chooses the files in the page and waits until every one is reported.
async function readInPage(p, files) {
  const before = await p.evaluate("window.vantorReader.results.length");
  await p.chooseFiles("#stream", files);
  await p.waitFor(`window.vantorReader.results.length === ${before + files.length} &&
                   window.vantorReader.results.every((r) => r.done)`, 120000).catch(async (e) => {
    const state = await p.evaluate("JSON.stringify(window.vantorReader.results.map((r) => [r.name, r.done]))");
    throw new Error(e.message + ": the page has " + state);
  });
  return p.evaluate(`window.vantorReader.results.slice(${before}).map((r) => ({
    name: r.name, report: r.report, sha256: r.sha256, error: r.error }))`);
}

// Clicks a link of the page and returns the file the browser saved.
async function download(b, p, selector) {
  const dir = fs.mkdtempSync(path.join(work, "download-"));
  await b.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true });
  const done = new Promise((resolve) => {
    const listen = (m) => {
      if (m.method === "Browser.downloadProgress" && m.params.state !== "inProgress") resolve(m.params.state);
    };
    b.listeners.push(listen);
  });
  const name = await p.evaluate(`(() => { const a = document.querySelector(${JSON.stringify(selector)});
                                          if (!a) return null; a.click(); return a.getAttribute("download"); })()`);
  if (name === null) return null;
  const state = await Promise.race([done, sleep(30000).then(() => "timed out")]);
  if (state !== "completed") return { name, state };
  const saved = fs.readdirSync(dir);
  return { name, state, saved, bytes: saved.length === 1 ? fs.readFileSync(path.join(dir, saved[0])) : null };
}

async function cases(b, p, f) {
  const [clean, damaged, ruined, none, odd, huge] =
    await readInPage(p, [f.clean, f.damaged, f.ruined, f.noStream, f.oddStream, f.huge]);
  const text = await p.evaluate("document.getElementById('report').innerText");

  check(clean.report && clean.report.recovered && clean.report.file_name === "letter.txt", "clean: recovered");
  const got = await download(b, p, "#download");
  check(got && got.state === "completed" && got.bytes && got.bytes.equals(fs.readFileSync(f.small)),
        "clean: the downloaded file is the file " + JSON.stringify(got && { name: got.name, state: got.state }));
  check(got && got.name === "letter.txt", "clean: downloaded under its stored name");

  check(damaged.report && damaged.report.recovered && damaged.report.symbols_corrected > 0,
        "damaged: recovered, with symbols corrected");
  const second = await download(b, p, "#download-1");
  check(second && second.bytes && second.bytes.equals(fs.readFileSync(f.large)),
        "damaged: the downloaded file is the file");

  check(ruined.report && ruined.report.result === "damaged" && ruined.report.blocks_lost > 0 &&
        ruined.report.lost_ranges.length > 0, "ruined: damage beyond repair, lost ranges given");
  check(text.includes("damage beyond repair") && text.includes("lost bytes:"), "ruined: the report says so");
  const links = await p.evaluate("Array.from(document.querySelectorAll('#report a')).map((a) => a.id)");
  check(links.length === 3 && links.every((id) => id.startsWith("download")),
        "only the exact files are offered: " + JSON.stringify(links));

  check(none.report && none.report.result === "no_stream", "a file without a stream: no stream found");
  check(text.includes("no stream found"), "no stream: the report says so");

  check(odd.report && odd.report.recovered && odd.report.file_name === "odd_[31mname_.txt" &&
        odd.report.stored_name_shown === "odd\\x1b[31mname\\x0a.txt", "a stored name with controls, made safe: " +
        JSON.stringify(odd.report && [odd.report.file_name, odd.report.stored_name_shown]));
  check(!/[\x00-\x08\x0b-\x1f\x7f]/.test(text), "no control character reaches the page's text");
  check(huge.report && huge.report.result === "too_large" && text.includes("too large for a stream file"),
        "a file over 64 MiB is refused unread");

  await salvage(b, p, f, ruined.report);
  await strip(p);
}

// Salvage is asked for, says what is lost, and gives the rest of the file.
async function salvage(b, p, f, ruined) {
  const before = await p.evaluate("window.vantorReader.results.length");
  await p.evaluate("Array.from(document.querySelectorAll('#report button')).find((x) => " +
                   "x.textContent.startsWith('Salvage')).click()");
  await p.waitFor(`window.vantorReader.results.length === ${before + 1} && window.vantorReader.results.every((r) => r.done)`);
  const text = await p.evaluate("document.getElementById('report').innerText");
  check(/Salvaged: \d+ of 40000 bytes are lost/.test(text), "salvage: says how much is lost");
  const got = await download(b, p, "a.salvaged");
  const want = Buffer.from(fs.readFileSync(f.large));
  for (const [first, last] of ruined.lost_ranges) want.fill(0, first, last + 1);
  check(got && got.name === "record.bin.salvaged" && got.bytes && got.bytes.equals(want),
        "salvage: the file with its lost bytes as zeros, under a name that says so");
}

// The strip answers the keyboard with a block's figures.
async function strip(p) {
  const figures = await p.evaluate(`(() => {
    const s = document.querySelectorAll(".strip")[1];
    s.focus();
    s.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    return s.parentElement.nextElementSibling.textContent; })()`);
  check(/^Block \d+ of \d+: /.test(figures), "strip: End shows the last block's figures: " + figures);
}

// The page's reports against vantor-decode's on the corpus and on damaged
// streams of every level.
async function agreement(p, f) {
  const corpus = path.resolve(sourceDir, "fuzz", "corpus", "reader");
  const streams = fs.readdirSync(corpus).sort().map((n) => path.join(corpus, n));
  for (const [level, seed] of [[10, 1], [20, 2], [40, 3], [70, 4]]) {
    const s = encode(f.large, level, path.join(work, `level${level}.sym`));
    streams.push(damage(s, path.join(work, `level${level}-damaged.sym`),
                        ["--seed", String(seed), "--digit-error-rate", "0.04", "--drop-rate", "0.0005",
                         "--burst", `${3000 * seed}:${60 * seed}`]));
  }
  const results = await readInPage(p, streams);
  const word = { tested: "recovered", damaged: "damaged", no_stream: "no_stream" };
  for (let i = 0; i < streams.length; ++i) {
    const want = cliReport(streams[i]);
    const got = results[i].report || {};
    const same = word[want.result] === got.result && want.worst_margin === got.worst_margin &&
      want.worst_block === got.worst_block && want.blocks_lost === got.blocks_lost &&
      (want.sha256 || null) === (results[i].sha256 || null) &&
      JSON.stringify(want.lost_ranges) === JSON.stringify(got.lost_ranges);
    check(same, "agreement with vantor-decode on " + path.basename(streams[i]) + ": " +
          JSON.stringify({ cli: [want.result, want.worst_margin, want.worst_block, want.blocks_lost, want.sha256],
                           page: [got.result, got.worst_margin, got.worst_block, got.blocks_lost, results[i].sha256] }));
  }
}

(async () => {
  const f = fixtures();
  const b = await Browser.launch("file://" + path.resolve(page));
  try {
    const p = await b.page();
    await p.waitFor("document.readyState === 'complete' && window.vantorReader !== undefined");
    await cases(b, p, f);
    await agreement(p, f);
  } finally {
    await b.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})().catch((e) => {
  console.log("FAIL: " + (e.stack || e));
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
});
