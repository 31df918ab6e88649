// The web client in headless Chromium against the web server (web_e2e_server): the device list
// with live values in their colours, values that change after a pass, a chart that draws,
// alarm counts, and the "connection lost, reconnecting" state while the server is away.
//
//   node web_browser_test.mjs --server <web_e2e_server> --web <Web folder> --modules <node_modules>
//        [--screenshot <file.png>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { Run, assert, chartPixels, drawChart, loadChromium, parseArgs, tile } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(150000);

function startServer(port) {
  return run.start(args.server, ["--web", args.web, "--port", String(port), "--seconds", "140",
                                 "--interval", "700"], /PORT (\d+)/, {}, 10000)
    .then(({ child, match }) => ({ child, port: Number(match[1]) }));
}

// The stand-in ends when its input closes, like a program that quits.
function stopServer(child) {
  return new Promise((resolve) => {
    child.on("exit", resolve);
    child.stdin.end();
  });
}

async function main() {
  const first = await startServer(0);
  const context = await run.launch(chromium);
  const page = context.pages()[0] || await context.newPage();
  const base = "http://127.0.0.1:" + first.port;
  await page.goto(base + "/");

  await run.check("the stream connects", async () => {
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live",
                               null, { timeout: 10000 });
  });

  await run.check("the page lists the devices", async () => {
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

  await run.check("values change after a pass", async () => {
    await page.waitForFunction(() => /^\d+\.\d$/.test(
      document.querySelector('.tile[data-id="1"] .reading').textContent), null, { timeout: 10000 });
    const before = (await tile(page, "Hall")).reading;
    await page.waitForFunction((b) => document.querySelector('.tile[data-id="1"] .reading')
      .textContent !== b, before, { timeout: 10000 });
  });

  await run.check("states show the main window's colours", async () => {
    await page.waitForFunction(() => {
      const t = document.querySelector('.tile[data-id="3"]');
      return t && t.dataset.state === "2";
    }, null, { timeout: 10000 });
    const high = await tile(page, "Server room");
    assert(high.background === "rgb(255, 0, 0)" && high.color === "rgb(255, 255, 255)",
           "high " + JSON.stringify(high));
    assert(high.reading === "35.0" && high.stateText === "High alarm", "high " + JSON.stringify(high));
    const error = await tile(page, "Cellar");
    assert(error.background === "rgb(0, 0, 0)" && error.color === "rgb(255, 255, 0)" &&
           error.reading === "---", "error " + JSON.stringify(error));
    const normal = await tile(page, "Humidity");
    assert(normal.background === "rgb(0, 255, 0)" && normal.color === "rgb(0, 0, 0)",
           "normal " + JSON.stringify(normal));
  });

  await run.check("the chart draws", async () => {
    await drawChart(page, ["Hall", "Server room"]);
    const drawn = await chartPixels(page);
    assert(drawn > 500, "only " + drawn + " pixels drawn");
    const legend = await page.textContent("#chart .u-legend");
    assert(legend.includes("Hall") && legend.includes("Server room"), "legend " + legend);
  });

  await run.check("alarm counts for a range", async () => {
    const from = new Date(Date.now() - 2 * 3600 * 1000);
    const pad = (n) => String(n).padStart(2, "0");
    await page.fill("#alarms-from", from.getFullYear() + "-" + pad(from.getMonth() + 1) + "-" +
                    pad(from.getDate()) + "T" + pad(from.getHours()) + ":" + pad(from.getMinutes()));
    await page.click("#alarms-form button[type=submit]");
    await page.waitForSelector("#alarms-table:not([hidden]) tbody tr", { timeout: 10000 });
    const rows = await page.$$eval("#alarms-table tbody tr", (trs) =>
      trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    const room = rows.find((r) => r[0].startsWith("Server room"));
    assert(rows.length === 4 && room && room[1] === "1", "rows " + JSON.stringify(rows));
  });

  await run.check("the favicon is served", async () => {
    const r = await page.request.get(base + "/favicon.ico");
    assert(r.status() === 200, "status " + r.status());
    assert(r.headers()["content-type"].startsWith("image/x_icon"), r.headers()["content-type"]);
  });

  if (args.screenshot) await page.screenshot({ path: args.screenshot, fullPage: true });

  await run.check("a lost connection shows and recovers", async () => {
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

main().then(() => run.finish(), (e) => run.finish(e));
