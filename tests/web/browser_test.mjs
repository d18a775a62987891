// The web player in headless Chromium against the native korvus: the same
// console text, the same samples, play, stop and ESC, and a quiet browser
// console. Needs web/dist (tools/build-web.sh) and a native build.
//   node browser_test.mjs [--dist DIR] [path/to/korvus]
// default: web/dist and build/korvus; KORVUS_WEB_ONLY=REGEX runs only the
// checks whose names match.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { runInNewContext } from "node:vm";
import { fixtures } from "./fixtures.mjs";
import { gzipSync } from "node:zlib";
import { DIST, PLAIN_HOST, ROOT, launchChromium, makeSite, runNative, scratchDir, serve, wavData } from "./browser.mjs";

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
  // Lists of files, as a site names its archive.
  "list.json": Buffer.from(JSON.stringify(["sb.kvs", { file: "masked.kvs" }, "../fixtures/twobit.kvs"])),
  "list.txt": Buffer.from("# an archive\nsb.kvs\n\nmasked.kvs\ntwobit.kvs\n"),
  "keys.json": Buffer.from(JSON.stringify(["long.kvs", "sb.kvs"])),
  // A name without a dot; native korvus is given the same file as "MUSIC.".
  MUSIC: fixtures()["sb.kvs"],
  "MUSIC.": fixtures()["sb.kvs"],
};
// Files of other formats, by their first bytes.
const OTHER_STARTS = {
  "song.wav": "RIFF\x24\x00\x00\x00WAVEfmt ",
  "song.flac": "fLaC\x00\x00\x00\x22",
  "song.ogg": "OggS\x00\x02",
  "songs.zip": "PK\x03\x04\x14\x00",
};
for (const [name, start] of Object.entries(OTHER_STARTS)) {
  files[name] = Buffer.concat([Buffer.from(start, "latin1"), Buffer.alloc(4000, 0x55)]);
}
const fixtureDir = scratchDir("korvus-fixtures-");
for (const [name, bytes] of Object.entries(files)) writeFileSync(join(fixtureDir, name), bytes);

