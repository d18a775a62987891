// The web player in headless Chromium against the native korvus: the same
// console text, the same samples, play, stop and ESC, and a quiet browser
// console. Needs web/dist (tools/build-web.sh) and a native build.
//   node browser_test.mjs [--dist DIR] [path/to/korvus]
// default: web/dist and build/korvus.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fixtures } from "./fixtures.mjs";
import { DIST, ROOT, launchChromium, makeSite, runNative, scratchDir, serve, wavData } from "./browser.mjs";

const args = process.argv.slice(2);
const distAt = args.indexOf("--dist");
const dist = distAt >= 0 ? args.splice(distAt, 2)[1] : DIST;
const KORVUS = resolve(args[0] || join(ROOT, "build", "korvus"));
const WAIT_MS = 30000;

// A site's own page with the player in it by a script tag.
const EMBED_PAGE = `<!doctype html><title>A collection</title><link rel="icon" href="data:,"><p>MUSIC, 1991</p>
<div data-korvus data-file="sb.kvs" data-device="sb" data-volume="7"></div>
<script type="module" src="../korvus.js"></script>`;
const files = {
  ...fixtures(),
  "demo.kvs": readFileSync(join(ROOT, "examples", "demo.kvs")),
  "embed.html": Buffer.from(EMBED_PAGE),
  "Noël – 1991.kvs": fixtures()["delta.kvs"],
};
const fixtureDir = scratchDir("korvus-fixtures-");
for (const [name, bytes] of Object.entries(files)) writeFileSync(join(fixtureDir, name), bytes);

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(error.stack || error).split("\n").join("\n     ")}`);
  }
}
function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}
function expectTrue(condition, what) {
  if (!condition) throw new Error(what);
}

// Code page 437's upper half, written out here on its own, so that the
// page's mapping is checked against an independent copy.
const CP437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const cp437 = (bytes) => [...bytes].map((b) => (b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80])).join("");

// What native korvus prints for the arguments, rendering to a scratch file,
// as the page shows it.
const textDir = scratchDir("korvus-text-");
const nativeRun = (args) => runNative(KORVUS, fixtureDir, [`--output=${join(textDir, "out.wav")}`, ...args]);
const nativeText = (args) => cp437(nativeRun(args).stdout);

// The option argument the page gives the player for its controls.
// "blaster" is the page's synonym for "sb", as korvus-convert and korvus-encode take it.
const optionOf = (device, volume) => `V${volume}${device === "sb" || device === "blaster" ? "S" : ""}`;

const site = makeSite(files, dist);
const { base } = await serve(site);
const browser = await launchChromium();

// A page with the player, and everything that went wrong in it.
async function openPlayer(query, path = "") {
  const page = await browser.newPage();
  const problems = [];
  // The page looks for its site's list, index.json beside it, which this
  // site has not: that answer alone may be a 404.
  const ownList = (url) => url === `${base}index.json`;
  page.on("console", (message) => {
    if (ownList(message.location().url)) return;
    if (message.type() === "error" || message.type() === "warn") problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("response", (response) => {
    if (response.status() >= 400 && !ownList(response.url())) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  page.on("request", (request) => {
    if (!request.url().startsWith(base) && !request.url().startsWith("blob:") && !request.url().startsWith("data:")) {
      problems.push(`request off the site: ${request.url()}`);
    }
  });
  await page.goto(`${base}${path}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => document.querySelector("[data-korvus]").korvus, { timeout: WAIT_MS });
  return { page, problems };
}
async function closePlayer({ page, problems }) {
  await page.close();
  expectEqual(problems.join("\n"), "", "the browser's console and requests");
}
const consoleShown = (page) =>
  page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.lastStatus !== null, { timeout: WAIT_MS });
const consoleText = (page) => page.evaluate(() => document.querySelector("[data-korvus]").korvus.grid.text());
const lastStatus = (page) => page.evaluate(() => document.querySelector("[data-korvus]").korvus.lastStatus);

