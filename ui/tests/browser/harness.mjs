// Browser-test harness: the built page served on loopback, Debian's chromium
// driven by playwright-core, and the fake shell bundled for addInitScript.
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { build } from "vite";

const uiDir = resolve(fileURLToPath(import.meta.url), "..", "..", "..");
export const distDir = join(uiDir, "dist");

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export function requireBuild() {
  if (!existsSync(join(distDir, "index.html"))) {
    throw new Error(`no built page in ${distDir}: run "npm run build" first`);
  }
}

/** Sizes of the scripts and style sheets of the build, raw and compressed. */
export function bundleSizes() {
  const assets = join(distDir, "assets");
  return readdirSync(assets)
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => {
      const bytes = readFileSync(join(assets, name));
      return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, brotli: brotliCompressSync(bytes).length };
    });
}

/** Serves dist on 127.0.0.1; a path that names no file gets the entry document, as the shell does. */
export async function serveDist() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let file = normalize(join(distDir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(distDir + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(distDir, "index.html");
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

/** The fake shell as one classic script that defines window.QuenzaFakeShell. */
export async function fakeShellScript() {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(uiDir, "tests", "fakeShell.ts"), formats: ["iife"], name: "QuenzaFakeShell", fileName: "fake-shell" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunk = outputs.find((o) => o.type === "chunk");
  if (!chunk) throw new Error("fake shell bundle missing");
  return chunk.code;
}

/** Chromium with a new empty profile; close() removes the profile again. */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "quenza-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Installs Playwright's fake clock on `page` (before it loads) and pauses it at
 * `time`. The clock belongs to the whole browser context: both calls also run
 * in every page already open, where it runs on with real time, and pausing at
 * a time it has passed fails ("Cannot fast-forward to the past"). Installed a
 * minute before `time`, the pause is always a step forward.
 */
export async function pauseClockAt(page, time) {
  await page.clock.install({ time: new Date(time.getTime() - CLOCK_LEAD_MS) });
  await page.clock.pauseAt(time);
}
const CLOCK_LEAD_MS = 60_000;

/**
 * Everything a browser test needs: the served build, the browser and
 * openPage(options), a new page whose window gets the fake shell (made with
 * the fake shell's options) before any of the page's scripts run.
 */
export async function startHarness() {
  requireBuild();
  const shellScript = await fakeShellScript();
  const server = await serveDist();
  const browser = await launchBrowser();
  /** `prepare(page)` runs before the page loads, for example to install Playwright's fake clock. */
  async function openPage(options = {}, path = "", prepare = undefined) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(
      ({ code, options }) => {
        (0, eval)(code);
        window.QuenzaFakeShell.installFakeShell(window, options);
      },
      { code: shellScript, options },
    );
    if (prepare) await prepare(page);
    await page.goto(server.url + path);
    await page.waitForFunction(() => window.__QUENZA_STORE__ !== undefined);
    return { page, errors };
  }
  return {
    url: server.url,
    context: browser.context,
    openPage,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export function printBundleSizes() {
  for (const s of bundleSizes()) {
    console.log(`bundle ${s.name}: ${(s.raw / 1024).toFixed(1)} kB, gzip ${(s.gzip / 1024).toFixed(1)} kB, brotli ${(s.brotli / 1024).toFixed(1)} kB`);
  }
}

/** The harness for the tests of one file: started before them, closed after them; `ref.harness` once started. */
export function useHarness() {
  const ref = { harness: undefined };
  before(async () => {
    ref.harness = await startHarness();
  });
  after(async () => {
    await ref.harness?.close();
  });
  return ref;
}