let passed = 0;
let failed = 0;
// KORVUS_WEB_ONLY=REGEX runs only the checks whose names match.
const only = process.env.KORVUS_WEB_ONLY ? new RegExp(process.env.KORVUS_WEB_ONLY) : null;
async function check(name, body) {
  if (only && !only.test(name)) return;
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

// The two sizes the page is checked at: a desktop window and a phone.
const SIZES = {
  desktop: { width: 1280, height: 800 },
  phone: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
};

// A page with the player, and everything that went wrong in it; at a size
// of SIZES, and on another site's address when told.
async function openPlayer(query, path = "", { size = null, site = base } = {}) {
  const page = await browser.newPage();
  if (size) await page.setViewport(SIZES[size]);
  const problems = [];
  // The page looks for its site's list, index.json beside it, which this
  // site has not: that answer alone may be a 404.
  const ownList = (url) => url === `${site}index.json`;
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
    if (!request.url().startsWith(site) && !request.url().startsWith("blob:") && !request.url().startsWith("data:")) {
      problems.push(`request off the site: ${request.url()}`);
    }
  });
  await page.goto(`${site}${path}?${new URLSearchParams(query)}`);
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
async function pageRender(page, rateHz, normalizeLufs) {
  return page.evaluate(async (rate, lufs) => {
    const wav = await document.querySelector("[data-korvus]").korvus.renderWav(rate, lufs);
    if (!wav) return null;
    const bytes = new Uint8Array(await wav.arrayBuffer());
    const digest = await crypto.subtle.digest("SHA-256", bytes.subarray(44));
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    return { dataBytes: bytes.length - 44, sha: hex, rate: new DataView(bytes.buffer).getUint32(24, true) };
  }, rateHz, normalizeLufs ?? null);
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

// Live playback on the page matches loudness as korvus does: the same first
// pass and gain as korvus --normalize, to the bit.
for (const [device, lufs] of [["speaker", -18], ["sb", -18], ["sb", -23]]) {
  await check(`loudness matched as korvus --normalize=${lufs} does: demo.kvs on the ${device}`, async () => {
    const player = await openPlayer({ file: "fixtures/demo.kvs", device, volume: 9 });
    await consoleShown(player.page);
    const rendered = await pageRender(player.page, 48000, lufs);
    const out = join(renderDir, `demo-${device}-normalized.wav`);
    const native = runNative(KORVUS, fixtureDir, [`--output=${out}`, `--normalize=${lufs}`, "demo.kvs", optionOf(device, 9)]);
    expectEqual(native.status, 0, "native status");
    const data = wavData(readFileSync(out));
    expectTrue(rendered !== null, "the page rendered nothing");
    expectEqual(rendered.sha, sha256(data), "the samples' SHA-256");
    const plain = await pageRender(player.page, 48000);
    expectTrue(plain.sha !== rendered.sha, "normalising changed nothing");
    await closePlayer(player);
  });
}

await check("masked.kvs is a file whose mask start korvus finds in it", async () => {
  const native = nativeRun(["--verbose", "masked.kvs", "V6"]);
  expectTrue(native.stderr.includes("starts at 77 (4Dh), found in the file"), native.stderr);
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
  // The run may start and end between two polls of a busy page: its end is
  // waited for, the status that only this run can set again.
  await player.page.evaluate(() => {
    document.querySelector("[data-korvus]").korvus.lastStatus = null;
  });
  await player.page.click('[data-action="play"]');
  await player.page.waitForFunction(
    () => {
      const k = document.querySelector("[data-korvus]").korvus;
      return k.lastStatus !== null && k.live === null;
    },
    { timeout: WAIT_MS },
  );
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

// ---- sound where AudioWorklet is missing: plain http on a host name
const plainBase = base.replace("127.0.0.1", PLAIN_HOST);
const korvusOf = "document.querySelector('[data-korvus]').korvus";
// Plays the file from `fromSeconds` through the buffered output and
// returns its samples as 16-bit values, with the rate, the place played
// from and the played count. Without seeks it plays to the end; with them,
// each is made with the seek bar once a quarter second has played from the
// place before, and it stops a quarter second after the last. The samples
// come in parts: from the start, then from each seek's drop on, each with
// the output's sample count where it begins.
async function bufferedSamples(page, fromSeconds, seeks = []) {
  return page.evaluate(async (from, places) => {
    const k = document.querySelector("[data-korvus]").korvus;
    const wait = async (condition) => {
      while (!condition()) await new Promise((resolve) => setTimeout(resolve, 5));
    };
    const parts = [{ at: 0, blocks: [] }];
    k.play(from);
    await wait(() => k.live && k.live.node);
    const live = k.live;
    const note = k.noteText.textContent;
    const take = live.node.take.bind(live.node);
    live.node.take = (message) => {
      if (message.flush && (message.at > 0 || parts[0].blocks.length > 0)) parts.push({ at: message.at, blocks: [] });
      if (message.samples) parts.at(-1).blocks.push(Int16Array.from(message.samples, (v) => Math.round(v * 32768)));
      take(message);
    };
    const quarter = () => live.played > live.sought.at + live.rateHz / 4;
    for (const to of places) {
      await wait(quarter);
      k.position.value = String(to);
      k.position.dispatchEvent(new Event("input"));
      k.position.dispatchEvent(new Event("change"));
      await wait(() => live.sought.seconds === to);
    }
    if (places.length > 0) {
      await wait(quarter);
      k.stop();
    }
    await wait(() => k.live !== live);
    const base64 = (blocks) => {
      const all = new Int16Array(blocks.reduce((n, b) => n + b.length, 0));
      let at = 0;
      for (const block of blocks) {
        all.set(block, at);
        at += block.length;
      }
      const bytes = new Uint8Array(all.buffer);
      let text = "";
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return btoa(text);
    };
    return {
      parts: parts.map((part) => ({ at: part.at, data: base64(part.blocks) })),
      rate: live.rateHz,
      sought: live.sought,
      played: live.played,
      worklet: k.worklet,
      note,
    };
  }, fromSeconds, seeks);
}

await check("plain http on a host name: no AudioWorklet, the buffered output plays the same samples, from the start and from a place", async () => {
  const player = await openPlayer({ file: "fixtures/twobit.kvs", volume: 4 }, "", { site: plainBase });
  expectEqual(await player.page.evaluate(() => window.isSecureContext), false, "a secure context");
  await consoleShown(player.page);
  // Live playback is brought to korvus's default loudness, as korvus plays.
  const render = (rate, out) => {
    runNative(KORVUS, fixtureDir, [`--output=${out}`, `--rate=${rate}`, "--normalize=-18", "twobit.kvs", "V4"]);
    return wavData(readFileSync(out));
  };
  const native = render(48000, join(renderDir, "twobit-plain.wav"));
  // The first click makes the context; the page's default rate is the device's.
  await player.page.click('[data-action="play"]');
  await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.live.played > 0`, { timeout: WAIT_MS });
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  const rate = await player.page.evaluate(`${korvusOf}.context.sampleRate`);
  const reference = rate === 48000 ? native : render(rate, join(renderDir, "twobit-plain-rate.wav"));
  const whole = await bufferedSamples(player.page, 0);
  expectEqual(whole.worklet, false, "AudioWorklet used");
  expectTrue(whole.note.includes("through buffered audio"), `the note: ${whole.note}`);
  const played = Buffer.from(whole.parts[0].data, "base64");
  expectEqual(whole.played, reference.length / 2, "samples played");
  expectEqual(sha256(played), sha256(reference), "the samples' SHA-256");
  // Played from a place, the samples are the render's from there.
  const sought = await bufferedSamples(player.page, 1);
  expectEqual(sought.sought.seconds, 1, "the place played from");
  expectEqual(sought.parts.length, 1, "parts");
  expectEqual(sha256(Buffer.from(sought.parts[0].data, "base64")), sha256(reference.subarray(Math.round(rate) * 2)), "the samples from 0:01");
  await closePlayer(player);
});

await check("plain http on a host name: Play the demo, pause, resume and Stop work, Save as WAV renders", async () => {
  const player = await openPlayer({}, "", { site: plainBase });
  await player.page.click('[data-action="demo"]');
  await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.live.played > 4800`, { timeout: WAIT_MS });
  await player.page.click('[data-action="pause"]');
  const pausedAt = await player.page.evaluate(`${korvusOf}.live.played`);
  await new Promise((resolve) => setTimeout(resolve, 300));
  expectTrue((await player.page.evaluate(`${korvusOf}.live.played`)) - pausedAt < 2400, "it played on while paused");
  await player.page.click('[data-action="pause"]');
  await player.page.waitForFunction((at) => document.querySelector("[data-korvus]").korvus.live.played > at + 4800, { timeout: WAIT_MS }, pausedAt);
  await player.page.click('[data-action="stop"]');
  await stopped(player.page);
  const size = await player.page.evaluate(async () => (await document.querySelector("[data-korvus]").korvus.renderWav(22050)).size);
  const out = join(renderDir, "demo-plain.wav");
  runNative(KORVUS, fixtureDir, [`--output=${out}`, "--rate=22050", "demo.kvs", "V9"]);
  expectEqual(size - 44, wavData(readFileSync(out)).length, "the WAV's samples");
  await closePlayer(player);
});

await check("opened from disk, the page says how to serve it", async () => {
  const page = await browser.newPage();
  await page.goto(`file://${join(site, "index.html")}`);
  const text = await page.$eval('[role="alert"]', (element) => element.textContent);
  expectTrue(text.includes("opened from a file on disk") && text.includes("tools/serve-web.sh"), text);
  await page.close();
});

// ---- keyboard and screen readers, at both sizes
// The name a person hears for the focused element.
const focusedName = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "(body)";
    const label = element.getAttribute("aria-label") || (element.labels && element.labels[0] && element.labels[0].firstChild.textContent);
    return (label || element.textContent).trim().split(/\s+/).slice(0, 3).join(" ");
  });