// ---- console text, byte for byte, for each type, both devices and errors
const consoleCases = [
  ["demo.kvs", "speaker", 9],
  ["demo.kvs", "sb", 9],
  ["sb.kvs", "speaker", 5],
  ["twobit.kvs", "speaker", 3],
  ["delta.kvs", "speaker", 7],
  ["pas.kvs", "speaker", 1],
  ["twobit.kvs", "sb", 4],
  ["delta.kvs", "sb", 9],
  ["pas.kvs", "sb", 2],
  ["delta.kvs", "blaster", 5],
  ["long.kvs", "sb", 6],
  ["empty.kvs", "speaker", 9],
  ["header.kvs", "sb", 9],
  ["Noël – 1991.kvs", "speaker", 8], // a name in UTF-8, shown byte by byte
];
for (const [file, device, volume] of consoleCases) {
  await check(`console text: ${file} ${optionOf(device, volume)}`, async () => {
    const player = await openPlayer({ file: `fixtures/${file}`, device, volume });
    await consoleShown(player.page);
    const native = nativeRun([file, optionOf(device, volume)]);
    expectEqual(await consoleText(player.page), cp437(native.stdout), "console text");
    expectEqual(await lastStatus(player.page), native.status, "exit status");
    await closePlayer(player);
  });
}

await check("console text: a file opened with the file picker, the device changed, another file dropped", async () => {
  const player = await openPlayer({});
  const input = await player.page.$('input[type="file"]');
  await input.uploadFile(join(fixtureDir, "pas.kvs"));
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["pas.kvs", "V9"]), "after opening");
  await player.page.select('[data-control="device"]', "sb");
  await player.page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.grid.text().includes("SoundBlaster card"), { timeout: WAIT_MS });
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["pas.kvs", "V9S"]), "after choosing the card");
  // A file dropped on the player takes the place of the last.
  await player.page.evaluate(async (bytes) => {
    const k = document.querySelector("[data-korvus]").korvus;
    k.lastStatus = null;
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "delta.kvs"));
    k.holder.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [...files["delta.kvs"]]);
  await player.page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.grid.text().includes("delta.kvs"), { timeout: WAIT_MS });
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["delta.kvs", "V9S"]), "after a drop");
  await closePlayer(player);
});

await check("the console grid: code page 437, control bytes, rows wider than the screen", async () => {
  const player = await openPlayer({});
  const result = await player.page.evaluate(() => {
    const grid = new (document.querySelector("[data-korvus]").korvus.grid.constructor)();
    const bytes = (text) => [...text].map((c) => c.charCodeAt(0));
    const cases = [];
    const run = (input) => {
      grid.clear();
      grid.write(input);
      return { text: grid.text(), lines: grid.screenLines() };
    };
    cases.push(run([0x80, 0x9b, 0xb0, 0xc9, 0xcd, 0xbb, 0xe1, 0xfe, 0x01, 0x7f]).text);
    cases.push(run(bytes("ab\tc\r\nxy\bz\u0007!")).text);
    const wide = run(bytes("x".repeat(85) + "\nend"));
    cases.push(wide.text, wide.lines[0], wide.lines[1].trimEnd(), wide.lines.length);
    return cases;
  });
  expectEqual(result[0], "Ç¢░╔═╗ß■☺⌂", "glyphs");
  expectEqual(result[1], "ab      c\nxz!", "tab, carriage return, backspace, bell");
  expectEqual(result[2], "x".repeat(85) + "\nend", "a wrapped row reads as one line");
  expectEqual(result[3], "x".repeat(80), "the first screen row");
  expectEqual(result[4], "xxxxx", "the wrapped part");
  expectEqual(result[5], 25, "screen rows");
  await closePlayer(player);
});

