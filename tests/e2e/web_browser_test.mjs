// The web client in headless Chromium against the web server (web_e2e_server): the device list
// with live values in their colours, values that change after a pass, alarm counts and a chart
// filled on load and following new records, names that follow their values when the list is
// re-sorted, values marked stale when logging stops (with and without /status.cgi) while the
// badge no longer says "Live", a chart line that breaks at an outage with an axis per unit,
// date-times in the desktop's form, and the "connection lost, reconnecting" state while the server is away, retried with growing pauses.
//
//   node web_browser_test.mjs --server <web_e2e_server> --web <Web folder> --modules <node_modules>
//        [--screenshot <file.png>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { Run, assert, chartPixels, drawChart, loadChromium, parseArgs, tile } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(180000);

function startServer(port) {
  return run.start(args.server, ["--web", args.web, "--port", String(port), "--seconds", "170",
                                 "--interval", "700"], /PORT (\d+)/, {}, 10000)
    .then(({ child, match }) => ({ child, port: Number(match[1]) }));
}

// Sends a command line to the stand-in and waits for its "DONE" answer.
function command(child, line) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no answer to " + line)), 5000);
    let out = "";
    const onData = (d) => {
      out += d;
      if (out.includes("DONE " + line)) {
        clearTimeout(timer);
        child.stdout.off("data", onData);
        resolve();
      }
    };
    child.stdout.on("data", onData);
    child.stdin.write(line + "\n");
  });
}

const tileNames = (page) => page.$$eval(".tile .name", (els) => els.map((e) => e.textContent));

// Waits until the page shows every tile stale (or none), with the freshness note's text; the
// badge says "Live" only beside current values.
async function waitStale(page, stale, pattern) {
  await page.waitForFunction(([want, source]) => {
    const tiles = document.querySelectorAll(".tile");
    const staleTiles = document.querySelectorAll(".tile.stale");
    const note = document.getElementById("stale");
    const link = document.getElementById("link").textContent;
    if (!want) return tiles.length > 0 && staleTiles.length === 0 && note.hidden && link === "Live";
    return tiles.length > 0 && staleTiles.length === tiles.length && !note.hidden &&
        new RegExp(source).test(note.textContent) && link === "Connected";
  }, [stale, pattern ? pattern.source : ""], { timeout: 15000 });
}

