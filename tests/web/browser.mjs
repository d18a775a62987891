// What the browser tests and the benchmark share: a site with the built
// page and the fixtures, served by tools/serve-web.sh, and headless
// Chromium driven by puppeteer-core.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const DIST = join(ROOT, "web", "dist");
const CHROMIUM = "/usr/bin/chromium";

// What goes when the process ends: scratch folders and the server.
const cleanups = [];
process.on("exit", () => cleanups.forEach((cleanup) => cleanup()));
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(1));

// A scratch folder, removed when the process ends.
export function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A folder with the built page's files (of web/dist unless told) and the
// given files under fixtures/.
export function makeSite(files, dist = DIST) {
  const site = scratchDir("korvus-site-");
  for (const name of readdirSync(dist)) copyFileSync(join(dist, name), join(site, name));
  mkdirSync(join(site, "fixtures"));
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(site, "fixtures", name), bytes);
  return site;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Serves the folder on 127.0.0.1 and resolves to its base URL once it answers.
export async function serve(site) {
  const port = await freePort();
  // Its request log is left out; the server keeps no process waiting for it.
  const server = spawn(join(ROOT, "tools", "serve-web.sh"), ["--port", String(port), site], {
    stdio: "ignore",
  });
  server.unref();
  cleanups.push(() => server.kill());
  const base = `http://127.0.0.1:${port}/`;
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      if ((await fetch(base, { signal: AbortSignal.timeout(2000) })).ok) return { base, server };
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`tools/serve-web.sh did not answer at ${base}`);
}

// A host name that Chromium resolves to this machine: a page served under
// it is not a secure context, as on a site over plain http.
export const PLAIN_HOST = "korvus.example";

// Headless Chromium with a fresh profile and nothing that reaches out.
export async function launchChromium() {
  const args = [
    `--host-resolver-rules=MAP ${PLAIN_HOST} 127.0.0.1`,
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${scratchDir("korvus-chromium-")}`,
  ];
  if (process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: CHROMIUM, headless: true, args });
}

// Runs the native korvus in dir on the arguments: its stdout, stderr and status.
export function runNative(binary, dir, args) {
  const result = spawnSync(binary, args, { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
  if (result.error) throw result.error;
  return { stdout: result.stdout, stderr: result.stderr.toString(), status: result.status };
}

// The bytes of a WAV file's data chunk.
export function wavData(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    if (id === "data") return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error("no data chunk");
}
