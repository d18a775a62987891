// The web player's figures in headless Chromium: render speed of 10 minutes
// of speaker and of Sound Blaster sound (median and fastest of 7 renders
// each, in the page's Worker, WAV included), the time from Play to the first
// sound of a 60-minute file and from Stop to silence (median of 7, each on
// a fresh page, so that each play makes the audio context), the cost of a
// 10-minute file's overview, and the size of korvus.js and korvus.wasm
// compressed.
//   node bench/web/measure.mjs [BUILD_DIR]    (default: build; its
//   korvus-make-bench-file makes the files, as bench/measure.sh does)
// Run tools/build-web.sh and tests/web's `npm ci` first.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { ROOT, launchChromium, makeSite, scratchDir, serve } from "../../tests/web/browser.mjs";

const RUNS = 7;
const build = process.argv[2] || join(ROOT, "build");
const work = scratchDir("korvus-web-measure-");
const makeFile = (seconds, name) => {
  execFileSync(join(build, "korvus-make-bench-file"), [String(seconds), "0", join(work, name)]);
  return readFileSync(join(work, name));
};
const site = makeSite({ "ten.kvs": makeFile(600, "ten.kvs"), "hour.kvs": makeFile(3600, "hour.kvs") });
const { base } = await serve(site);
const browser = await launchChromium();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function player(query) {
  const page = await browser.newPage();
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => {
    const k = document.querySelector("[data-korvus]").korvus;
    return k && k.lastStatus !== null;
  }, { timeout: 60000 });
  return page;
}

for (const device of ["speaker", "sb"]) {
  const page = await player({ file: "fixtures/ten.kvs", device });
  const seconds = [];
  let audioSeconds = 0;
  for (let run = 0; run < RUNS; run++) {
    const result = await page.evaluate(async () => {
      const started = performance.now();
      const wav = await document.querySelector("[data-korvus]").korvus.renderWav(48000);
      return { wall: (performance.now() - started) / 1000, samples: (wav.size - 44) / 2 };
    });
    seconds.push(result.wall);
    audioSeconds = result.samples / 48000;
  }
  const m = median(seconds);
  const fastest = Math.min(...seconds);
  console.log(
    `render 10 min ${device === "sb" ? "Sound Blaster" : "speaker"} at 48 kHz: median ${m.toFixed(3)} s, ` +
      `${Math.round(audioSeconds / m)}x real time; fastest ${fastest.toFixed(3)} s, ${Math.round(audioSeconds / fastest)}x`,
  );
  await page.close();
}

// The overview of a 10-minute file: its render at 8 kHz and the peaks, in
// the page's Worker.
{
  const page = await player({ file: "fixtures/ten.kvs" });
  const seconds = [];
  for (let run = 0; run < RUNS; run++) {
    seconds.push(
      await page.evaluate(async () => {
        const k = document.querySelector("[data-korvus]").korvus;
        const started = performance.now();
        await k.makeOverview();
        return (performance.now() - started) / 1000;
      }),
    );
  }
  const peaks = await page.evaluate(() => document.querySelector("[data-korvus]").korvus.overview.peaks.length);
  console.log(
    `overview of 10 min (speaker, 8 kHz render): median ${median(seconds).toFixed(3)} s, fastest ` +
      `${Math.min(...seconds).toFixed(3)} s; ${peaks} peaks, ${peaks * 4} B`,
  );
  await page.close();
}

// Each play on a fresh page, so that each makes its audio context and loads
// the worklet's processor: the slowest case.
{
  const starts = [];
  const stops = [];
  let latency = null;
  for (let run = 0; run < RUNS; run++) {
    const page = await player({ file: "fixtures/hour.kvs" });
    await page.click('[data-action="play"]');
    const result = await page.evaluate(async () => {
      const k = document.querySelector("[data-korvus]").korvus;
      const wait = async (condition) => {
        while (!condition()) await new Promise((resolve) => setTimeout(resolve, 1));
      };
      await wait(() => k.startLatencyMs !== null);
      const live = k.live;
      await wait(() => live.played > live.rateHz / 2);
      const stopAt = performance.now();
      let silentAt = null;
      live.node.port.addEventListener("message", (event) => {
        if (event.data.done && silentAt === null) silentAt = performance.now();
      });
      k.stop();
      await wait(() => silentAt !== null && k.live === null);
      const context = k.context;
      return {
        start: k.startLatencyMs,
        stop: silentAt - stopAt,
        output: 1000 * ((context.baseLatency || 0) + (context.outputLatency || 0)),
      };
    });
    starts.push(result.start);
    stops.push(result.stop);
    latency = result.output;
    await page.close();
  }
  console.log(`60-minute file, Play to first sound: median ${median(starts).toFixed(1)} ms (slowest ${Math.max(...starts).toFixed(1)} ms)`);
  console.log(`Stop to silence at the worklet: median ${median(stops).toFixed(1)} ms (slowest ${Math.max(...stops).toFixed(1)} ms); the context's output latency adds ${latency.toFixed(1)} ms`);
}

const bundle = Buffer.concat(["korvus.js", "korvus.wasm"].map((name) => readFileSync(join(ROOT, "web", "dist", name))));
const sizes = ["korvus.js", "korvus.wasm"].map((name) => `${name} ${readFileSync(join(ROOT, "web", "dist", name)).length} B`);
console.log(
  `size: ${sizes.join(", ")}; together ${bundle.length} B, gzip -9 ${gzipSync(bundle, { level: 9 }).length} B, ` +
    `brotli ${brotliCompressSync(bundle).length} B`,
);
await browser.close();
process.exit(0);