const TAB_ORDER = ["Player console", "Position", "Play", "Device", "Player volume", "Volume", "Mute", "Open .kvs files", "Play the demo", "Save as WAV"];
for (const size of Object.keys(SIZES)) {
  await check(`keyboard at ${size} size: Tab order, visible focus, focus kept after Play, Stop and ESC, Space pauses`, async () => {
    const player = await openPlayer({ file: "fixtures/long.kvs", volume: 1 }, "", { size });
    await consoleShown(player.page);
    const order = [];
    for (const _ of TAB_ORDER) {
      await player.page.keyboard.press("Tab");
      order.push(await focusedName(player.page));
      const outline = await player.page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element.tagName === "INPUT" && element.type === "file" ? element.parentElement : element);
        return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
      });
      expectTrue(outline, `no visible focus on ${order.at(-1)}`);
    }
    expectEqual(order.join(" | "), TAB_ORDER.join(" | "), "Tab order");
    // Play by keyboard: focus goes on to Stop, not to the page.
    await player.page.focus('[data-action="play"]');
    await player.page.keyboard.press("Enter");
    await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.live.played > 0`, { timeout: WAIT_MS });
    expectEqual(await focusedName(player.page), "Stop", "focus after Play");
    await player.page.keyboard.press("Enter");
    await stopped(player.page);
    expectEqual(await focusedName(player.page), "Play", "focus after Stop");
    // Space on the console plays and pauses; ESC keeps the focus in the player.
    await player.page.focus(".korvus-screen");
    await player.page.keyboard.press("Space");
    await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.live.played > 0`, { timeout: WAIT_MS });
    await player.page.keyboard.press("Space");
    expectEqual(await player.page.$eval('[data-action="pause"]', (b) => b.getAttribute("aria-pressed")), "true", "Pause pressed");
    await player.page.focus('[data-action="stop"]');
    await player.page.keyboard.press("Escape");
    await stopped(player.page);
    expectEqual(await focusedName(player.page), "Play", "focus after ESC");
    await closePlayer(player);
  });
}

await check("the accessibility tree: every control named, the console's text readable", async () => {
  const player = await openPlayer({ file: "fixtures/pas.kvs" });
  await consoleShown(player.page);
  const tree = await player.page.accessibility.snapshot({ interestingOnly: false });
  const nodes = [];
  const walk = (node) => {
    nodes.push(node);
    (node.children || []).forEach(walk);
  };
  walk(tree);
  const controls = nodes.filter((node) => ["button", "slider", "combobox"].includes(node.role));
  const unnamed = controls.filter((node) => !node.name || node.name.trim() === "");
  expectEqual(unnamed.map((node) => node.role).join(", "), "", "controls without a name");
  for (const name of ["Play", "Pause", "Stop", "Mute", "Position", "Volume", "Save as WAV"]) {
    expectTrue(controls.some((node) => node.name === name), `no control named ${name}`);
  }
  const console = nodes.find((node) => node.name === "Player console");
  expectTrue(console && console.role === "region", "no console region");
  const text = nodes.filter((node) => node.role === "StaticText" || node.role === "text").map((node) => node.name).join("\n");
  expectTrue(text.includes("Pro AudioSpectrum"), "the console's text is not in the tree");
  const status = nodes.find((node) => node.role === "status");
  expectTrue(status !== undefined, "no status for the notes");
  await closePlayer(player);
});

