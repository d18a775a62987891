// The Worker side: runs the player (korvus_run in the .wasm) one run at a
// time, and hands its console text to the page and its samples to the
// page's output (a live run), into a WAV file (a render) or into the peaks
// of an overview; and describes files as korvus-info does.

const RUN_MODE = { console: 0, live: 1, render: 2 };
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
    played: 0,
    aheadLimit: 0,
    stopping: false,
    wake: null,
    feed: null, // the port to the AudioWorklet, for a live run
    chunks: null, // a render's samples
    peaks: null, // an overview's: the largest magnitude of each bucket
    skip: 0, // a live run's samples before its chosen start, dropped
    dropped: 0,
    startSamples: 0,
    rateHz: 0,
    stoppedIds: new Set(), // runs the page has stopped, started or not
  };
  let queue = Promise.resolve();

  const hasRoom = (written) =>
    worker.stopping || worker.keys.length > 0 || written - worker.skip - worker.played < worker.aheadLimit;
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
      worker.startSamples = Math.round(startSeconds * worker.rateHz);
      worker.startSeconds = startSeconds;
      postMessage({ type: "starting", id: worker.runId, totalSeconds, startSeconds, startSamples: worker.startSamples });
    },
    korvusSamples: (all) => {
      let samples = all;
      if (worker.dropped < worker.skip) {
        const n = Math.min(samples.length, worker.skip - worker.dropped);
        worker.dropped += n;
        samples = samples.subarray(n);
        if (samples.length === 0) return;
      }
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
    worker.played = 0;
    worker.stopping = false;
    worker.rateHz = request.rateHz || 0;
    worker.aheadLimit = AHEAD_SECONDS * worker.rateHz;
    worker.feed = request.feed || null;
    worker.chunks = request.mode === RUN_MODE.render && !request.overview ? [] : null;
    worker.peaks = request.overview ? { values: [], at: 0 } : null;
    worker.skip = request.skipSamples || 0;
    worker.startSeconds = 0;
    worker.dropped = 0;
    if (worker.stoppedIds.delete(request.id)) {
      worker.stopping = true;
      worker.keys.push(ESC);
    }
    if (worker.feed) {
      worker.feed.onmessage = (event) => {
        worker.played = event.data.played;
        wakeIfRoom();
      };
    }
    let status = null;
    try {
      putFile(korvus.FS, request.name, request.bytes);
      status = await korvus.ccall(
        "korvus_run",
        "number",
        ["string", "string", "number", "number"],
        [request.name, request.option, request.mode, worker.rateHz],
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
    postMessage({ type: "ended", id: request.id, status, wav, peaks, bucket: OVERVIEW_BUCKET, startSeconds: worker.startSeconds });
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

// korvus-info's JSON object for a file of `size` bytes that begins with
// `bytes`.
function describe(korvus, { name, size, bytes }) {
  const start = korvus._malloc(Math.max(1, bytes.byteLength));
  const path = korvus._malloc(name.length * 4 + 1);
  try {
    korvus.HEAPU8.set(new Uint8Array(bytes), start);
    const encoded = new TextEncoder().encode(name);
    korvus.HEAPU8.set(encoded, path);
    korvus.HEAPU8[path + encoded.length] = 0;
    return JSON.parse(korvus.UTF8ToString(korvus._korvus_describe(path, size, start, bytes.byteLength)));
  } finally {
    korvus._free(start);
    korvus._free(path);
  }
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
// render is not copied into one buffer.
function wavFile(chunks, rateHz) {
  const HEADER_BYTES = 44;
  const sampleCount = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  const dataBytes = sampleCount * 2;
  const header = new DataView(new ArrayBuffer(HEADER_BYTES));
  const text = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  header.setUint32(4, HEADER_BYTES - 8 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  header.setUint32(16, 16, true); // the format chunk's size
  header.setUint16(20, 1, true); // PCM
  header.setUint16(22, 1, true); // mono
  header.setUint32(24, rateHz, true);
  header.setUint32(28, rateHz * 2, true); // bytes per second
  header.setUint16(32, 2, true); // bytes per frame
  header.setUint16(34, 16, true); // bits per sample
  text(36, "data");
  header.setUint32(40, dataBytes, true);
  // Int16Array holds little-endian samples on every browser's platform.
  return new Blob([header.buffer, ...chunks], { type: "audio/wav" });
}
