// The administration pages in headless Chromium against climorad on an empty data folder and
// the device simulator, the way a new admin goes: the setup link from the service's log, the
// first admin, signing in, two devices added from templates (one refused first, its error
// beside its field), one edited with its delay before notifying, logging started, live
// values, a test reading, the history shown and downloaded as CSV and xlsx, the audit trail;
// then a viewer made with `climorad user add` sees the pages (reports without their schedule)
// but no control that changes anything, and the server refuses him anyway.
// Screenshots of every page at 1400 and 390 px go into --screenshots when given.
//
//   node web_admin_test.mjs --service <climorad> --sim <climora-sim> --web <Web folder>
//        --modules <node_modules> [--screenshots <folder>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here, or (printed as PENDING)
// every check that could run passed but the service lacks an /api/v1 resource the pages use.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { addClimoradUser, assert, freePort, loadChromium, parseArgs, Run, SKIP, startClimorad } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(180000);
const ADMIN = { user: "ada", password: "admin password 1" };
const VIEWER = { user: "vera", password: "viewer password 1" };
const OPERATOR = { user: "otto", password: "operator password 1" };
const pending = [];  // resources this service does not have yet

// Whether the service has the resource: its API answers 404 "No such resource." for a path
// that no resource owns. Only reads are asked (a change would change something).
async function has(page, apiPath, what) {
  const status = await page.evaluate(async (p) => {
    const r = await fetch(p);
    const doc = await r.json().catch(() => ({}));
    return r.status === 404 && doc.error === "No such resource." ? 404 : r.status;
  }, apiPath);
  if (status !== 404) return true;
  pending.push("GET " + apiPath);
  return false;
}

// A check that needs resources (the reads of their group): PENDING when one is missing, else
// run like any other.
async function checkWith(page, needs, name, fn) {
  const have = [];
  for (const p of needs) have.push(await has(page, p, name));
  if (have.every(Boolean)) return run.check(name, fn);
  console.log("PENDING " + name + ": the service lacks a resource it needs");
}

// Controls that a screen reader could not name: no label, no aria-label.
const unlabelled = [];

async function shoot(page, name) {
  const missing = await page.$$eval("input:not([type=hidden]), select, textarea", (controls) =>
    controls.filter((c) => c.labels.length === 0 && !c.getAttribute("aria-label")).map((c) => c.id || c.name));
  for (const m of missing) unlabelled.push(name + ": " + m);
  if (!args.screenshots) return;
  mkdirSync(args.screenshots, { recursive: true });
  for (const width of [1400, 390]) {
    await page.setViewportSize({ width, height: width > 500 ? 1000 : 844 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(args.screenshots, name + "-" + width + ".png"), fullPage: true });
  }
  await page.setViewportSize({ width: 1400, height: 1000 });
}

async function signIn(page, base, who) {
  await page.goto(base + "/signin?next=" + encodeURIComponent("/admin"));
  await page.fill("#user", who.user);
  await page.fill("#password", who.password);
  await Promise.all([page.waitForURL(base + "/admin"), page.click("button[type=submit]")]);
  await page.waitForSelector("#page-title");
}

// Fills the add form from a template, with the simulator's port, and adds the device.
async function addFromTemplate(page, file, name, simPort, extra = {}) {
  await page.click("#add-device");
  await page.selectOption("#template", file);
  await page.waitForSelector(".template-description p");
  await page.fill("#f-device-new-name", name);
  await page.fill("#f-device-new-tcp_port", String(simPort));
  for (const [field, value] of Object.entries(extra)) await page.fill("#f-device-new-" + field, value);
  await page.click("button:has-text('Add device')");
  await page.waitForSelector(`tr[data-name="${name}"], .device-form .form-message:not(:empty)`,
                             { timeout: 10000 });
  const refused = await page.$(".device-form .form-message:not(:empty)");
  assert(!refused, name + " refused: " + (refused && await page.$$eval(".device-form .field-error, .device-form .form-message",
                                                                         (e) => e.map((x) => x.textContent).join(" "))));
}

function rowOf(page, name) {
  return page.$eval(`tr[data-name="${name}"]`, (tr) => ({
    value: tr.querySelector("td.value").textContent.trim(),
    status: tr.querySelector("td.status").textContent.trim(),
  }));
}