// ---- sizes: the console fits 80 columns or scrolls; touch targets
for (const [size, fontPx] of [["desktop", 16], ["phone", 8]]) {
  await check(`${size} size: the console shows 80 columns at ${fontPx} px or scrolls to them; controls fit`, async () => {
    const player = await openPlayer({ file: "fixtures/sb.kvs" }, "", { size });
    await consoleShown(player.page);
    const layout = await player.page.evaluate(() => {
      const k = document.querySelector("[data-korvus]").korvus;
      const screen = k.screen;
      const before = screen.scrollLeft;
      screen.scrollLeft = 10000;
      const reach = screen.scrollLeft + screen.clientWidth;
      screen.scrollLeft = before;
      const controls = [...k.holder.querySelectorAll("button, select, input[type=range], .korvus-open")].filter((e) => e.offsetParent !== null);
      const small = controls.filter((e) => {
        const box = e.getBoundingClientRect();
        return box.width < 44 || box.height < 44;
      });
      return {
        font: parseFloat(getComputedStyle(screen).fontSize),
        reach,
        scrollWidth: screen.scrollWidth,
        clientWidth: screen.clientWidth,
        pageWidth: document.documentElement.scrollWidth,
        viewport: innerWidth,
        small: small.map((e) => e.getAttribute("data-action") || e.getAttribute("data-control") || e.className),
      };
    });
    expectEqual(layout.font, fontPx, "the console's font size");
    expectEqual(layout.reach, layout.scrollWidth, "the console's last column can be scrolled to");
    if (size === "desktop") expectEqual(layout.scrollWidth, layout.clientWidth, "the console fits");
    expectTrue(layout.pageWidth <= layout.viewport, `the page is ${layout.pageWidth} px wide in ${layout.viewport}`);
    if (size === "phone") expectEqual(layout.small.join(", "), "", "touch targets under 44 px");
    await closePlayer(player);
  });
}

// ---- the first screen, and files that are no soundfiles
for (const size of Object.keys(SIZES)) {
  await check(`${size} size: the first screen says what the page is and what to do`, async () => {
    const player = await openPlayer({}, "", { size });
    const shown = await player.page.evaluate(() => {
      const k = document.querySelector("[data-korvus]").korvus;
      const text = k.screen.textContent.split("\n").map((line) => line.trimEnd()).join("\n");
      return { text, height: k.screen.getBoundingClientRect().height };
    });
    expectTrue(shown.text.startsWith("C:\\KORVUS>korvus\nkorvus plays Orvanex soundfiles (.kvs)"), shown.text);
    expectTrue(shown.text.includes("play the demo"), shown.text);
    expectTrue(shown.height < 200, `the first screen is ${shown.height} px high`);
    expectEqual(await consoleText(player.page), "", "the player's console");
    await closePlayer(player);
  });
}

await check("a file of another format gets korvus's warning and is not played by itself", async () => {
  const player = await openPlayer({});
  const input = await player.page.$('input[type="file"]');
  for (const name of Object.keys(OTHER_STARTS)) {
    const warning = nativeRun([name, "V9"]).stderr.split("\n").find((line) => line.startsWith(`korvus: warning: ${name}: `));
    expectTrue(warning !== undefined, `native korvus does not warn of ${name}`);
    await input.uploadFile(join(fixtureDir, name));
    await player.page.waitForFunction((n) => document.querySelector(".korvus-note").textContent.startsWith(`${n}: `) && document.querySelector(".korvus-note").textContent.endsWith("anyway."), { timeout: WAIT_MS }, name);
    const note = await player.page.$eval(".korvus-note", (e) => e.textContent);
    expectEqual(note, `${warning.slice("korvus: warning: ".length)}. Press Play to play it anyway.`, "the warning");
  }
  await input.uploadFile(join(fixtureDir, "sb.kvs"));
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent === "sb.kvs: press Play to listen.", { timeout: WAIT_MS });
  await closePlayer(player);
});

// ---- host volume, mute, the player's V, seek
await check("host volume, mute and the player's V: a GainNode, and V disabled for the Sound Blaster", async () => {
  const player = await openPlayer({ file: "fixtures/long.kvs" });
  await startPlaying(player.page);
  const gainOf = () => player.page.evaluate(`${korvusOf}.output.gain.gain.value`);
  const near = (value, db) => Math.abs(value - 10 ** (db / 20)) < 1e-6;
  expectEqual(await gainOf(), 1, "0 dB");
  await player.page.$eval('[data-control="gain"]', (e) => {
    e.value = "-6";
    e.dispatchEvent(new Event("input"));
  });
  expectTrue(near(await gainOf(), -6), "-6 dB");
  expectEqual(await player.page.$eval('[data-control="gain"]', (e) => e.getAttribute("aria-valuetext")), "-6 dB", "the volume said");
  await player.page.click('[data-action="mute"]');
  expectEqual(await gainOf(), 0, "muted");
  expectEqual(await player.page.$eval('[data-action="mute"]', (e) => e.getAttribute("aria-pressed")), "true", "Mute pressed");
  await player.page.click('[data-action="mute"]');
  expectTrue(near(await gainOf(), -6), "unmuted");
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  expectEqual(await player.page.$eval('[data-control="volume"]', (e) => e.disabled), false, "V for the speaker");
  await player.page.select('[data-control="device"]', "sb");
  expectEqual(await player.page.$eval('[data-control="volume"]', (e) => e.disabled), true, "V for the Sound Blaster");
  await closePlayer(player);
});

