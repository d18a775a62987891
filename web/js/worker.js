// The Worker side: runs the player (korvus_run in the .wasm) one run at a
// time, and hands its console text to the page and its samples to the
// AudioWorklet (a live run) or into a WAV file (a render).

const RUN_MODE = { console: 0, live: 1, render: 2 };
// A live run renders this far ahead of what has played, and then waits.
const AHEAD_SECONDS = 0.5;
const ESC = 0x1b;
// Where the Worker puts the file to play; the player sees it in its
// current directory, under its own name.
const FILES_DIR = "/files";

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
    startSamples: 0,
    rateHz: 0,
    stoppedIds: new Set(), // runs the page has stopped, started or not
  };
  let queue = Promise.resolve();

  const hasRoom = (written) =>
    worker.stopping || worker.keys.length > 0 || written - worker.played < worker.aheadLimit;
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
      postMessage({ type: "starting", id: worker.runId, totalSeconds, startSamples: worker.startSamples });
    },
    korvusSamples: (samples) => {
      if (worker.chunks) {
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
    worker.chunks = request.mode === RUN_MODE.render ? [] : null;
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
        ["string", "string", "number", "number", "number"],
        [request.name, request.option, request.mode, worker.rateHz, request.normalizeLufs ?? NaN],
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
    postMessage({ type: "ended", id: request.id, status, wav });
  }

  onmessage = (event) => {
    const message = event.data;
    if (message.type === "run") {
      queue = queue.then(() => run(message)).catch((error) => {
        postMessage({ type: "failed", id: message.id, reason: String(error) });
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
