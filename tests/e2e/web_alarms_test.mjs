// Acknowledging an alarm on the wall screen in headless Chromium: climorad reads the device
// simulator (one device in high alarm, one in sensor error); a browser signed in as an operator
// sees the tiles say "Not acknowledged", acknowledges the high alarm with a comment, and the
// tile then says who took it; a browser that is not signed in shows no acknowledgement at all.
//
//   node web_alarms_test.mjs --service <climorad> --sim <climora-sim> --helper <web_e2e_server>
//        --web <Web folder> --modules <node_modules>
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { assert, freePort, loadChromium, parseArgs, Run } from "./web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(150000);

function ackText(page, name) {
  return page.evaluate((n) => {
    const t = [...document.querySelectorAll(".tile")].find((x) =>
      x.querySelector(".name").textContent === n);
    const a = t && t.querySelector(".ack");
    return a ? a.textContent : null;
  }, name);
}

async function main() {
  const sim = await run.start(args.sim, ["--modbus-tcp-port", "0", "--ydn-tcp-port", "off",
                                         "--control-port", "off"], /modbus-tcp [\d.]+:(\d+)/);
  const folder = run.tempDir("climora-alarms-e2e-");
  const webPort = await freePort();
  writeFileSync(path.join(folder, "Climora.INI"),
                "[PC]\nPAUSE_INTERVAL=3\nSAVE_INTERVAL=4\nCOMM_TIMEOUT=2\n[WS]\nPORT=" +
                webPort + "\n");
  const prepared = await run.start(args.helper, ["--prepare", folder, "--modbus-port",
                                                 sim.match[1]], null);
  await new Promise((resolve) => prepared.child.on("exit", resolve));
  const add = spawnSync(args.service, ["--data-dir", folder, "user", "add", "otto", "--role",
                                       "operator"], { input: "operator pass 1\n" });
  assert(add.status === 0, "user add: " + add.stderr);
  await run.start(args.service, ["--data-dir", folder, "--web-dir", path.resolve(args.web)],
                  null, { stdio: ["ignore", "ignore", "ignore"] });
  const base = "http://127.0.0.1:" + webPort;

  const context = await run.launch(chromium);
  const page = context.pages()[0] || await context.newPage();
  for (let i = 0; i < 100; i++) {  // until the service answers
    try { await page.goto(base + "/"); break; } catch (e) {
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  await run.check("a browser not signed in shows no acknowledgement", async () => {
    await page.waitForFunction(() => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Server room");
      return t && t.dataset.state === "2";
    }, null, { timeout: 20000 });
    assert(await ackText(page, "Server room") === null, "an acknowledgement shows");
  });

  await run.check("an operator acknowledges a high alarm with a comment", async () => {
    const status = await page.evaluate(async () => (await fetch("/api/v1/login", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user: "otto", password: "operator pass 1" }) })).status);
    assert(status === 200, "sign-in " + status);
    await page.reload();
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Server room");
      return b && b.querySelector(".ack button");
    }, null, { timeout: 20000 });
    assert((await ackText(page, "Probe")).startsWith("Not acknowledged"), "the sensor error");
    page.once("dialog", (d) => d.accept("fan restarted"));
    await page.evaluate(() => [...document.querySelectorAll(".tile")].find((x) =>
      x.querySelector(".name").textContent === "Server room").querySelector(".ack button").click());
    await page.waitForFunction(() => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Server room");
      return t.querySelector(".ack").textContent.startsWith("Acknowledged by otto");
    }, null, { timeout: 15000 });
    const text = await ackText(page, "Server room");
    assert(text.endsWith(": fan restarted"), "tile " + text);
    assert(await page.$eval('.tile[data-state="2"] .ack', (e) => !e.classList.contains("unacked")),
           "still marked");
  });
  await context.close();
}

main().then(() => run.finish(), (e) => run.finish(e));
