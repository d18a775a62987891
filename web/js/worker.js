// The Worker side: runs the player (korvus_run in the .wasm) one run at a
// time, and hands its console text to the page and its samples to the
// page's output (a live run), into a WAV file (a render) or into the peaks
// of an overview; passes a live run the page's requests (seek, next,
// previous) between its batches; and describes files as korvus-info does.

const RUN_MODE = { console: 0, live: 1, render: 2 };
// What the page's controls ask of a live run, as korvus_web.cpp's
// PageRequest numbers them; the playback itself seeks and ends the file.
const PAGE_REQUEST = { seekTo: 0, seekBy: 1, next: 2, previous: 3 };
// How a run ended, as playback::RunEnd numbers it.
const RUN_ENDS = ["played", "stopped", "next", "previous"];
// A live run renders this far ahead of what has played, and then waits.
const AHEAD_SECONDS = 0.5;
const ESC = 0x1b;
// Where the Worker puts the file to play; the player sees it in its
// current directory, under its own name.
const FILES_DIR = "/files";
// An overview's peak covers this many samples of its render.
const OVERVIEW_BUCKET = 200;

function startWorker() {
  const worker = {
    runId: 0,
    keys: [],
    requests: [], // the controls' requests: { id, action, value }
    played: 0, // of the live run's samples: played, or dropped at a seek
    aheadLimit: 0,
    stopping: false,
    wake: null,
    feed: null, // the port to the AudioWorklet, for a live run
    chunks: null, // a render's samples
    peaks: null, // an overview's: the largest magnitude of each bucket
    end: null, // how the run ended
    rateHz: 0,
    stoppedIds: new Set(), // runs the page has stopped, started or not
  };
  let queue = Promise.resolve();

  const requested = () => worker.requests.some((request) => request.id === worker.runId);
  const hasRoom = (written) =>
    worker.stopping || worker.keys.length > 0 || requested() || written - worker.played < worker.aheadLimit;
  const wakeIfRoom = () => {
    if (worker.wake && hasRoom(worker.written)) {
      const wake = worker.wake;
      worker.wake = null;
      wake();
    }
  };

  const modulePromise = createKorvus({
    korvusPrint: (bytes) => postMessage({ type: "console", id: worker.runId, bytes }, [bytes.buffer]),
    korvusPlaybackStarting: (totalSeconds, startSeconds) => {
      worker.startSeconds = startSeconds;
      postMessage({ type: "starting", id: worker.runId, totalSeconds, startSeconds });
    },
    korvusSamples: (samples) => {
      if (worker.peaks) {
        addPeaks(worker.peaks, samples);
      } else if (worker.chunks) {
        worker.chunks.push(samples.slice());
      } else if (worker.feed) {
        const block = new Float32Array(samples.length);
        for (let i = 0; i < samples.length; i++) block[i] = samples[i] / 32768;
        worker.feed.postMessage({ samples: block }, [block.buffer]);
      }
    },
    korvusPollKey: () => (worker.keys.length > 0 ? worker.keys.shift() : -1),
    korvusPollRequest: () => {
      const at = worker.requests.findIndex((request) => request.id === worker.runId);
      return at < 0 ? null : worker.requests.splice(at, 1)[0];
    },
    korvusHeard: () => worker.played,
    // The output drops what it holds from before the seek, in the order of
    // the samples it was sent, and counts them as played.
    korvusSought: (at, seconds) => {
      worker.played = Math.max(worker.played, at);
      if (worker.feed) worker.feed.postMessage({ flush: true, at });
      postMessage({ type: "sought", id: worker.runId, at, seconds });
    },
    korvusRunEnded: (end) => {
      worker.end = RUN_ENDS[end] ?? null;
    },
    korvusHasRoom: hasRoom,
    korvusWaitForRoom: (written, wake) => {
      worker.written = written;
      worker.wake = wake;
      wakeIfRoom();
    },
  });

  async function run(request) {
    const korvus = await modulePromise;
    worker.runId = request.id;
    worker.keys = [];
    // Those of runs that have ended go; those of this one stay.
    worker.requests = worker.requests.filter((asked) => asked.id >= request.id);
    worker.played = 0;
    worker.end = null;
    worker.stopping = false;
    worker.rateHz = request.rateHz || 0;
    worker.aheadLimit = AHEAD_SECONDS * worker.rateHz;
    worker.feed = request.feed || null;
    worker.chunks = request.mode === RUN_MODE.render && !request.overview ? [] : null;
    worker.peaks = request.overview ? { values: [], at: 0 } : null;
    worker.startSeconds = 0;
    if (worker.stoppedIds.delete(request.id)) {
      worker.stopping = true;
      worker.keys.push(ESC);
    }
    if (worker.feed) {
      worker.feed.onmessage = (event) => {
        // A report sent before the output took a seek's drop counts less.
        worker.played = Math.max(worker.played, event.data.played);
        wakeIfRoom();
      };
    }
    let status = null;
    try {
      putFile(korvus.FS, request.name, request.bytes);
      status = await korvus.ccall(
        "korvus_run",
        "number",
        ["string", "string", "number", "number", "number", "number"],
        [request.name, request.option, request.mode, worker.rateHz, request.normalizeLufs ?? NaN, request.startSeconds || 0],
        { async: true },
      );
    } finally {
      // The worklet learns of the end however the run ended.
      if (request.feed) {
        request.feed.postMessage({ end: true });
        request.feed.onmessage = null;
      }
      worker.feed = null;
    }
    let wav = null;
    if (worker.chunks && status === 0) wav = wavFile(worker.chunks, worker.rateHz);
    worker.chunks = null;
    const peaks = worker.peaks && status === 0 ? Float32Array.from(worker.peaks.values) : null;
    worker.peaks = null;
    postMessage({ type: "ended", id: request.id, status, end: worker.end, wav, peaks, bucket: OVERVIEW_BUCKET, startSeconds: worker.startSeconds });
  }

  onmessage = (event) => {
    const message = event.data;
    if (message.type === "run") {
      queue = queue.then(() => run(message)).catch((error) => {
        postMessage({ type: "failed", id: message.id, reason: String(error) });
      });
    } else if (message.type === "describe") {
      queue = queue.then(async () => {
        const korvus = await modulePromise;
        postMessage({ type: "described", id: message.id, info: describe(korvus, message) });
      });
    } else if (message.type === "foreign") {
      queue = queue.then(async () => {
        const korvus = await modulePromise;
        postMessage({ type: "described", id: message.id, warning: foreignWarning(korvus, message) });
      });
    } else if (message.type === "request") {
      // For the live run, or the one about to start.
      if (message.id < worker.runId) return;
      worker.requests.push({ id: message.id, action: message.action, value: message.value });
      wakeIfRoom();
    } else if (message.type === "stop") {
      if (message.id !== worker.runId) {
        worker.stoppedIds.add(message.id);
        return;
      }
      worker.stopping = true;
      worker.keys.push(ESC);
      wakeIfRoom();
    }
  };
}

