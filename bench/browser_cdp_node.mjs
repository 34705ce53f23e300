// The peers of browser_cdp_bench on the same Debian chromium:
// chrome-remote-interface for one Runtime.evaluate("1") round trip, and
// puppeteer-core's accessibility snapshot of the same 10,000-node page. The
// clients come from bench/browser_peers (npm ci there first).
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "browser_peers", "package.json"));
const CDP = require("chrome-remote-interface");
const puppeteer = require("puppeteer-core");

const BIG_PAGE_SCRIPT = `(() => { const ul = document.createElement('ul'); for (let i = 0; i < 2000; i++) {
  const li = document.createElement('li'); const a = document.createElement('a'); a.href = '#' + i;
  a.textContent = 'Item ' + i; const b = document.createElement('button'); b.textContent = 'Buy ' + i;
  li.append(a, ' costs ' + i, b); ul.append(li); } document.body.append(ul);
  return document.getElementsByTagName('*').length; })()`;

const profile = mkdtempSync(path.join(tmpdir(), "vv-bench-peer-"));
const args = ["--headless", "--disable-gpu", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
  "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: process.env.VUDOVOVEVIZ_BROWSER || "/usr/bin/chromium", args,
  userDataDir: profile, headless: true });
try {
  const port = Number(new URL(browser.wsEndpoint()).port);
  const target = await CDP.New({ host: "127.0.0.1", port, url: "about:blank" });
  const client = await CDP({ host: "127.0.0.1", port, target });
  const ROUNDS = 2000;
  for (let i = 0; i < 200; i++) await client.Runtime.evaluate({ expression: "1", returnByValue: true });
  let start = process.hrtime.bigint();
  for (let i = 0; i < ROUNDS; i++) await client.Runtime.evaluate({ expression: "1", returnByValue: true });
  const roundTrip = Number(process.hrtime.bigint() - start) / 1000 / ROUNDS;
  console.log(`chrome-remote-interface Runtime.evaluate("1"): ${roundTrip.toFixed(1)} us per round trip`);
  await client.close();

  const page = await browser.newPage();
  await page.evaluate(BIG_PAGE_SCRIPT);
  await page.accessibility.snapshot({ interestingOnly: false });
  const SNAPSHOTS = 10;
  start = process.hrtime.bigint();
  for (let i = 0; i < SNAPSHOTS; i++) await page.accessibility.snapshot({ interestingOnly: false });
  const snapshot = Number(process.hrtime.bigint() - start) / 1e6 / SNAPSHOTS;
  console.log(`puppeteer-core accessibility.snapshot of 10,000 nodes: ${snapshot.toFixed(1)} ms`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