async function adminFlow(page, base, simPort, downloads) {
  await run.check("the wall screen links the administration pages", async () => {
    await page.goto(base + "/");
    await Promise.all([page.waitForURL(base + "/admin"), page.click("a.admin-link")]);
    await page.waitForSelector("nav[aria-label=Administration]");
    const links = await page.$$eval("nav[aria-label=Administration] a", (a) => a.map((x) => x.textContent));
    assert(links.length === 8 && links.includes("Settings") && links.includes("Alarms and channels") &&
           links.includes("Reports") && links.includes("Audit trail"),
           "links " + links);
    await shoot(page, "devices-empty");
  });

  await run.check("a refused token form shows the error beside its field", async () => {
    await page.goto(base + "/admin#/accounts");
    await page.waitForSelector("#f-token-label");
    await page.click("button:has-text('Make token')");
    await page.waitForSelector("#f-token-label-error");
    const state = await page.$eval("#f-token-label", (i) => ({
      invalid: i.getAttribute("aria-invalid"), described: i.getAttribute("aria-describedby"),
      focused: document.activeElement === i }));
    assert(state.invalid === "true" && state.described.includes("f-token-label-error") && state.focused,
           JSON.stringify(state));
    await page.fill("#f-token-label", "backup script");
    await page.click("button:has-text('Make token')");
    await page.waitForSelector("#made-token");
    assert((await page.textContent("#made-token")).length >= 20, "no token shown");
    await shoot(page, "accounts");
  });

  // The account changes come with the audit trail's resources.
  await checkWith(page, ["/api/v1/audit"], "an operator account from the accounts page", async () => {
    await page.fill("#f-account-user", OPERATOR.user);
    await page.selectOption("#f-account-role", "operator");
    await page.fill("#f-account-password", "short");
    await page.click("button:has-text('Add account')");
    await page.waitForSelector("#f-account-password-error", { timeout: 10000 });
    await page.fill("#f-account-password", OPERATOR.password);
    await page.click("button:has-text('Add account')");
    await page.waitForSelector(`tr[data-user="${OPERATOR.user}"]`, { timeout: 10000 });
  });

  await page.goto(base + "/admin#/devices");
  await page.waitForSelector("#logging-title");
  const devices = ["/api/v1/templates", "/api/v1/devices", "/api/v1/status"];
  await checkWith(page, devices, "a device from a template: description, filled fields, error beside its field",
                  async () => {
    await page.click("#add-device");
    await page.selectOption("#template", "Modbus_TCP_Temperature.xml");
    await page.waitForSelector(".template-description p");
    const filled = await page.$eval("#f-device-new-ip_address", (i) => i.value);
    assert(filled === "127.0.0.1", "ip " + filled);
    await page.fill("#f-device-new-name", "Hall");
    await page.fill("#f-device-new-tcp_port", String(simPort));
    await page.fill("#f-device-new-register", "70000");
    await shoot(page, "device-add");
    await page.click("button:has-text('Add device')");
    await page.waitForSelector("#f-device-new-register-error");
    await shoot(page, "device-error");
    await page.fill("#f-device-new-register", "0");
    await page.click("button:has-text('Add device')");
    await page.waitForSelector('tr[data-name="Hall"]', { timeout: 10000 });
    await addFromTemplate(page, "Modbus_TCP_Humidity.xml", "Store", simPort);
  });

  await checkWith(page, devices, "a device edited and another deleted", async () => {
    const id = await page.getAttribute('tr[data-name="Hall"]', "data-id");
    await page.click("button[aria-label='Edit Hall']");
    await page.fill(`#f-device-${id}-alarm_high`, "35");
    await page.fill(`#f-device-${id}-notify_delay`, "1441");
    await page.click("button:has-text('Save changes')");
    await page.waitForSelector(`#f-device-${id}-notify_delay-error`, { timeout: 10000 });
    await page.fill(`#f-device-${id}-notify_delay`, "5");
    await page.click("button:has-text('Save changes')");
    await page.waitForSelector(`#f-device-${id}-alarm_high`, { state: "detached", timeout: 10000 });
    const stored = await page.evaluate((i) => fetch("/api/v1/devices/" + i).then((r) => r.json()), id);
    assert(stored.alarm_high === "35" && stored.name === "Hall", JSON.stringify(stored));
    const delays = (await page.evaluate(() => fetch("/api/v1/settings/alarms").then((r) => r.json()))).delays;
    assert(JSON.stringify(delays) === JSON.stringify([{ device_id: Number(id), minutes: 5 }]),
           "delays " + JSON.stringify(delays));
    await addFromTemplate(page, "Modbus_TCP_Temperature.xml", "Spare", simPort, { register: "5" });
    page.once("dialog", (d) => d.accept());
    await page.click("button[aria-label='Delete Spare']");
    await page.waitForSelector('tr[data-name="Spare"]', { state: "detached", timeout: 10000 });
    const names = await page.$$eval("tr[data-name]", (r) => r.map((x) => x.dataset.name).sort());
    assert(names.join() === "Hall,Store", "devices " + names);
  });

  await checkWith(page, devices,
                  "logging stops and starts, and the list shows live values", async () => {
    // The service may have started on its own once it had devices: stop it first.
    await page.waitForFunction(() => !/^Unknown/.test(document.getElementById("logging-state").textContent.trim()),
                               null, { timeout: 10000 });
    if (await page.isEnabled("#logging-stop")) {
      await page.click("#logging-stop");
      await page.waitForFunction(() => /^Stopped/.test(document.getElementById("logging-state").textContent.trim()),
                                 null, { timeout: 15000 });
    }
    await page.click("#logging-start");
    await page.waitForFunction(() => /^Running/.test(document.getElementById("logging-state").textContent.trim()),
                               null, { timeout: 15000 });
    await page.waitForFunction(() => [...document.querySelectorAll("tr[data-name]")].every((tr) =>
      /^-?\d/.test(tr.querySelector("td.value").textContent.trim()) &&
      tr.querySelector("td.status").textContent.trim() === "OK"), null, { timeout: 20000 });
    const hall = await rowOf(page, "Hall");
    assert(/°C$/.test(hall.value), "Hall " + JSON.stringify(hall));
    await shoot(page, "devices-live");
  });

  await checkWith(page, devices, "a test reading shows frames, value and time",
                  async () => {
    await page.click("button[aria-label='Test reading of Store']");
    await page.waitForSelector(".test-result", { timeout: 10000 });
    const text = await page.textContent(".test-result");
    assert(/Reading OK/.test(text) && /[0-9a-f]{2} [0-9a-f]{2}/i.test(text) && / ms/.test(text), text);
  });

  await checkWith(page, ["/api/v1/records"], "the history shows a table and a chart and downloads",
                  async () => {
    // A few stored records of both devices first.
    const devicesWithRecords = () => page.evaluate(async () => {
      const at = (ms) => { const d = new Date(ms); const p = (n) => String(n).padStart(2, "0");
        return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " +
               p(d.getHours()) + ":" + p(d.getMinutes()) + ":" + p(d.getSeconds()); };
      const range = "from=" + encodeURIComponent(at(Date.now() - 3600e3)) + "&to=" +
                    encodeURIComponent(at(Date.now() + 60e3));
      const doc = await fetch("/api/v1/records?kind=all&format=json&" + range).then((r) => r.json());
      return new Set((doc.records || []).map((r) => String(r.id))).size;
    });
    for (let end = Date.now() + 30000; (await devicesWithRecords()) < 2;) {
      assert(Date.now() < end, "no stored records of both devices within 30 s");
      await page.waitForTimeout(1000);
    }
    await page.goto(base + "/admin#/history");
    await page.waitForSelector("fieldset.choices input");
    await page.click("button:has-text('Show')");
    await page.waitForSelector("#history-chart canvas, .range-form .form-message:not(:empty), main p.note",
                               { timeout: 15000 });
    const said = await page.$$eval(".range-form .form-message, main p.note", (p) => p.map((x) => x.textContent).join(" "));
    assert(await page.$("#history-chart canvas"), "no chart: " + said);
    const rows = await page.$$eval("table.records tbody tr", (r) => r.length);
    assert(rows >= 2, "rows " + rows);
    const axes = await page.$eval("#history-chart", (b) => b.uplot.axes.length);
    assert(axes === 3, "one time axis and one per unit: " + axes);  // °C and %RH
    await shoot(page, "history");
    for (const [id, file] of [["#download-csv", "records.csv"], ["#download-xlsx", "records.xlsx"]]) {
      const [download] = await Promise.all([page.waitForEvent("download"), page.click(id)]);
      const saved = path.join(downloads, file);
      await download.saveAs(saved);
      const body = readFileSync(saved);
      if (file.endsWith(".csv")) {
        const lines = body.toString("utf8").trim().split(/\r?\n/);
        assert(lines.length >= rows && /Hall/.test(body.toString()) && /Store/.test(body.toString()), lines.slice(0, 3).join("|"));
      } else {
        assert(body.subarray(0, 2).toString() === "PK", "no xlsx");
      }
    }
  });

  await checkWith(page, ["/api/v1/audit"], "the audit trail lists the changes", async () => {
    await page.goto(base + "/admin#/audit");
    await page.waitForSelector("table.audit tbody tr", { timeout: 10000 });
    const actions = await page.$$eval("table.audit tbody tr td:nth-child(4)", (t) => t.map((x) => x.textContent));
    assert(actions.includes("token.make"), "actions " + actions);
    await shoot(page, "audit");
  });

  await checkWith(page, ["/api/v1/settings/system"], "the settings: a refusal beside its field, the test mail's answer", async () => {
    await page.goto(base + "/admin#/settings");
    await page.waitForSelector("#f-set-system-pause_interval", { timeout: 10000 });
    await page.fill("#f-set-system-pause_interval", "0");
    await page.click("button:has-text('Save system')");
    await page.waitForSelector("#f-set-system-pause_interval-error", { timeout: 10000 });
    await shoot(page, "settings");
    await page.goto(base + "/admin#/alarms");
    await page.waitForSelector("#f-set-mail-port", { timeout: 10000 });
    await page.click("button:has-text('Send a test mail')");
    await page.waitForFunction(() => /mail server/.test(document.querySelector("#settings-mail").textContent),
                               null, { timeout: 10000 });
    await shoot(page, "alarms");
  });
  await page.goto(base + "/admin#/maintenance");
  await page.waitForSelector("#f-delete-confirm");
  await shoot(page, "maintenance");
  await run.check("every control has a label, and the keyboard's focus is visible", async () => {
    assert(unlabelled.length === 0, "unlabelled: " + unlabelled.join(", "));
    await page.reload();
    await page.waitForSelector("#f-delete-confirm");
    await page.keyboard.press("Tab");  // the skip link first
    const first = await page.evaluate(() => {
      const e = document.activeElement;
      return { text: e.textContent, outline: getComputedStyle(e).outlineStyle };
    });
    assert(first.text === "Skip to the page", "first stop " + first.text);
    await page.keyboard.press("Tab");
    const next = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert(next !== "none", "no focus outline");
  });
}

