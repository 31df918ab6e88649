// The alarms and reports pages in headless Chromium: climorad reads the device simulator; an
// admin sets the webhook channel to a small HTTP server of this test on 127.0.0.1, and its
// "Send test" arrives as a POST signed with the stored secret (X-Climora-Signature, checked
// here), while the page never shows the secret; a refusal shows the server's words. Then a
// report without devices is refused beside them, and the one downloaded from the reports page
// has, per device, the count, minimum, maximum and mean of the periodic records the records
// API gives for the same period.
//
//   node web_channels_test.mjs --service <climorad> --sim <climora-sim> --helper <web_e2e_server>
//        --web <Web folder> --modules <node_modules> [--screenshots <folder>]
// Screenshots of both pages at 1280 and 390 px go into --screenshots when given.
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { createHmac } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { addClimoradUser, assert, freePort, loadChromium, parseArgs, Run } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(170000);
const ADMIN = { user: "ada", password: "admin password 1" };
const SECRET = "hook secret 7";

// Takes POSTs: /hook answers 200, /refuse answers 503 with a few words. Keeps what arrived.
function startHookServer() {
  const got = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => {
      got.push({ path: req.url, method: req.method, headers: req.headers, body: Buffer.concat(parts) });
      if (req.url === "/refuse") {
        res.writeHead(503, { "Content-Type": "text/plain" });
        res.end("hook store is full");
      } else {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end("{}");
      }
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, got })));
}

// The device table of a report CSV: {device: {readings, min, max, mean}}.
function reportDevices(csv) {
  const [table] = csv.split(/\r\n\r\n/);
  const [head, ...rows] = table.trim().split(/\r\n/);
  const cols = head.split(",");
  const out = {};
  for (const row of rows) {
    const cells = row.split(",");  // the simulator's device names hold no commas
    const at = (name) => cells[cols.indexOf(name)];
    out[at("device")] = { readings: Number(at("readings")), min: at("min"), max: at("max"),
                          mean: at("mean") };
  }
  return out;
}

async function shoot(page, name) {
  if (!args.screenshots) return;
  mkdirSync(args.screenshots, { recursive: true });
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: width > 500 ? 1000 : 844 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(args.screenshots, name + "-" + width + ".png"), fullPage: true });
  }
  await page.setViewportSize({ width: 1400, height: 1000 });
}

async function signIn(page, base) {
  await page.goto(base + "/signin?next=" + encodeURIComponent("/admin#/alarms"));
  await page.fill("#user", ADMIN.user);
  await page.fill("#password", ADMIN.password);
  await page.click("button[type=submit]");
  await page.waitForSelector("#f-ch-webhook-url", { timeout: 15000 });
}

async function channelFlow(page, hooks, hookBase) {
  await run.check("the webhook's test arrives signed, and the secret is never shown", async () => {
    await page.check("#f-ch-webhook-enabled");
    await page.fill("#f-ch-webhook-url", hookBase + "/hook");
    await page.fill("#f-ch-webhook-secret", SECRET);
    await page.click("button:has-text('Save Webhook')");
    await page.waitForFunction(() => /Saved/.test(document.querySelector("#channel-webhook .form-message").textContent),
                               null, { timeout: 10000 });
    await page.reload();
    await page.waitForSelector("#f-ch-webhook-url");
    assert(await page.inputValue("#f-ch-webhook-url") === hookBase + "/hook", "url not stored");
    assert(await page.inputValue("#f-ch-webhook-secret") === "", "the secret is shown");
    assert(!(await page.content()).includes(SECRET), "the secret is in the page");
    assert(/One is stored/.test(await page.textContent("#f-ch-webhook-secret-hint")), "no stored hint");

    await page.click("#channel-webhook button:has-text('Send test')");  // with the stored secret
    await page.waitForFunction(() => /^(Success|Failed)/.test(document.querySelector("#channel-webhook .form-message").textContent),
                               null, { timeout: 15000 });
    const said = await page.textContent("#channel-webhook .form-message");
    assert(said.startsWith("Success"), said);
    const post = hooks.find((h) => h.path === "/hook");
    assert(post && post.method === "POST", "nothing arrived");
    const want = "sha256=" + createHmac("sha256", SECRET).update(post.body).digest("hex");
    assert(post.headers["x-climora-signature"] === want,
           "signature " + post.headers["x-climora-signature"] + " for " + post.body);
    assert(JSON.parse(post.body.toString()).source === "climora", post.body.toString());
  });

  await run.check("a refused test shows the server's words", async () => {
    await page.fill("#f-ch-webhook-url", hookBase + "/refuse");  // tested, not saved
    await page.click("#channel-webhook button:has-text('Send test')");
    await page.waitForFunction(() => /^Failed/.test(document.querySelector("#channel-webhook .form-message").textContent),
                               null, { timeout: 15000 });
    const said = await page.textContent("#channel-webhook .form-message");
    assert(/hook store is full|503/.test(said), said);
    await page.fill("#f-ch-webhook-url", "ftp://nowhere");
    await page.click("button:has-text('Save Webhook')");
    await page.waitForSelector("#f-ch-webhook-url-error", { timeout: 10000 });
    await shoot(page, "alarms");
  });
}