await check("seek: the arrows and the seek bar move the sound, the time follows", async () => {
  const player = await openPlayer({ file: "fixtures/long.kvs", device: "sb" });
  await startPlaying(player.page);
  const position = () => player.page.evaluate(`${korvusOf}.positionSeconds()`);
  await player.page.evaluate(() => document.activeElement.blur());
  await player.page.keyboard.press("ArrowRight");
  await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.live.sought.seconds > 0 && ${korvusOf}.live.played > ${korvusOf}.live.sought.at`, { timeout: WAIT_MS });
  const after = await position();
  expectTrue(after >= 5 && after < 7, `after the right arrow: ${after}`);
  await player.page.$eval('[data-control="position"]', (e) => {
    e.value = "20";
    e.dispatchEvent(new Event("input"));
    e.dispatchEvent(new Event("change"));
  });
  await player.page.waitForFunction(`${korvusOf}.live && ${korvusOf}.positionSeconds() >= 20`, { timeout: WAIT_MS });
  expectTrue((await player.page.$eval(".korvus-time", (e) => e.textContent)).startsWith("0:2"), "the time shown");
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  expectEqual(await lastStatus(player.page), 0, "status");
  await closePlayer(player);
});

// ---- korvus's keys on the page, and its exact seek
// The amounts of korvus's own keys, from its sources.
const sourceNumber = (path, name) => Number(readFileSync(join(ROOT, path), "utf8").match(new RegExp(`${name} = (-?[0-9.]+)`))[1]);
const SHORT_SEEK = sourceNumber("host/player_controls.h", "SHORT_SEEK_SECONDS");
const LONG_SEEK = sourceNumber("host/player_controls.h", "LONG_SEEK_SECONDS");
const GAIN_STEP = sourceNumber("playback/transport.h", "GAIN_STEP_DB");
const MAX_GAIN = sourceNumber("playback/transport.h", "MAX_GAIN_DB");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const liveOf = (page, expression) => page.evaluate(`(() => { const live = ${korvusOf}.live; return ${expression}; })()`);
const waitLive = (page, condition) =>
  page.waitForFunction(`(() => { const k = ${korvusOf}; const live = k.live; return Boolean(live && (${condition})); })()`, { timeout: WAIT_MS });
// Plays on from `seconds` through the seek bar, once the output plays there.
async function seekBar(page, seconds) {
  await page.$eval('[data-control="position"]', (e, to) => {
    e.value = String(to);
    e.dispatchEvent(new Event("input"));
    e.dispatchEvent(new Event("change"));
  }, seconds);
  await waitLive(page, `live.sought.seconds === ${seconds} && live.played > live.sought.at + live.rateHz / 10`);
}
// Paused, the time heard stands still: where it is.
async function pausedAt(page) {
  await page.evaluate(`${korvusOf}.togglePause()`);
  await sleep(300);
  return page.evaluate(`${korvusOf}.positionSeconds()`);
}
const gainState = (page) =>
  page.evaluate(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return { db: Number(k.gain.value), value: k.output.gain.gain.value, muted: k.buttons.mute.getAttribute("aria-pressed") };
  });
const nearDb = (value, db) => Math.abs(value - 10 ** (db / 20)) < 1e-6;
const seekCase = (key, from, by) => ({
  key,
  does: `seeks ${by > 0 ? "forward" : "back"} ${Math.abs(by)} s from what is heard`,
  before: async (page) => {
    if (from > 0) await seekBar(page, from);
    return { at: await pausedAt(page), sought: await liveOf(page, "live.sought.seconds") };
  },
  after: async (page, { at, sought }) => {
    await waitLive(page, `live.sought.seconds !== ${sought}`);
    const to = await liveOf(page, "live.sought.seconds");
    expectTrue(Math.abs(to - Math.max(0, at + by)) < 0.05, `from ${at} to ${to}`);
    // The output plays on from there.
    await page.evaluate(`${korvusOf}.togglePause()`);
    await waitLive(page, "live.played > live.sought.at + live.rateHz / 10");
  },
});
const nextCase = (key) => ({
  key,
  does: "goes to the next file of the list",
  query: { list: "fixtures/keys.json" },
  before: (page) => liveOf(page, "live.id"),
  after: async (page, id) => {
    await waitLive(page, `k.listIndex === 1 && live.id !== ${id} && live.played > 0`);
    expectEqual(await page.$eval('[aria-current="true"]', (e) => e.textContent), "sb.kvs", "the current file");
  },
});
const stopCase = (key) => ({
  key,
  does: "stops as ESC does",
  after: async (page) => {
    await stopped(page);
    expectEqual(await lastStatus(page), 0, "the player's status");
  },
});
const gainCase = (key, presses, db) => ({
  key,
  does: `sets the volume to ${db} dB${presses > 1 ? `, pressed ${presses} times` : ""}`,
  presses,
  after: async (page) => {
    const gain = await gainState(page);
    expectEqual(gain.db, db, "the volume");
    expectTrue(nearDb(gain.value, db), `the GainNode's gain ${gain.value}`);
  },
});
const keyCases = [
  {
    key: "Space",
    does: "pauses, and plays on",
    after: async (page) => {
      expectEqual(await page.$eval('[data-action="pause"]', (b) => b.getAttribute("aria-pressed")), "true", "Pause pressed");
      const at = await liveOf(page, "live.played");
      await sleep(300);
      expectTrue((await liveOf(page, "live.played")) - at < 2400, "it played on while paused");
      await page.keyboard.press("Space");
      await waitLive(page, `live.played > ${at} + live.rateHz / 10`);
    },
  },
  seekCase("ArrowRight", 0, SHORT_SEEK),
  seekCase("ArrowLeft", 20, -SHORT_SEEK),
  seekCase("ArrowUp", 0, LONG_SEEK),
  seekCase("ArrowDown", 70, -LONG_SEEK),
  nextCase("n"),
  nextCase("Enter"),
  {
    key: "n",
    does: "after the last file, ends the playing",
    after: async (page) => {
      await stopped(page);
      expectEqual(await lastStatus(page), 0, "the player's status");
    },
  },
  {
    key: "p",
    does: "in a file's first seconds, goes to the file before",
    query: { list: "fixtures/keys.json" },
    before: async (page) => {
      const first = await liveOf(page, "live.id");
      await page.click(".korvus-list li:nth-child(2) button");
      await waitLive(page, `k.listIndex === 1 && live.id !== ${first} && live.played > 0`);
      return liveOf(page, "live.id");
    },
    after: async (page, id) => {
      await waitLive(page, `k.listIndex === 0 && live.id !== ${id} && live.played > 0`);
    },
  },
  {
    key: "p",
    does: "later on, goes to the file's start",
    before: (page) => seekBar(page, 20),
    after: async (page) => {
      await waitLive(page, "live.sought.seconds === 0 && live.played > live.sought.at");
      expectEqual(await page.evaluate(`${korvusOf}.listIndex`), -1, "no list");
    },
  },
  gainCase("9", 1, -GAIN_STEP),
  gainCase("0", 1, GAIN_STEP),
  gainCase("0", MAX_GAIN / GAIN_STEP + 2, MAX_GAIN),
  {
    key: "m",
    does: "mutes, and unmutes",
    after: async (page) => {
      const muted = await gainState(page);
      expectEqual(muted.value, 0, "muted");
      expectEqual(muted.muted, "true", "Mute pressed");
      await page.keyboard.press("m");
      expectEqual((await gainState(page)).value, 1, "unmuted");
    },
  },
  stopCase("q"),
  stopCase("Escape"),
  {
    key: "?",
    does: "shows the keys",
    after: async (page) => {
      const note = await page.$eval(".korvus-note", (e) => e.textContent);
      for (const words of ["Space pause", `Left/Right ${SHORT_SEEK} s`, `Down/Up ${LONG_SEEK} s`, "n or Enter next", "p previous", "9/0 volume", "m mute", "q or ESC stop"]) {
        expectTrue(note.includes(words), `"${words}" in: ${note}`);
      }
    },
  },
];
for (const c of keyCases) {
  await check(`the ${c.key} key ${c.does}, as korvus's terminal`, async () => {
    const player = await openPlayer(c.query || { file: "fixtures/long.kvs", device: "sb" });
    if (c.query && c.query.list) await player.page.waitForFunction(`${korvusOf}.file !== null`, { timeout: WAIT_MS });
    await startPlaying(player.page);
    const state = c.before ? await c.before(player.page) : null;
    await player.page.evaluate(() => document.activeElement.blur());
    for (let i = 0; i < (c.presses || 1); i++) await player.page.keyboard.press(c.key);
    await c.after(player.page, state);
    await player.page.keyboard.press("Escape");
    await stopped(player.page);
    await closePlayer(player);
  });
}

