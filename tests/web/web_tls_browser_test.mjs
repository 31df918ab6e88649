// The web client over HTTPS in headless Chromium: climorad reads the device simulator with
// [WS] TLS=1 and no certificate files, so it makes its self-signed pair; Chromium is told to
// accept exactly that certificate's public key. The page renders its devices, the event stream
// connects and brings new values; an admin made at the shell signs in on the sign-in page and
// gets a guarded cookie, and a change without the CSRF value is refused; a browser not told of
// the key refuses the page.
//
//   node web_tls_browser_test.mjs --service <climorad> --sim <climora-sim>
//        --helper <web_e2e_server> --web <Web folder> --modules <node_modules>
//        [--screenshot <file.png>]
// Exit 0: passed; 1: failed; 77: no browser or playwright-core here.
import { createHash, X509Certificate } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { addClimoradUser, assert, CHROMIUM, freePort, loadChromium, parseArgs, Run, startClimorad, tile } from "../e2e/web_e2e_common.mjs";

const args = parseArgs(process.argv.slice(2));
const chromium = loadChromium(args.modules);
const run = new Run(150000);

// climorad on a port free a moment ago; another test may take it first, so a port found
// in use is replaced by another one, twice at most.
async function startOnFreePort(folder) {
  const ini = path.join(folder, "Climora.INI");
  for (let attempt = 0; ; ++attempt) {
    const port = await freePort();
    writeFileSync(ini, readFileSync(ini, "utf8").replace(/^PORT=\d+$/m, "PORT=" + port));
    try {
      const { log } = await startClimorad(run, args.service, args.web, folder, {
        ready: /web server on port \d+ \(HTTPS\)/, failed: /does not listen|cannot/ });
      return { port, log };
    } catch (e) {
      if (attempt >= 2 || !/Address already in use/.test(String(e.message))) throw e;
    }
  }
}

// The base64 SHA-256 of the certificate's public key, as Chromium's SPKI list takes it.
function spkiHash(certFile) {
  const cert = new X509Certificate(readFileSync(certFile));
  const der = cert.publicKey.export({ type: "spki", format: "der" });
  return { spki: createHash("sha256").update(der).digest("base64"), fingerprint: cert.fingerprint256 };
}

function launch(extra) {
  return chromium.launchPersistentContext(run.tempDir("climora-chromium-"), {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run", ...extra],
    viewport: { width: 1400, height: 1000 },
  });
}

async function main() {
  const sim = await run.start(args.sim, ["--modbus-tcp-port", "0", "--ydn-tcp-port", "off",
                                         "--control-port", "off"], /modbus-tcp [\d.]+:(\d+)/);
  const folder = run.tempDir("climora-tls-");
  writeFileSync(path.join(folder, "Climora.INI"),
                "[PC]\nPAUSE_INTERVAL=3\nSAVE_INTERVAL=4\nCOMM_TIMEOUT=2\n" +
                "[WS]\nPORT=0\nTLS=1\n");
  const prepared = await run.start(args.helper, ["--prepare", folder, "--modbus-port",
                                                 sim.match[1]], null);
  await new Promise((resolve) => prepared.child.on("exit", resolve));
  await addClimoradUser(args.service, folder, "ada", "admin", "admin password 1");
  const { port: webPort, log } = await startOnFreePort(folder);
  const { spki, fingerprint } = spkiHash(path.join(folder, "Climora-tls.crt"));
  const base = "https://127.0.0.1:" + webPort;

  await run.check("the service logs the made certificate's fingerprint", async () => {
    assert(log.includes("web server certificate SHA-256 fingerprint " + fingerprint), log);
  });

  const context = await launch(["--ignore-certificate-errors-spki-list=" + spki]);
  const page = context.pages()[0] || await context.newPage();
  await run.check("the page renders its devices over HTTPS", async () => {
    const response = await page.goto(base + "/");
    assert(response.ok() && page.url().startsWith("https:"), "loaded " + page.url());
    await page.waitForFunction(() => document.querySelectorAll(".tile").length === 5, null,
                               { timeout: 15000 });
  });

  await run.check("the event stream connects and brings new values", async () => {
    await page.waitForFunction(() => document.getElementById("link").textContent === "Live",
                               null, { timeout: 15000 });
    await page.waitForFunction(() => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Converter");
      return t && /^\d+$/.test(t.querySelector(".reading").textContent);
    }, null, { timeout: 20000 });
    const before = (await tile(page, "Converter")).reading;
    // Values change only when a "new_values" event makes the page ask for them.
    await page.waitForFunction((b) => {
      const t = [...document.querySelectorAll(".tile")].find((x) =>
        x.querySelector(".name").textContent === "Converter");
      return t.querySelector(".reading").textContent !== b;
    }, before, { timeout: 15000 });
    const link = await page.textContent("#link");
    assert(link === "Live", "link " + link);
  });
  await run.check("an admin signs in over HTTPS and gets a guarded session", async () => {
    await page.goto(base + "/signin");
    await page.fill("#user", "ada");
    await page.fill("#password", "admin password 1");
    await Promise.all([page.waitForURL(base + "/"), page.click("button[type=submit]")]);
    const cookie = (await context.cookies(base)).find((c) => c.name === "climora_session");
    assert(cookie && cookie.httpOnly && cookie.secure && cookie.sameSite === "Strict",
           "cookie " + JSON.stringify(cookie));
    const answers = await page.evaluate(async () => {
      const me = await fetch("/api/v1/me").then((r) => r.json());
      const bare = (await fetch("/api/v1/logout", { method: "POST" })).status;
      const csrf = sessionStorage.getItem("climora.csrf");
      const out = (await fetch("/api/v1/logout", { method: "POST",
                                                   headers: { "X-CSRF-Token": csrf } })).status;
      const after = (await fetch("/api/v1/me")).status;
      return { user: me.user, bare, out, after };
    });
    assert(answers.user === "ada" && answers.bare === 403 && answers.out === 200 &&
           answers.after === 401, JSON.stringify(answers));
  });

  if (args.screenshot) await page.screenshot({ path: args.screenshot, fullPage: true });
  await context.close();

  await run.check("a browser not told of the key refuses the page", async () => {
    const other = await launch([]);
    const p = other.pages()[0] || await other.newPage();
    let error = "";
    try { await p.goto(base + "/", { timeout: 10000 }); } catch (e) { error = String(e.message); }
    await other.close();
    assert(/ERR_CERT_AUTHORITY_INVALID/.test(error), "got " + (error || "the page"));
  });
}

main().then(() => run.finish(), (e) => run.finish(e));