// Periodic records of the last day by device name, as the records API gives them.
function periodicRecords(page) {
  return page.evaluate(async () => {
    const at = (ms) => { const d = new Date(ms); const p = (n) => String(n).padStart(2, "0");
      return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " +
             p(d.getHours()) + ":" + p(d.getMinutes()) + ":" + p(d.getSeconds()); };
    const q = "kind=periodic&format=json&from=" + encodeURIComponent(at(Date.now() - 2 * 86400e3)) +
              "&to=" + encodeURIComponent(at(Date.now() + 86400e3));
    return (await fetch("/api/v1/records?" + q).then((r) => r.json())).records || [];
  });
}

async function reportFlow(page, base, downloads) {
  await run.check("the CSV report's rows match the periodic records", async () => {
    const withValues = async () => new Set((await periodicRecords(page))
      .filter((r) => r.value !== null && r.value !== undefined).map((r) => r.device)).size;
    for (let end = Date.now() + 30000; (await withValues()) < 2;) {
      assert(Date.now() < end, "no periodic records of two devices within 30 s");
      await page.waitForTimeout(1000);
    }
    const stopped = await page.evaluate(async () => {
      const csrf = (await fetch("/api/v1/me").then((r) => r.json())).csrf;
      return fetch("/api/v1/logging/stop", { method: "POST", headers: { "X-CSRF-Token": csrf } })
        .then((r) => r.status);
    });
    assert(stopped === 200, "logging stop " + stopped);
    await page.waitForTimeout(1500);  // a save in progress lands
    const records = await periodicRecords(page);

    await page.goto(base + "/admin#/reports");
    await page.waitForSelector("#report-csv");
    const boxes = "#report-form fieldset input[type=checkbox]";
    for (const b of await page.$$(boxes)) await b.uncheck();
    await page.click("#report-csv");  // no device: refused beside the devices, nothing fetched
    await page.waitForSelector("#f-report-devices-error", { timeout: 5000 });
    for (const b of await page.$$(boxes)) await b.check();
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: 15000 }),
                                          page.click("#report-csv")]);
    const file = path.join(downloads, "report.csv");
    await download.saveAs(file);
    const report = reportDevices(readFileSync(file, "utf8"));
    const names = await page.$$eval("#report-form fieldset label", (l) => l.map((x) => x.textContent.trim()));
    assert(Object.keys(report).sort().join() === names.sort().join(), "devices " + Object.keys(report));
    for (const name of names) {
      const values = records.filter((r) => r.device === name && typeof r.value === "number" &&
                                           r.code >= 0 && r.code <= 2).map((r) => r.value);
      const row = report[name];
      assert(row.readings === values.length, name + ": " + row.readings + " readings, records " + values.length);
      if (!values.length) continue;
      const mean = values.reduce((a, b) => a + b, 0) / values.length;
      assert(Number(row.min) === Number(Math.min(...values).toFixed(2)) &&
             Number(row.max) === Number(Math.max(...values).toFixed(2)) &&
             Math.abs(Number(row.mean) - mean) <= 0.006, name + " " + JSON.stringify(row) + " mean " + mean);
    }
    await page.click("#report-pdf");
    // A PDF: a file, or the service's words why not.
    await page.waitForFunction(() => document.querySelector("#report-form .form-message").textContent.length > 0,
                               null, { timeout: 15000 });
    await shoot(page, "reports");
  });
}

async function main() {
  const sim = await run.start(args.sim, ["--modbus-tcp-port", "0", "--ydn-tcp-port", "off",
                                         "--control-port", "off"], /modbus-tcp [\d.]+:(\d+)/);
  const folder = run.tempDir("climora-channels-e2e-");
  const webPort = await freePort();
  writeFileSync(path.join(folder, "Climora.INI"),
                "[PC]\nPAUSE_INTERVAL=1\nSAVE_INTERVAL=2\nCOMM_TIMEOUT=2\n[WS]\nPORT=" + webPort + "\n");
  const prepared = await run.start(args.helper, ["--prepare", folder, "--modbus-port", sim.match[1]], null);
  await new Promise((resolve) => prepared.child.on("exit", resolve));
  await addClimoradUser(args.service, folder, ADMIN.user, "admin", ADMIN.password);
  await run.start(args.service, ["--data-dir", folder, "--web-dir", path.resolve(args.web)], null,
                  { stdio: ["ignore", "ignore", "inherit"] });
  const { server, got } = await startHookServer();
  const base = "http://127.0.0.1:" + webPort;

  const context = await run.launch(chromium);
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on("pageerror", (e) => console.log("page error: " + e.message));
    for (let i = 0; i < 100; i++) {  // until the service answers
      try { await page.goto(base + "/signin"); break; } catch (e) { await page.waitForTimeout(200); }
    }
    await signIn(page, base);
    await channelFlow(page, got, "http://127.0.0.1:" + server.address().port);
    await reportFlow(page, base, run.tempDir("climora-report-"));
  } finally {
    await context.close();
    await new Promise((resolve) => server.close(resolve));
  }
}

main().then(() => run.finish(), (e) => run.finish(e));
