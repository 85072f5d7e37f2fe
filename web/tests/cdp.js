// A small client of the DevTools protocol for headless Chromium, over the
// pipe that --remote-debugging-pipe opens (file descriptors 3 and 4):
// no port, no network, no package beyond Node itself.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

function findChromium() {
  const candidates = [process.env.CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser",
                      "/usr/bin/google-chrome"].filter(Boolean);
  return candidates.find((c) => fs.existsSync(c)) || null;
}

class Browser {
  // Starts Chromium headless on `url` with a profile of its own, removed
  // when the browser is closed.
  static async launch(url, { width = 1000, height = 900 } = {}) {
    const binary = findChromium();
    if (!binary) throw new Error("no chromium found");
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-chromium-"));
    const args = ["--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                  "--disable-gpu", "--disable-extensions", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-proxy-server",
                  `--window-size=${width},${height}`, `--user-data-dir=${profile}`];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    args.push(url);
    const child = spawn(binary, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    const browser = new Browser(child, profile);
    child.stderr.on("data", (d) => { browser.log += d.toString(); });
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.log = "";
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = [];
    this.exited = new Promise((resolve) => child.on("exit", resolve));
    let buffer = Buffer.alloc(0);
    child.stdio[4].on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (let end = buffer.indexOf(0); end >= 0; end = buffer.indexOf(0)) {
        const msg = JSON.parse(buffer.subarray(0, end).toString());
        buffer = buffer.subarray(end + 1);
        this.dispatch(msg);
      }
    });
  }

  dispatch(msg) {
    if (msg.id !== undefined) {
      const call = this.calls.get(msg.id);
      this.calls.delete(msg.id);
      if (msg.error) call.reject(new Error(call.method + ": " + msg.error.message));
      else call.resolve(msg.result);
      return;
    }
    for (const l of this.listeners) l(msg);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(msg) + "\0");
    });
  }

  // The first page, attached: a session to send page commands to.
  async page() {
    for (let i = 0; i < 100; ++i) {
      const { targetInfos } = await this.send("Target.getTargets");
      const t = targetInfos.find((x) => x.type === "page");
      if (t) {
        const { sessionId } = await this.send("Target.attachToTarget", { targetId: t.targetId, flatten: true });
        return new Page(this, sessionId);
      }
      await sleep(100);
    }
    throw new Error("no page opened");
  }

  async close() {
    try {
      await Promise.race([this.send("Browser.close"), sleep(3000)]);
    } catch (e) { /* already gone */ }
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  // The value of a JavaScript expression in the page, promises awaited.
  async evaluate(expression) {
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails)
      throw new Error("in the page: " + (r.exceptionDetails.exception?.description || r.exceptionDetails.text));
    return r.result.value;
  }

  // Waits until `expression` is true in the page.
  async waitFor(expression, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (await this.evaluate(expression).catch(() => false)) return;
      await sleep(50);
    }
    throw new Error("timed out waiting for " + expression);
  }

  // Gives the file input `selector` these files, as a person choosing them.
  async chooseFiles(selector, files) {
    const { root } = await this.send("DOM.getDocument");
    const { nodeId } = await this.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    await this.send("DOM.setFileInputFiles", { nodeId, files });
  }
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

module.exports = { Browser, findChromium, sleep };
