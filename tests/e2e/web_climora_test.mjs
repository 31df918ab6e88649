// The whole road in headless Chromium: Climora itself (offscreen, communication started at
// once) reads the device simulator over Modbus TCP, and the web client shows what it read.
// Checks the device list, values that change from pass to pass, the colours of a device in
// high alarm and of a sensor error, and a chart of the stored periodic records.
//
//   node web_climora_test.mjs --program <Climora> --sim <climora-sim> --helper <web_e2e_server>
//        --web <Web folder> --modules <node_modules> [--screenshot <file.png>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { copyFileSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { assert, chartPixels, drawChart, freePort, loadChromium, parseArgs, Run, tile } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(170000);

async function waitForHttp(url, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch (e) { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error("no answer from " + url);
}

async function main() {
  const sim = await run.start(args.sim, ["--modbus-tcp-port", "0", "--ydn-tcp-port", "off",
                                         "--control-port", "off"], /modbus-tcp [\d.]+:(\d+)/);
  const modbusPort = Number(sim.match[1]);

  // The program's folder: the program, its web folder, INI file and database, and a temporary
  // folder of its own so that its single-instance lock meets no other copy.
  const folder = run.tempDir("climora-e2e-");
  const program = path.join(folder, "Climora");
  copyFileSync(args.program, program);
  symlinkSync(path.resolve(args.web), path.join(folder, "Web"));
  mkdirSync(path.join(folder, "tmp"));
  const webPort = await freePort();
  // The shortest intervals the start check allows for five devices (at least one second per
  // two devices, and saving less often than reading).
  writeFileSync(path.join(folder, "Climora.INI"),
                "[PC]\nPAUSE_INTERVAL=3\nSAVE_INTERVAL=4\nCOMM_TIMEOUT=2\n" +
                "[AS]\nSTART_IN_TRAY=0\nAUTOSTART_LOG=1\n[WS]\nPORT=" + webPort + "\n");
  const prepared = await run.start(args.helper, ["--prepare", folder, "--modbus-port",
                                                 String(modbusPort)], null);
  await new Promise((resolve) => prepared.child.on("exit", resolve));

  await run.start(program, [], null, {
    cwd: folder,
    env: { ...process.env, QT_QPA_PLATFORM: "offscreen", TMPDIR: path.join(folder, "tmp") },
  });
  const base = "http://127.0.0.1:" + webPort;
  await waitForHttp(base + "/about.cgi", 30000);

  const context = await run.launch(chromium);
  const page = context.pages()[0] || await context.newPage();
  await page.goto(base + "/");

  await run.check("the page lists the program's devices", async () => {
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live",
                               null, { timeout: 15000 });
    await page.waitForFunction(() => document.querySelectorAll(".tile").length === 5, null,
                               { timeout: 15000 });
    const names = await page.$$eval(".tile .name", (els) => els.map((e) => e.textContent));
    // The list order of the program: units, then name.
    assert(JSON.stringify(names) ===
           JSON.stringify(["Humidity", "Converter", "Hall", "Probe", "Server room"]),
           "names " + JSON.stringify(names));
  });

  await run.check("values change after a pass", async () => {
    await page.waitForFunction(() => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Converter");
      return t && /^\d+$/.test(t.querySelector(".reading").textContent);
    }, null, { timeout: 20000 });
    const before = (await tile(page, "Converter")).reading;
    await page.waitForFunction((b) => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Converter");
      return t.querySelector(".reading").textContent !== b;
    }, before, { timeout: 15000 });
    const hall = await tile(page, "Hall");
    assert(/^\d+\.\d$/.test(hall.reading) && Math.abs(Number(hall.reading) - 21) <= 3.1 &&
           hall.background === "rgb(0, 255, 0)", "hall " + JSON.stringify(hall));
  });

  await run.check("a device in alarm and a sensor error show their colours", async () => {
    const high = await tile(page, "Server room");
    assert(high.reading === "35.0" && high.state === "2" && high.background === "rgb(255, 0, 0)" &&
           high.color === "rgb(255, 255, 255)", "high " + JSON.stringify(high));
    const error = await tile(page, "Probe");
    assert(error.reading === "---" && error.state === "4" && error.background === "rgb(0, 0, 0)" &&
           error.color === "rgb(255, 255, 0)", "error " + JSON.stringify(error));
  });

  await run.check("the chart draws the stored records", async () => {
    // Periodic records come every 4 s; wait for a few before drawing.
    await new Promise((r) => setTimeout(r, 9000));
    await drawChart(page, ["Hall", "Server room"]);
    const drawn = await chartPixels(page);
    assert(drawn > 300, "only " + drawn + " pixels drawn");
    const note = await page.textContent("#chart-note");
    assert(note === "", "note " + note);
  });

  if (args.screenshot) await page.screenshot({ path: args.screenshot, fullPage: true });
  await context.close();
}

main().then(() => run.finish(), (e) => run.finish(e));