await check("a seek on the page, forward and back, plays on with the samples of korvus --output from its place", async () => {
  // Through the buffered output, whose blocks the page sees.
  const player = await openPlayer({ file: "fixtures/demo.kvs" }, "", { site: plainBase });
  await consoleShown(player.page);
  // The first click makes the context.
  await player.page.click('[data-action="play"]');
  await waitLive(player.page, "live.played > 0");
  await player.page.keyboard.press("Escape");
  await stopped(player.page);
  const targets = [9, 2];
  const played = await bufferedSamples(player.page, 0, targets);
  const out = join(renderDir, "demo-seek.wav");
  runNative(KORVUS, fixtureDir, [`--output=${out}`, `--rate=${played.rate}`, "--normalize=-18", "demo.kvs", "V9"]);
  const reference = wavData(readFileSync(out));
  expectEqual(played.parts.length, targets.length + 1, "the parts between the seeks");
  const starts = [0, ...targets];
  played.parts.forEach((part, i) => {
    const samples = Buffer.from(part.data, "base64");
    expectTrue(samples.length > 0, `nothing played from ${starts[i]} s`);
    // Everything handed on before a seek reached the output, and no more.
    if (i + 1 < played.parts.length) expectEqual(samples.length / 2, played.parts[i + 1].at - part.at, `the samples from ${starts[i]} s`);
    const from = Math.round(starts[i] * played.rate) * 2;
    expectEqual(sha256(samples), sha256(reference.subarray(from, from + samples.length)), `the samples from ${starts[i]} s`);
  });
  await closePlayer(player);
});