// The operator starts and stops logging and tests a reading, but changes no device.
async function operatorFlow(page, base) {
  await run.check("an operator gets logging and test readings, not device changes", async () => {
    await signIn(page, base, OPERATOR);
    const links = await page.$$eval("nav[aria-label=Administration] a", (a) => a.map((x) => x.textContent));
    assert(links.join() === "Devices and logging,History,Reports", "links " + links);
    await page.waitForSelector("tr[data-name] .row-actions button", { timeout: 10000 });
    const shown = await page.$$eval("#logging-start, #logging-stop, .row-actions button, #add-device",
                                    (b) => b.map((x) => x.id || x.textContent.trim()));
    assert(shown.includes("logging-start") && shown.includes("logging-stop") &&
           shown.filter((t) => t === "Test reading").length === 2 &&
           !shown.some((t) => ["Edit", "Delete", "add-device"].includes(t)), "controls " + shown);
  });
}

async function viewerFlow(page, base) {
  await run.check("a viewer sees the devices and history but no control that changes", async () => {
    await signIn(page, base, VIEWER);
    const links = await page.$$eval("nav[aria-label=Administration] a", (a) => a.map((x) => x.textContent));
    assert(links.join() === "Devices and logging,History,Reports", "links " + links);
    await page.waitForSelector("#logging-state");
    const controls = await page.$$eval("#logging-start, #logging-stop, #add-device, .row-actions button",
                                       (b) => b.length);
    assert(controls === 0, controls + " controls shown");
    await page.goto(base + "/admin#/settings");  // not offered: the first page instead
    await page.waitForSelector("#logging-state");
    await shoot(page, "viewer");
    await page.goto(base + "/admin#/reports");  // downloads, and no schedule to change
    await page.waitForSelector("#report-csv");
    assert(!(await page.$("#report-schedule")), "the schedule is shown");
    await shoot(page, "viewer-reports");
  });
  const live = await has(page, "/api/v1/status", "the viewer's refusals");
  await run.check("the server refuses the viewer's changes", async () => {
    const answers = await page.evaluate(async () => {
      const csrf = (await fetch("/api/v1/me").then((r) => r.json())).csrf;
      const post = (p, body) => fetch(p, { method: "POST", headers: { "X-CSRF-Token": csrf,
          "Content-Type": "application/json" }, body: JSON.stringify(body || {}) }).then((r) => r.status);
      return { token: await post("/api/v1/tokens", { label: "x" }),
               start: await post("/api/v1/logging/start"), device: await post("/api/v1/devices", {}) };
    });
    // Without the device resources (PENDING), only the token's refusal can be seen.
    const refused = live ? [answers.token, answers.start, answers.device] : [answers.token];
    assert(refused.every((s) => s === 403), JSON.stringify(answers));
  });
}