// A date-time as the desktop shows it, "28 Dec 2026 22:58:58".
const DESKTOP_TIME = /^\d{1,2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2}$/;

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

  await run.check("alarm counts and the chart are filled on load", async () => {
    await page.waitForSelector("#alarms-table:not([hidden]) tbody tr", { timeout: 10000 });
    const rows = await page.$$eval("#alarms-table tbody tr", (trs) => trs.length);
    assert(rows === 4, rows + " alarm rows");
    await page.waitForSelector("#chart canvas", { timeout: 10000 });
    const drawn = await chartPixels(page);
    assert(drawn > 500, "only " + drawn + " pixels drawn");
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

  await run.check("a re-sorted device list keeps names with their values", async () => {
    // Hall becomes Attic and moves before Cellar; the count of devices stays the same.
    await command(first.child, "rename 1 Attic");
    await page.waitForFunction(() => [...document.querySelectorAll(".tile .name")]
      .map((e) => e.textContent).join() === "Humidity,Attic,Cellar,Server room", null,
    { timeout: 15000 });
    // Some refreshes later the values still sit under the right names.
    await page.waitForTimeout(2500);
    const attic = await tile(page, "Attic");
    const cellar = await tile(page, "Cellar");
    assert(/^\d+\.\d$/.test(attic.reading) && attic.state === "0", "Attic " + JSON.stringify(attic));
    assert(cellar.reading === "---" && cellar.state === "3", "Cellar " + JSON.stringify(cellar));
    await command(first.child, "rename 1 Hall");
    await page.waitForFunction(() => [...document.querySelectorAll(".tile .name")]
      .map((e) => e.textContent).join() === "Humidity,Cellar,Hall,Server room", null,
    { timeout: 15000 });
    const hall = await tile(page, "Hall");
    assert(/^\d+\.\d$/.test(hall.reading), "Hall " + JSON.stringify(hall));
  });

  await run.check("a stopped logger shows stale values", async () => {
    // A second page as against an older server without /status.cgi: it goes by the events.
    const older = await context.newPage();
    await older.route("**/status.cgi", (r) => r.fulfill({ status: 404, body: "404 Not Found" }));
    await older.goto(base + "/");
    await waitStale(page, false);
    await older.waitForFunction(() => document.getElementById("link").textContent === "Live",
                                null, { timeout: 10000 });
    await older.waitForTimeout(3000);  // a few passes, so it knows their pace
    await waitStale(older, false);
    await command(first.child, "stop");
    await waitStale(page, true, /Logging stopped/);
    await waitStale(older, true, /stale: last reading \d{1,2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2}$/);
    assert(await older.$eval("#link", (l) => l.textContent !== "Live" &&
                             !l.classList.contains("link-live")), "stale yet Live");
    await command(first.child, "start");
    await waitStale(page, false);
    await waitStale(older, false);
    await older.close();
  });

  await run.check("the chart draws", async () => {
    await drawChart(page, ["Hall", "Server room"]);
    const drawn = await chartPixels(page);
    assert(drawn > 500, "only " + drawn + " pixels drawn");
    const legend = await page.textContent("#chart .u-legend");
    assert(legend.includes("Hall") && legend.includes("Server room"), "legend " + legend);
  });

  await run.check("the chart breaks at an outage and gives each unit its own axis", async () => {
    // Hall has no records for a quarter of an hour; Humidity (%) and Hall (°C) differ in unit.
    await drawChart(page, ["Humidity", "Hall"]);
    const c = await page.$eval("#chart", (box) => {
      const u = box.uplot;
      const ys = u.data[2];
      const known = (i) => ys[i] !== null && ys[i] !== undefined;
      const nulls = [];
      ys.forEach((v, i) => { if (v === null) nulls.push(i); });
      let before = nulls[0] - 1, after = nulls[nulls.length - 1] + 1;
      while (before >= 0 && !known(before)) before--;
      while (after < ys.length && !known(after)) after++;
      // Hall's orange in columns of the canvas: inside the outage, and as wide a band before it.
      const px = (t) => Math.round(u.valToPos(t, "x", true));
      const from = px(u.data[0][before]) + 3, to = px(u.data[0][after]) - 3;
      const ctx = u.ctx, b = u.bbox;
      const orange = (x0, x1) => {
        const d = ctx.getImageData(x0, b.top, x1 - x0, b.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4)
          if (d[i] > 200 && d[i + 1] > 80 && d[i + 1] < 150 && d[i + 2] < 80) n++;
        return n;
      };
      return {
        nulls: nulls.length, humidityNulls: u.data[1].filter((v) => v === null).length,
        outageMinutes: (u.data[0][after] - u.data[0][before]) / 60,
        inside: orange(from, to), ahead: orange(Math.max(b.left, 2 * from - to), from),
        scales: u.series.slice(1).map((s) => s.scale),
        axes: u.axes.slice(1).map((a) => [a.scale, a.side, a.label]),
      };
    });
    assert(c.nulls >= 1 && c.humidityNulls === 0, "nulls " + JSON.stringify(c));
    assert(c.outageMinutes === 15, "outage of " + c.outageMinutes + " minutes");
    assert(c.inside === 0 && c.ahead > 20, "orange pixels " + c.inside + " inside, " + c.ahead +
           " ahead");
    assert(JSON.stringify(c.scales) === JSON.stringify(["unit:%", "unit:\u00b0C"]),
           "scales " + JSON.stringify(c.scales));
    assert(JSON.stringify(c.axes) ===
           JSON.stringify([["unit:%", 3, "%"], ["unit:\u00b0C", 1, "\u00b0C"]]),
           "axes " + JSON.stringify(c.axes));
    // Times in the desktop's form: the clock and the legend under the cursor.
    const box = await page.$eval("#chart .u-over", (o) => o.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2);
    const legend = await page.$eval("#chart .u-legend .u-series:first-child .u-value",
                                     (v) => v.textContent);
    assert(DESKTOP_TIME.test(legend), "legend time " + legend);
    const clock = await page.textContent("#clock");
    assert(DESKTOP_TIME.test(clock), "clock " + clock);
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

  await run.check("counts and chart follow new records only while their range ends now", async () => {
    const seen = { alarms: 0, chart: 0 };
    const onRequest = (r) => {
      if (r.url().includes("/alarms.cgi")) seen.alarms++;
      if (r.url().includes("/chart_data.cgi")) seen.chart++;
    };
    page.on("request", onRequest);
    await page.waitForTimeout(4500);  // the stand-in stores records every fifth pass (3.5 s)
    const following = { ...seen };
    // A range that ended an hour ago stays as it is.
    const old = new Date(Date.now() - 3600 * 1000);
    const pad = (n) => String(n).padStart(2, "0");
    await page.fill("#alarms-to", old.getFullYear() + "-" + pad(old.getMonth() + 1) + "-" +
                    pad(old.getDate()) + "T" + pad(old.getHours()) + ":" + pad(old.getMinutes()));
    await page.click("#alarms-form button[type=submit]");
    await page.waitForTimeout(500);
    seen.alarms = 0;
    await page.waitForTimeout(4500);
    page.off("request", onRequest);
    assert(following.alarms >= 1 && following.chart >= 1, "while following " +
           JSON.stringify(following));
    assert(seen.alarms === 0, seen.alarms + " alarm requests for a past range");
  });

  await run.check("the favicon is served", async () => {
    const r = await page.request.get(base + "/favicon.ico");
    assert(r.status() === 200, "status " + r.status());
    assert(r.headers()["content-type"].startsWith("image/x_icon"), r.headers()["content-type"]);
  });

  if (args.screenshot) await page.screenshot({ path: args.screenshot, fullPage: true });

  await run.check("a lost connection shows, retries with growing pauses and recovers", async () => {
    const attempts = [];
    const onRequest = (r) => { if (r.url().includes("/sse.cgi")) attempts.push(Date.now()); };
    page.on("request", onRequest);
    const valueFetches = [];
    const onValues = (r) => { if (r.url().includes("/values.cgi")) valueFetches.push(Date.now()); };
    page.on("request", onValues);
    await stopServer(first.child);
    await page.waitForFunction(() => {
      const l = document.getElementById("link");
      return l.classList.contains("link-lost") && /Connection lost, reconnecting/.test(l.textContent);
    }, null, { timeout: 15000 });
    await page.waitForTimeout(9000);
    page.off("request", onRequest);
    page.off("request", onValues);
    // Pauses of about 1, 2, 4, 8 s: a handful of tries, each pause longer than the one before.
    assert(attempts.length >= 2 && attempts.length <= 6, attempts.length + " stream attempts");
    const gaps = attempts.slice(1).map((t, i) => t - attempts[i]);
    assert(gaps.every((g, i) => i === 0 || g > gaps[i - 1] * 1.4), "gaps " + JSON.stringify(gaps));
    assert(valueFetches.length <= 7, valueFetches.length + " value fetches while away");
    await startServer(first.port);
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live", null,
                               { timeout: 40000 });
    await page.waitForFunction(() => document.querySelectorAll(".tile.stale").length === 0, null,
                               { timeout: 5000 });
  });

  await context.close();
}

main().then(() => run.finish(), (e) => run.finish(e));