// Calls one of the .wasm's functions of a file's name and first bytes:
// call(name, start, length) with both in the module's memory; returns the
// text that it returns.
function withNameAndBytes(korvus, name, bytes, call) {
  const start = korvus._malloc(Math.max(1, bytes.byteLength));
  const encoded = new TextEncoder().encode(name);
  const path = korvus._malloc(encoded.length + 1);
  try {
    korvus.HEAPU8.set(new Uint8Array(bytes), start);
    korvus.HEAPU8.set(encoded, path);
    korvus.HEAPU8[path + encoded.length] = 0;
    return korvus.UTF8ToString(call(path, start, bytes.byteLength));
  } finally {
    korvus._free(start);
    korvus._free(path);
  }
}

// korvus-info's JSON object for a file of `size` bytes that begins with
// `bytes`.
function describe(korvus, { name, size, bytes }) {
  return JSON.parse(withNameAndBytes(korvus, name, bytes, (path, start, length) => korvus._korvus_describe(path, size, start, length)));
}

// What korvus warns of a file that is plainly no soundfile, or "".
function foreignWarning(korvus, { name, bytes }) {
  return withNameAndBytes(korvus, name, bytes, (path, start, length) => korvus._korvus_foreign_warning(path, start, length));
}

// Adds the samples to an overview: one peak magnitude, 0 to 1, for every
// OVERVIEW_BUCKET samples.
function addPeaks(peaks, samples) {
  for (let i = 0; i < samples.length; i++) {
    if (peaks.at === 0) peaks.values.push(0);
    const magnitude = Math.abs(samples[i]) / 32768;
    const last = peaks.values.length - 1;
    if (magnitude > peaks.values[last]) peaks.values[last] = magnitude;
    if (++peaks.at === OVERVIEW_BUCKET) peaks.at = 0;
  }
}

// Leaves exactly one file in the player's directory: this one.
function putFile(FS, name, bytes) {
  if (!FS.analyzePath(FILES_DIR).exists) FS.mkdir(FILES_DIR);
  FS.chdir(FILES_DIR);
  for (const entry of FS.readdir(FILES_DIR)) {
    if (entry !== "." && entry !== "..") FS.unlink(`${FILES_DIR}/${entry}`);
  }
  FS.writeFile(`${FILES_DIR}/${name}`, new Uint8Array(bytes));
}

// A 16-bit mono PCM WAV file of the samples, as a Blob, so that a long
// render is not copied into one buffer. Past what a RIFF header's 32-bit
// sizes hold (4 GiB) it is an RF64 file, as korvus --output writes one: the
// sizes in a ds64 chunk, the 32-bit ones all ones.
function wavFile(chunks, rateHz) {
  const sampleCount = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  return new Blob([wavHeader(sampleCount, rateHz), ...chunks], { type: "audio/wav" });
}

const RIFF_MAX_BYTES = 0xffffffff;

function wavHeader(sampleCount, rateHz) {
  const dataBytes = sampleCount * 2;
  const FORMAT_BYTES = 16;
  const DS64_BYTES = 28;
  const rf64 = 36 + dataBytes > RIFF_MAX_BYTES;
  const headerBytes = rf64 ? 80 : 44;
  const header = new DataView(new ArrayBuffer(headerBytes));
  let at = 0;
  const text = (s) => [...s].forEach((c) => header.setUint8(at++, c.charCodeAt(0)));
  const u16 = (value) => { header.setUint16(at, value, true); at += 2; };
  const u32 = (value) => { header.setUint32(at, value, true); at += 4; };
  const u64 = (value) => { header.setBigUint64(at, BigInt(value), true); at += 8; };
  text(rf64 ? "RF64" : "RIFF");
  u32(rf64 ? RIFF_MAX_BYTES : headerBytes - 8 + dataBytes);
  text("WAVE");
  if (rf64) {
    text("ds64");
    u32(DS64_BYTES);
    u64(headerBytes - 8 + dataBytes);
    u64(dataBytes);
    u64(sampleCount);
    u32(0); // no table of other chunks' sizes
  }
  text("fmt ");
  u32(FORMAT_BYTES);
  u16(1); // PCM
  u16(1); // mono
  u32(rateHz);
  u32(rateHz * 2); // bytes per second
  u16(2); // bytes per frame
  u16(16); // bits per sample
  text("data");
  u32(rf64 ? RIFF_MAX_BYTES : dataBytes);
  // Int16Array holds little-endian samples on every browser's platform.
  return header.buffer;
}