// ---- samples: the page's render against native --output at the same rate
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
async function pageRender(page, rateHz) {
  return page.evaluate(async (rate) => {
    const wav = await document.querySelector("[data-korvus]").korvus.renderWav(rate);
    if (!wav) return null;
    const bytes = new Uint8Array(await wav.arrayBuffer());
    const digest = await crypto.subtle.digest("SHA-256", bytes.subarray(44));
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    return { dataBytes: bytes.length - 44, sha: hex, rate: new DataView(bytes.buffer).getUint32(24, true) };
  }, rateHz);
}
const renderCases = [
  ["demo.kvs", "speaker", 9, 48000],
  ["demo.kvs", "sb", 9, 44100],
  ["sb.kvs", "speaker", 5, 48000],
  ["twobit.kvs", "speaker", 3, 44100],
  ["delta.kvs", "speaker", 7, 22050],
  ["pas.kvs", "speaker", 1, 96000],
  ["sb.kvs", "sb", 9, 44100],
  ["twobit.kvs", "sb", 4, 48000],
  ["delta.kvs", "sb", 9, 96000],
  ["pas.kvs", "sb", 2, 22050],
  ["long.kvs", "sb", 6, 48000],
  ["masked.kvs", "speaker", 6, 48000],
  ["masked.kvs", "sb", 9, 44100],
];
const renderDir = scratchDir("korvus-renders-");
for (const [file, device, volume, rate] of renderCases) {
  await check(`samples equal native --output: ${file} ${optionOf(device, volume)} at ${rate} Hz`, async () => {
    const player = await openPlayer({ file: `fixtures/${file}`, device, volume });
    await consoleShown(player.page);
    const rendered = await pageRender(player.page, rate);
    const out = join(renderDir, `${file}-${device}-${rate}.wav`);
    const native = runNative(KORVUS, fixtureDir, [`--output=${out}`, `--rate=${rate}`, file, optionOf(device, volume)]);
    expectEqual(native.status, 0, "native status");
    const data = wavData(readFileSync(out));
    expectTrue(rendered !== null, "the page rendered nothing");
    expectEqual(rendered.rate, rate, "the WAV's rate");
    expectEqual(rendered.dataBytes, data.length, "sample bytes");
    expectEqual(rendered.sha, sha256(data), "the samples' SHA-256");
    await closePlayer(player);
  });
}

await check("masked.kvs is a file whose mask start korvus finds in it", async () => {
  const native = nativeRun(["--verbose", "masked.kvs", "V6"]);
  expectTrue(native.stderr.includes("starts at 77, found in the file"), native.stderr);
});

await check("samples: an empty file renders no WAV", async () => {
  const player = await openPlayer({ file: "fixtures/empty.kvs" });
  await consoleShown(player.page);
  expectEqual(await pageRender(player.page, 48000), null, "render");
  await closePlayer(player);
});

await check("the Save as WAV button downloads the render", async () => {
  const downloads = scratchDir("korvus-downloads-");
  const player = await openPlayer({ file: "fixtures/twobit.kvs", rate: "44100", volume: "3" });
  const session = await player.page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await consoleShown(player.page);
  await player.page.click('[data-action="save"]');
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent.startsWith("Saved"), { timeout: WAIT_MS });
  const saved = join(downloads, "twobit.wav");
  for (let i = 0; i < 50; i++) {
    try {
      readFileSync(saved);
      break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const out = join(renderDir, "twobit-button.wav");
  runNative(KORVUS, fixtureDir, [`--output=${out}`, "--rate=44100", "twobit.kvs", "V3"]);
  expectEqual(sha256(wavData(readFileSync(saved))), sha256(wavData(readFileSync(out))), "downloaded samples");
  await closePlayer(player);
});

// ---- play, stop, ESC
const liveState = (page) =>
  page.evaluate(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return { live: k.live !== null, played: k.live ? k.live.played : null, status: k.lastStatus };
  });
async function startPlaying(page) {
  await consoleShown(page);
  await page.click('[data-action="play"]');
  // Sound is flowing: the worklet has played a tenth of a second.
  await page.waitForFunction(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return k.live && k.live.rateHz && k.live.played > k.live.rateHz / 10;
  }, { timeout: WAIT_MS });
}
const stopped = (page) =>
  page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.live === null, { timeout: WAIT_MS });