async function main() {
  const sim = await run.start(args.sim, ["--modbus-tcp-port", "0", "--ydn-tcp-port", "off",
                                         "--control-port", "off"], /modbus-tcp [\d.]+:(\d+)/);
  const simPort = Number(sim.match[1]);
  // The data folder holds only the web port and short intervals: no database, no devices.
  const folder = run.tempDir("climora-admin-");
  const webPort = await freePort();
  writeFileSync(path.join(folder, "Climora.INI"),
                "[PC]\nPAUSE_INTERVAL=2\nSAVE_INTERVAL=3\nCOMM_TIMEOUT=2\n[WS]\nPORT=" + webPort + "\n");
  const { match } = await startClimorad(run, args.service, args.web, folder,
                                        { ready: /\/setup\?token=([A-Za-z0-9_-]+)/, echo: true });
  const token = match[1];
  const base = "http://127.0.0.1:" + webPort;

  const context = await run.launch(chromium);
  const page = context.pages()[0] || await context.newPage();
  page.on("pageerror", (e) => console.log("page error: " + e.message));
  await run.check("the setup link makes the first admin, who signs in", async () => {
    await page.goto(base + "/setup?token=" + token);
    await page.fill("#user", ADMIN.user);
    await page.fill("#password", ADMIN.password);
    await page.fill("#again", ADMIN.password);
    await Promise.all([page.waitForURL(base + "/signin", { timeout: 10000 }),
                       page.click("button[type=submit]")]);
    await signIn(page, base, ADMIN);
    assert((await page.textContent(".who")) === "ada (admin)", await page.textContent(".who"));
  });
  await run.check("an unsigned visit to the pages goes to the sign-in page", async () => {
    const other = await context.browser()?.newContext() ?? null;
    const p = other ? await other.newPage() : await context.newPage();
    if (!other) await context.clearCookies();
    await p.goto(base + "/admin#/history");
    await p.waitForURL(/\/signin\?next=/, { timeout: 10000 });
    await (other ? other.close() : p.close());
    if (!other) await signIn(page, base, ADMIN);
  });
  await adminFlow(page, base, simPort, run.tempDir("climora-downloads-"));
  await context.close();

  if (!pending.includes("GET /api/v1/audit") && !pending.includes("GET /api/v1/templates")) {
    const operator = await run.launch(chromium);
    await operatorFlow(operator.pages()[0] || await operator.newPage(), base);
    await operator.close();
  }

  await addClimoradUser(args.service, folder, VIEWER.user, "viewer", VIEWER.password);
  const viewer = await run.launch(chromium);
  await viewerFlow(viewer.pages()[0] || await viewer.newPage(), base);
  await viewer.close();

  if (pending.length && run.failures === 0) {
    console.log("PENDING: the service lacks " + [...new Set(pending)].join("; "));
    clearTimeout(run.watchdog);
    run.cleanUp();
    console.log(run.passes + " passed, 0 failed (some checks pending)");
    process.exit(SKIP);
  }
}

main().then(() => run.finish(), (e) => run.finish(e));
