// Shared pieces of the browser tests: arguments, playwright-core from the project's
// node_modules, Debian's Chromium with a fresh profile, child processes that are always
// stopped, and a small pass/fail tally.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const CHROMIUM = "/usr/bin/chromium";
export const SKIP = 77;

export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1];
  return out;
}

// playwright-core's chromium, or exits with SKIP when this machine has no browser for it.
export function loadChromium(modules) {
  let chromium;
  try {
    ({ chromium } = createRequire(path.resolve(modules, "noop.js"))("playwright-core"));
  } catch (e) {
    console.log("SKIP: playwright-core is not installed (scripts/deps.sh)");
    process.exit(SKIP);
  }
  if (!existsSync(CHROMIUM)) {
    console.log("SKIP: no " + CHROMIUM);
    process.exit(SKIP);
  }
  return chromium;
}

export class Run {
  constructor(totalMs) {
    this.children = new Set();
    this.dirs = [];
    this.passes = 0;
    this.failures = 0;
    this.watchdog = setTimeout(() => {
      console.log("FAIL: the test took longer than " + totalMs + " ms");
      this.cleanUp();
      process.exit(1);
    }, totalMs);
  }

  tempDir(prefix) {
    const d = mkdtempSync(path.join(os.tmpdir(), prefix));
    this.dirs.push(d);
    return d;
  }

  // Starts a program and resolves once its output matches pattern (with the match).
  start(program, args, pattern, options = {}, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"], ...options });
      this.children.add(child);
      child.on("exit", () => this.children.delete(child));
      if (!pattern) return resolve({ child });
      let out = "";
      const timer = setTimeout(() => reject(new Error(path.basename(program) + " did not start")),
                               timeoutMs);
      child.stdout.on("data", (d) => {
        out += d;
        const m = pattern.exec(out);
        if (m) { clearTimeout(timer); resolve({ child, match: m }); }
      });
    });
  }

  stop(child, signal = "SIGTERM") {
    return new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.on("exit", resolve);
      child.kill(signal);
    });
  }

  async launch(chromium) {
    return chromium.launchPersistentContext(this.tempDir("climora-chromium-"), {
      executablePath: CHROMIUM,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run"],
      viewport: { width: 1400, height: 1000 },
    });
  }

  async check(name, fn) {
    try {
      await fn();
      this.passes++;
      console.log("ok   " + name);
    } catch (e) {
      this.failures++;
      console.log("FAIL " + name + ": " + (e && e.message ? e.message : e));
    }
  }

  cleanUp() {
    for (const c of this.children) c.kill("SIGKILL");
    this.children.clear();
    for (const d of this.dirs) rmSync(d, { recursive: true, force: true });
    this.dirs = [];
  }

  finish(error) {
    if (error) {
      this.failures++;
      console.log("FAIL " + (error.stack || error));
    }
    clearTimeout(this.watchdog);
    this.cleanUp();
    console.log(this.passes + " passed, " + this.failures + " failed");
    process.exit(this.failures === 0 ? 0 : 1);
  }
}

// A TCP port that was free a moment ago, on every address.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

// Starts climorad on a data folder under run. Resolves with { child, log, match } once the
// log matches ready; rejects (and stops it) when the log matches failed, when it ends, or after
// 20 s. echo: copy its log to ours.
export function startClimorad(run, service, web, folder, { ready, failed = null, echo = false }) {
  return new Promise((resolve, reject) => {
    const child = spawn(service, ["--data-dir", folder, "--web-dir", path.resolve(web)],
                        { stdio: ["ignore", "inherit", "pipe"] });
    run.children.add(child);
    child.on("exit", () => run.children.delete(child));
    let log = "";
    const timer = setTimeout(() => reject(new Error("climorad did not start: " + log)), 20000);
    child.stderr.on("data", (d) => {
      log += d;
      if (echo) process.stderr.write(d);
      const match = ready.exec(log);
      if (match) { clearTimeout(timer); resolve({ child, log, match }); }
      if (failed && failed.test(log)) {
        clearTimeout(timer);
        child.kill();
        reject(new Error(log));
      }
    });
    child.on("exit", (code) => reject(new Error("climorad ended (" + code + "): " + log)));
  });
}

// climorad user add, with the password on standard input (the service may run meanwhile).
export function addClimoradUser(service, folder, name, role, password) {
  return new Promise((resolve, reject) => {
    const child = spawn(service, ["--data-dir", folder, "user", "add", name, "--role", role],
                        { stdio: ["pipe", "ignore", "inherit"] });
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error("user add: " + code))));
    child.stdin.end(password + "\n");
  });
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// Style and texts of a device tile, found by its name.
export function tile(page, name) {
  return page.$$eval(".tile", (tiles, n) => {
    const t = tiles.find((x) => x.querySelector(".name").textContent === n);
    if (!t) return null;
    const cs = getComputedStyle(t);
    return { background: cs.backgroundColor, color: cs.color, state: t.dataset.state,
             reading: t.querySelector(".reading").textContent,
             stateText: t.querySelector(".state").textContent };
  }, name);
}

// Number of painted pixels of the chart's canvas.
export function chartPixels(page) {
  return page.$eval("#chart canvas", (c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n;
  });
}

// Checks the chart boxes of the named devices only, draws, and waits for the canvas.
export async function drawChart(page, names) {
  await page.$$eval("#chart-devices label", (labels, wanted) => labels.forEach((l) => {
    l.querySelector("input").checked = wanted.includes(l.textContent);
  }), names);
  await page.click("#chart-form button[type=submit]");
  await page.waitForSelector("#chart canvas", { timeout: 15000 });
}