// ---- a list of files
const infoJson = (names) => JSON.parse(runNative(join(dirname(KORVUS), "korvus-info"), fixtureDir, ["--json", ...names]).stdout.toString());
for (const list of ["list.json", "list.txt"]) {
  await check(`?list= of ${list}: each file with its type, play time and mask start; next, previous, and on to the next at the end`, async () => {
    const player = await openPlayer({ list: `fixtures/${list}` });
    await player.page.waitForFunction(() => [...document.querySelectorAll(".korvus-list small")].every((e) => e.textContent !== ""), { timeout: WAIT_MS });
    const rows = await player.page.$$eval(".korvus-list li", (items) => items.map((item) => item.textContent));
    const infos = infoJson(["sb.kvs", "masked.kvs", "twobit.kvs"]);
    const expected = infos.map((info) => {
      const parts = [`type ${info.type}, ${info.type_name}`, `0:${String(Math.floor(info.play_seconds)).padStart(2, "0")}`];
      if (info.scramble_start) parts.push(`mask start ${info.scramble_start.found}, confidence ${info.scramble_start.confidence.toFixed(2)}`);
      return `${info.path} ${parts.join(" · ")}`;
    });
    expectEqual(rows.join("\n"), expected.join("\n"), "the list");
    expectTrue(rows[1].includes("mask start 77, confidence 1.00"), rows[1]);
    await consoleShown(player.page);
    expectEqual(await consoleText(player.page), nativeText(["sb.kvs", "V9"]), "the first file's text");
    await player.page.click('[data-action="next"]');
    await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent.startsWith("masked.kvs"), { timeout: WAIT_MS });
    await player.page.click('[data-action="previous"]');
    await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent.startsWith("sb.kvs"), { timeout: WAIT_MS });
    // Played to its end, the next file plays.
    await consoleShown(player.page);
    await player.page.click('[data-action="play"]');
    await player.page.waitForFunction(`${korvusOf}.listIndex === 1 && ${korvusOf}.live && ${korvusOf}.live.played > 0`, { timeout: WAIT_MS });
    expectEqual(await player.page.$eval('[aria-current="true"]', (e) => e.textContent), "masked.kvs", "the current file");
    await player.page.keyboard.press("Escape");
    await stopped(player.page);
    await closePlayer(player);
  });
}

await check("several files picked at once become the list", async () => {
  const player = await openPlayer({});
  const input = await player.page.$('input[type="file"]');
  await input.uploadFile(join(fixtureDir, "twobit.kvs"), join(fixtureDir, "song.wav"), join(fixtureDir, "pas.kvs"));
  await player.page.waitForFunction(() => [...document.querySelectorAll(".korvus-list small")].every((e) => e.textContent !== ""), { timeout: WAIT_MS });
  const rows = await player.page.$$eval(".korvus-list li", (items) => items.map((item) => item.textContent));
  expectEqual(rows.length, 3, "files listed");
  expectEqual(rows[1], "song.wav not a soundfile: it starts as a RIFF/WAVE file does", "the WAV file");
  expectTrue(rows[2].startsWith("pas.kvs type 3"), rows[2]);
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["twobit.kvs", "V9"]), "the first file's text");
  await closePlayer(player);
});

await check("a dropped folder becomes the list of its .kvs files, subfolders too, in name order", async () => {
  const player = await openPlayer({});
  const rows = await player.page.evaluate(async (bytes) => {
    const k = document.querySelector("[data-korvus]").korvus;
    // A folder as the browser hands it over: entries read in batches.
    const file = (name) => ({ isFile: true, isDirectory: false, name, file: (done) => done(new File([new Uint8Array(bytes)], name)) });
    const folder = (name, children) => ({
      isFile: false,
      isDirectory: true,
      name,
      createReader: () => {
        const batches = [children.slice(0, 2), children.slice(2), []];
        return { readEntries: (done) => done(batches.shift()) };
      },
    });
    const root = folder("music", [file("b10.kvs"), file("notes.txt"), folder("disk 2", [file("c.KVS")]), file("b9.kvs")]);
    await k.takeDrop({ items: [{ kind: "file", webkitGetAsEntry: () => root }], files: [] });
    while ([...document.querySelectorAll(".korvus-list small")].some((e) => e.textContent === "")) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return [...document.querySelectorAll(".korvus-list button")].map((e) => e.textContent);
  }, [...files["sb.kvs"]]);
  expectEqual(rows.join(", "), "b9.kvs, b10.kvs, c.KVS", "the list");
  await closePlayer(player);
});

