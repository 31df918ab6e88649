// The web client in headless Chromium against the web server (web_e2e_server): the device list
// with live values in their colours, values that change after a pass, a chart that draws,
// alarm counts, and the "connection lost, reconnecting" state while the server is away.
//
//   node web_browser_test.mjs --server <web_e2e_server> --web <Web folder> --modules <node_modules>
//        [--screenshot <file.png>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

const CHROMIUM = "/usr/bin/chromium";
const TOTAL_MS = 150000;

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1];
  return out;
}
const args = parseArgs(process.argv.slice(2));

let chromium;
try {
  ({ chromium } = createRequire(path.resolve(args.modules, "noop.js"))("playwright-core"));
} catch (e) {
  console.log("SKIP: playwright-core is not installed (scripts/deps.sh)");
  process.exit(77);
}
if (!existsSync(CHROMIUM)) {
  console.log("SKIP: no " + CHROMIUM);
  process.exit(77);
}

const servers = new Set();
let context = null;
let userDir = null;
let failures = 0;
let passes = 0;

function cleanUp() {
  for (const s of servers) s.kill("SIGTERM");
  servers.clear();
  if (userDir) rmSync(userDir, { recursive: true, force: true });
}
const watchdog = setTimeout(() => {
  console.error("FAIL: the test took longer than " + TOTAL_MS + " ms");
  cleanUp();
  process.exit(1);
}, TOTAL_MS);

// Starts the server (port 0: a free one) and resolves with its port.
function startServer(port) {
  return new Promise((resolve, reject) => {
    const child = spawn(args.server, ["--web", args.web, "--port", String(port), "--seconds", "140",
                                      "--interval", "700"], { stdio: ["pipe", "pipe", "inherit"] });
    servers.add(child);
    let out = "";
    const timer = setTimeout(() => reject(new Error("server did not start")), 10000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, port: Number(m[1]) }); }
    });
    child.on("exit", () => servers.delete(child));
  });
}

function stopServer(child) {
  return new Promise((resolve) => {
    child.on("exit", resolve);
    child.stdin.end();  // the server ends when its input closes
  });
}

async function check(name, fn) {
  try {
    await fn();
    passes++;
    console.log("ok   " + name);
  } catch (e) {
    failures++;
    console.log("FAIL " + name + ": " + (e && e.message ? e.message : e));
  }
}

function assert(cond, message) { if (!cond) throw new Error(message); }

async function main() {
  const first = await startServer(0);
  userDir = mkdtempSync(path.join(os.tmpdir(), "climora-chromium-"));
  context = await chromium.launchPersistentContext(userDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
    viewport: { width: 1400, height: 1000 },
  });
  const page = context.pages()[0] || await context.newPage();
  const base = "http://127.0.0.1:" + first.port;
  await page.goto(base + "/");

  await check("the stream connects", async () => {
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live",
                               null, { timeout: 10000 });
  });

  await check("the page lists the devices", async () => {
    await page.waitForFunction(() => document.querySelectorAll(".tile").length === 4, null,
                               { timeout: 10000 });
    const names = await page.$$eval(".tile .name", (els) => els.map((e) => e.textContent));
    assert(JSON.stringify(names) === JSON.stringify(["Humidity", "Cellar", "Hall", "Server room"]),
           "names " + JSON.stringify(names));
    const units = await page.$$eval(".tile .unit", (els) => els.map((e) => e.textContent));
    assert(units[0] === "%" && units[2] === "\u00b0C", "units " + JSON.stringify(units));
    const version = await page.textContent("#version");
    assert(version === "Version 3.02.09 ModBus, YDN", "version " + version);
  });

  await check("values change after a pass", async () => {
    const hall = '.tile[data-id="1"] .reading';
    await page.waitForFunction((sel) => /^\d+\.\d$/.test(document.querySelector(sel).textContent),
                               hall, { timeout: 10000 });
    const before = await page.textContent(hall);
    await page.waitForFunction((a) => document.querySelector(a[0]).textContent !== a[1],
                               [hall, before], { timeout: 10000 });
  });

  await check("states show the main window's colours", async () => {
    const style = (id) => page.$eval('.tile[data-id="' + id + '"]', (el) => {
      const cs = getComputedStyle(el);
      return [cs.backgroundColor, cs.color, el.querySelector(".reading").textContent,
              el.querySelector(".state").textContent];
    });
    await page.waitForFunction(() => {
      const t = document.querySelector('.tile[data-id="3"]');
      return t && t.dataset.state === "2";
    }, null, { timeout: 10000 });
    const high = await style(3);
    assert(high[0] === "rgb(255, 0, 0)" && high[1] === "rgb(255, 255, 255)", "high " + high);
    assert(high[2] === "35.0" && high[3] === "High alarm", "high text " + high);
    const error = await style(2);
    assert(error[0] === "rgb(0, 0, 0)" && error[1] === "rgb(255, 255, 0)", "error " + error);
    assert(error[2] === "---", "error text " + error);
    const normal = await style(4);
    assert(normal[0] === "rgb(0, 255, 0)" && normal[1] === "rgb(0, 0, 0)", "normal " + normal);
  });

  await check("the chart draws", async () => {
    await page.$$eval("#chart-devices input", (els) => els.forEach((e) => {
      e.checked = e.value === "1" || e.value === "3";
    }));
    await page.click("#chart-form button[type=submit]");
    await page.waitForSelector("#chart canvas", { timeout: 10000 });
    const drawn = await page.$eval("#chart canvas", (c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    assert(drawn > 500, "only " + drawn + " pixels drawn");
    const legend = await page.textContent("#chart .u-legend");
    assert(legend.includes("Hall") && legend.includes("Server room"), "legend " + legend);
  });

  await check("alarm counts for a range", async () => {
    const from = new Date(Date.now() - 2 * 3600 * 1000);
    const pad = (n) => String(n).padStart(2, "0");
    const text = from.getFullYear() + "-" + pad(from.getMonth() + 1) + "-" + pad(from.getDate()) +
        "T" + pad(from.getHours()) + ":" + pad(from.getMinutes());
    await page.fill("#alarms-from", text);
    await page.click("#alarms-form button[type=submit]");
    await page.waitForSelector("#alarms-table:not([hidden]) tbody tr", { timeout: 10000 });
    const rows = await page.$$eval("#alarms-table tbody tr", (trs) =>
      trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    const room = rows.find((r) => r[0].startsWith("Server room"));
    assert(rows.length === 4 && room && room[1] === "1", "rows " + JSON.stringify(rows));
  });

  await check("the favicon is served", async () => {
    const r = await page.request.get(base + "/favicon.ico");
    assert(r.status() === 200, "status " + r.status());
    assert(r.headers()["content-type"].startsWith("image/x_icon"), r.headers()["content-type"]);
  });

  if (args.screenshot) await page.screenshot({ path: args.screenshot, fullPage: true });

  await check("a lost connection shows and recovers", async () => {
    await stopServer(first.child);
    await page.waitForFunction(() => {
      const l = document.getElementById("link");
      return l.classList.contains("link-lost") && /Connection lost, reconnecting/.test(l.textContent);
    }, null, { timeout: 15000 });
    await startServer(first.port);
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live", null,
                               { timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll(".tile.stale").length === 0, null,
                               { timeout: 5000 });
  });

  await context.close();
}

main().catch((e) => {
  failures++;
  console.log("FAIL " + (e && e.stack ? e.stack : e));
}).finally(() => {
  clearTimeout(watchdog);
  cleanUp();
  console.log(passes + " passed, " + failures + " failed");
  process.exit(failures === 0 ? 0 : 1);
});