for (const [how, stop] of [
  ["the Stop button", (page) => page.click('[data-action="stop"]')],
  ["ESC", (page) => page.keyboard.press("Escape")],
]) {
  await check(`play, then ${how}, stops the sound and the player`, async () => {
    const player = await openPlayer({ file: "fixtures/long.kvs", device: "sb" });
    await startPlaying(player.page);
    await stop(player.page);
    await stopped(player.page);
    const after = await player.page.evaluate(() => {
      const k = document.querySelector("[data-korvus]").korvus;
      return { status: k.lastStatus, text: k.grid.text(), play: k.buttons.play.disabled, stop: k.buttons.stop.disabled };
    });
    expectEqual(after.status, 0, "the player's status after ESC");
    expectTrue(after.text.endsWith("Press ESC anytime to exit\n\n"), "console text after the stop");
    expectEqual(after.play, false, "Play disabled");
    expectEqual(after.stop, true, "Stop disabled");
    // It plays again after a stop.
    await startPlaying(player.page);
    await stop(player.page);
    await stopped(player.page);
    await closePlayer(player);
  });
}

await check("ESC at once after Play: nothing plays on, and Play works again", async () => {
  const player = await openPlayer({ file: "fixtures/long.kvs" });
  await consoleShown(player.page);
  await player.page.click('[data-action="play"]');
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  await new Promise((resolve) => setTimeout(resolve, 300));
  expectEqual((await liveState(player.page)).live, false, "a run after the stop");
  await startPlaying(player.page);
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  await closePlayer(player);
});

await check("play to the end: every sample of the render is played, then it stops by itself", async () => {
  const player = await openPlayer({ file: "fixtures/twobit.kvs", volume: 4 });
  await consoleShown(player.page);
  const played = await player.page.evaluate(async () => {
    const k = document.querySelector("[data-korvus]").korvus;
    let last = 0;
    const node = () => k.live && k.live.node;
    k.buttons.play.click();
    while (!node()) await new Promise((resolve) => setTimeout(resolve, 10));
    const live = k.live;
    while (k.live === live) {
      last = live.played;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return { played: live.played, rate: live.rateHz, last };
  });
  const out = join(renderDir, "twobit-live.wav");
  runNative(KORVUS, fixtureDir, [`--output=${out}`, `--rate=${played.rate}`, "twobit.kvs", "V4"]);
  expectEqual(played.played, wavData(readFileSync(out)).length / 2, "samples played");
  expectEqual(await lastStatus(player.page), 0, "status");
  await closePlayer(player);
});

await check("play of an empty file: its error, no sound, ready again", async () => {
  const player = await openPlayer({ file: "fixtures/empty.kvs" });
  await consoleShown(player.page);
  await player.page.click('[data-action="play"]');
  await player.page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.live !== null, { timeout: WAIT_MS });
  await stopped(player.page);
  const state = await liveState(player.page);
  expectEqual(state.status, 1, "status");
  expectTrue((await consoleText(player.page)).endsWith("The file is empty: there is nothing to play.\n"), "the error");
  await closePlayer(player);
});

await check("a page of the site embeds the player with a script tag and data attributes", async () => {
  const player = await openPlayer({}, "fixtures/embed.html");
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["sb.kvs", "V7S"]), "console text");
  await player.page.click('[data-action="demo"]');
  await player.page.waitForFunction(() => document.querySelector("[data-korvus]").korvus.live?.played > 0, { timeout: WAIT_MS });
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  await closePlayer(player);
});

await check("the demo is one click away", async () => {
  const player = await openPlayer({});
  await player.page.click('[data-action="demo"]');
  await player.page.waitForFunction(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return k.live && k.live.played > 0;
  }, { timeout: WAIT_MS });
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  expectEqual(await consoleText(player.page), nativeText(["demo.kvs", "V9"]), "console text");
  await closePlayer(player);
});

await check("?file= of another site is refused without a request", async () => {
  const player = await openPlayer({ file: "http://192.0.2.1/x.kvs" });
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent.startsWith("Only a file of this site"), { timeout: WAIT_MS });
  await closePlayer(player);
});

await check("?file= of a missing file says so and shows nothing", async () => {
  const player = await openPlayer({ file: "fixtures/missing.kvs" });
  player.problems.length = 0;
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent.startsWith("Cannot load"), { timeout: WAIT_MS });
  expectEqual(await consoleText(player.page), "", "console");
  // The 404 itself is reported by the browser; nothing else may be.
  player.problems = player.problems.filter((p) => !p.includes("404"));
  await player.page.close();
  expectEqual(player.problems.join("\n"), "", "the browser's console");
});

await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