// ---- the overview and the scope
await check("the overview: peaks of the whole file from an 8 kHz render, the play position on it", async () => {
  const player = await openPlayer({ file: "fixtures/masked.kvs" });
  await player.page.waitForFunction(`${korvusOf}.overview !== null`, { timeout: WAIT_MS });
  const overview = await player.page.evaluate(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return { peaks: [...k.overview.peaks], bucket: k.overview.bucket };
  });
  const out = join(renderDir, "masked-8k.wav");
  runNative(KORVUS, fixtureDir, [`--output=${out}`, "--rate=8000", "masked.kvs", "V9"]);
  const data = wavData(readFileSync(out));
  const samples = new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
  const expected = [];
  for (let i = 0; i < samples.length; i += overview.bucket) {
    let peak = 0;
    for (let j = i; j < Math.min(samples.length, i + overview.bucket); j++) peak = Math.max(peak, Math.abs(samples[j]) / 32768);
    expected.push(Math.fround(peak));
  }
  expectEqual(overview.peaks.length, expected.length, "peaks");
  expectEqual(JSON.stringify(overview.peaks), JSON.stringify(expected), "the peaks of the native render");
  await closePlayer(player);
});

await check("the page's code is under 500 KB with gzip", async () => {
  const bundle = Buffer.concat(["index.html", "korvus.js", "korvus.wasm"].map((name) => readFileSync(join(dist, name))));
  const gzipped = gzipSync(bundle, { level: 9 }).length;
  console.log(`     index.html, korvus.js and korvus.wasm: ${bundle.length} B, ${gzipped} B with gzip -9`);
  expectTrue(gzipped < 500 * 1024, `${gzipped} B`);
});

await check("a file without a dot plays, as korvus-convert plays it", async () => {
  const player = await openPlayer({ file: "fixtures/MUSIC", volume: 4 });
  await consoleShown(player.page);
  expectEqual(await consoleText(player.page), nativeText(["MUSIC.", "V4"]), "console text");
  expectEqual(await lastStatus(player.page), 0, "status");
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent === "MUSIC: press Play to listen.", { timeout: WAIT_MS });
  await closePlayer(player);
});

await check("after a failed run the note says the file cannot be played", async () => {
  const player = await openPlayer({ file: "fixtures/empty.kvs" });
  await consoleShown(player.page);
  await player.page.waitForFunction(() => document.querySelector(".korvus-note").textContent === "empty.kvs cannot be played: the screen above says why.", { timeout: WAIT_MS });
  await closePlayer(player);
});

await check("a file too large for the page is refused with a note that says so", async () => {
  const player = await openPlayer({});
  const note = await player.page.evaluate(async () => {
    const k = document.querySelector("[data-korvus]").korvus;
    await k.loadFile({ name: "huge.kvs", size: 2.1e9, arrayBuffer: () => Promise.reject(new Error("not read")) });
    return document.querySelector(".korvus-note").textContent;
  });
  expectEqual(note, "huge.kvs is 2.1 GB, more than the page can hold (1 GB); play it with korvus, or convert it with korvus-convert.", "note");
  await closePlayer(player);
});

await check("Save as WAV writes RF64 past 4 GiB, as korvus --output does", async () => {
  const { wavHeader } = runInNewContext(`${readFileSync(join(ROOT, "web", "js", "worker.js"), "utf8")}; ({ wavHeader })`, {});
  const fields = (count) => {
    const view = new DataView(wavHeader(count, 192000));
    const tag = (at) => String.fromCharCode(...new Uint8Array(view.buffer, at, 4));
    return { view, tag };
  };
  const small = fields(100);
  expectEqual(small.view.byteLength, 44, "RIFF header bytes");
  expectEqual(small.tag(0) + small.view.getUint32(4, true), "RIFF236", "RIFF size");
  expectEqual(small.view.getUint32(40, true), 200, "data size");
  const largestRiff = (0xffffffff - 36) / 2 - 0.5; // an odd byte count cannot be: the last whole sample
  expectEqual(fields(Math.floor(largestRiff)).tag(0), "RIFF", "the largest RIFF");
  const count = 2.2e9; // 11,458 s at 192 kHz: 4.4 GB
  const big = fields(count);
  expectEqual(big.view.byteLength, 80, "RF64 header bytes");
  expectEqual(big.tag(0) + big.tag(8) + big.tag(12) + big.tag(48) + big.tag(72), "RF64WAVEds64fmt data", "chunks");
  expectEqual(big.view.getUint32(4, true), 0xffffffff, "RIFF size field");
  expectEqual(big.view.getBigUint64(20, true), BigInt(72 + 2 * count), "RF64 size");
  expectEqual(big.view.getBigUint64(28, true), BigInt(2 * count), "data size");
  expectEqual(big.view.getBigUint64(36, true), BigInt(count), "sample count");
  expectEqual(big.view.getUint32(60, true), 192000, "rate");
  expectEqual(big.view.getUint32(76, true), 0xffffffff, "data size field");
});

await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
