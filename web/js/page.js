// The page: the console panel, the controls, and the runs it asks of its
// Workers. A holder element with the data-korvus attribute becomes a player;
// its data-file, data-device and data-volume attributes, or the page's
// ?file=, ?device=, ?volume= and ?rate= parameters, set it up.

const DEFAULT_RATE_HZ = 48000;
// Live playback's loudness, korvus's default for --normalize.
const NORMALIZE_LUFS = -18;
const MIN_RATE_HZ = 8000;
const MAX_RATE_HZ = 192000;
const DEMO_FILE = "demo.kvs";
const WAVE_POINTS = 120; // of the level history drawn

const PLAYER_STYLE = `
.korvus-player { display: inline-block; background: #202020; color: #ddd; padding: 8px;
  font: 14px system-ui, sans-serif; border-radius: 4px; max-width: 100%; box-sizing: border-box; }
.korvus-screen { background: #000; color: #aaa; margin: 0 0 8px; padding: 4px;
  font: 16px/1.15 "Perfect DOS VGA 437", "Consolas", "DejaVu Sans Mono", monospace;
  height: calc(25 * 1.15em); overflow-y: auto; overflow-x: hidden; white-space: pre; }
.korvus-bar { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; margin: 4px 0; }
.korvus-bar button, .korvus-bar select, .korvus-open { font: inherit; padding: 2px 8px; }
.korvus-open { border: 1px solid #888; border-radius: 3px; cursor: pointer; }
.korvus-open input { display: none; }
.korvus-time { font-variant-numeric: tabular-nums; min-width: 7em; }
.korvus-wave { background: #000; }
.korvus-note { min-height: 1.2em; color: #fc6; }
.korvus-player.korvus-drop { outline: 2px dashed #fc6; }
`;

const PLAYER_MARKUP = `
<pre class="korvus-screen" aria-label="Player console" aria-live="polite"></pre>
<div class="korvus-bar">
  <button data-action="play" disabled>Play</button>
  <button data-action="stop" disabled>Stop</button>
  <span class="korvus-time">0:00 / 0:00</span>
  <canvas class="korvus-wave" width="240" height="32" aria-hidden="true"></canvas>
</div>
<div class="korvus-bar">
  <label>Device <select data-control="device">
    <option value="speaker">PC speaker</option><option value="sb">Sound Blaster</option>
  </select></label>
  <label>Volume <select data-control="volume">
    ${[1, 2, 3, 4, 5, 6, 7, 8, 9].map((v) => `<option${v === 9 ? " selected" : ""}>${v}</option>`).join("")}
  </select></label>
  <label class="korvus-open">Open a .kvs file<input type="file" accept=".kvs"></label>
  <button data-action="demo">Play the demo</button>
  <button data-action="save" disabled>Save as WAV</button>
</div>
<div class="korvus-note" role="status"></div>
`;

function startPage() {
  const holders = document.querySelectorAll("[data-korvus]");
  if (holders.length === 0) return;
  const style = document.createElement("style");
  style.textContent = PLAYER_STYLE;
  document.head.appendChild(style);
  holders.forEach((holder) => new KorvusPlayer(holder));
}

// A peak of 0 to 1 as the share of the level display it fills: decibels,
// with LEVEL_RANGE_DB below full scale at the bottom, as meters show them.
const LEVEL_RANGE_DB = 48;
function levelShown(peak) {
  const db = 20 * Math.log10(Math.max(peak, 1e-6));
  return Math.min(1, Math.max(0, 1 + db / LEVEL_RANGE_DB));
}

function formatTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// The most the page loads: the file is held whole in the page's memory and
// copied into the player's Worker, and browsers refuse far larger buffers
// with no more than "Failed to fetch".
const MAX_LOAD_BYTES = 1024 * 1024 * 1024;

function tooLarge(name, bytes) {
  const shown = (bytes / 1e9).toFixed(1);
  return `${name} is ${shown} GB, more than the page can hold (1 GB); play it with korvus, or convert it with korvus-convert.`;
}

// The name the player sees: the last part of a path or URL.
function fileNameOf(path) {
  const name = path.split(/[\\/]/).pop();
  return name === "" || name === "." || name === ".." ? "file.kvs" : name;
}

class KorvusPlayer {
  constructor(holder) {
    holder.korvus = this;
    this.holder = holder;
    holder.classList.add("korvus-player");
    holder.innerHTML = PLAYER_MARKUP;
    const find = (selector) => holder.querySelector(selector);
    this.screen = find(".korvus-screen");
    this.buttons = {
      play: find('[data-action="play"]'),
      stop: find('[data-action="stop"]'),
      demo: find('[data-action="demo"]'),
      save: find('[data-action="save"]'),
    };
    this.device = find('[data-control="device"]');
    this.volume = find('[data-control="volume"]');
    this.timeText = find(".korvus-time");
    this.wave = find(".korvus-wave");
    this.noteText = find(".korvus-note");
    this.grid = new TextGrid();
    this.levels = [];
    this.file = null; // { name, bytes }
    this.live = null; // the live run, while one plays
    this.nextId = 1;
    this.displayId = 0; // the run whose text the console shows
    this.waiting = new Map(); // run id -> what resolves when it ends
    this.context = null;
    this.lastStatus = null; // the exit status of the last run shown
    this.startLatencyMs = null; // from the last play to its first sound
    this.liveWorker = this.makeWorker();
    this.toolWorker = this.makeWorker();
    this.bind();
    this.applySettings();
    this.draw();
  }

  makeWorker() {
    const worker = new Worker(import.meta.url, { type: "module" });
    worker.onmessage = (event) => this.fromWorker(event.data);
    worker.onerror = (event) => {
      this.note(`The player stopped: ${event.message || "an error in its Worker"}.`);
      // Nothing more comes from a live run of this Worker: make ready again.
      const live = this.live;
      if (live && worker === this.liveWorker) {
        live.ended = live.done = true;
        this.settle(live);
      }
    };
    return worker;
  }

  bind() {
    this.buttons.play.onclick = () => this.play();
    this.buttons.stop.onclick = () => this.stop();
    this.buttons.demo.onclick = () => {
      this.startAudio();
      this.loadUrl(new URL(DEMO_FILE, import.meta.url).href, true);
    };
    this.buttons.save.onclick = () => this.saveWav();
    this.device.onchange = () => this.showConsole();
    this.volume.onchange = () => this.showConsole();
    this.holder.querySelector('input[type="file"]').onchange = (event) => {
      const [file] = event.target.files;
      if (file) this.loadFile(file);
      event.target.value = "";
    };
    this.holder.addEventListener("dragover", (event) => {
      event.preventDefault();
      this.holder.classList.add("korvus-drop");
    });
    this.holder.addEventListener("dragleave", () => this.holder.classList.remove("korvus-drop"));
    this.holder.addEventListener("drop", (event) => {
      event.preventDefault();
      this.holder.classList.remove("korvus-drop");
      const [file] = event.dataTransfer.files;
      if (file) this.loadFile(file);
    });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.live) {
        event.preventDefault();
        this.stop();
      }
    });
  }

  // The holder's data attributes, then the page's query, set the controls
  // and name the file to load.
  applySettings() {
    const query = new URLSearchParams(location.search);
    const setting = (name) => query.get(name) ?? this.holder.dataset[name] ?? null;
    // speaker or sb, as the programs' --device takes it; blaster is sb too.
    const device = setting("device") === "blaster" ? "sb" : setting("device");
    if (device === "sb" || device === "speaker") this.device.value = device;
    const volume = Number(setting("volume"));
    if (Number.isInteger(volume) && volume >= 1 && volume <= 9) this.volume.value = String(volume);
    const rate = Number(setting("rate"));
    this.rateOverride = Number.isInteger(rate) && rate >= MIN_RATE_HZ && rate <= MAX_RATE_HZ ? rate : 0;
    const file = setting("file");
    if (file) this.loadUrl(file, false);
    else this.note("Open a .kvs file, drop one here, or play the demo.");
  }

  // The player's option argument for the controls: V with the volume, and
  // S for the Sound Blaster.
  option() {
    return `V${this.volume.value}${this.device.value === "sb" ? "S" : ""}`;
  }

  note(text) {
    this.noteText.textContent = text;
  }

  async loadUrl(path, playAfter) {
    const url = new URL(path, location.href);
    if (url.origin !== location.origin) {
      this.note(`Only a file of this site can be loaded, not ${url.href}.`);
      return;
    }
    const name = fileNameOf(decodeURIComponent(url.pathname));
    let stage = "the server could not be reached";
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
      const length = Number(response.headers.get("Content-Length"));
      if (length > MAX_LOAD_BYTES) {
        this.note(tooLarge(name, length));
        return;
      }
      stage = "the download broke off, or the file is too large for the browser's memory";
      const bytes = await response.arrayBuffer();
      if (bytes.byteLength > MAX_LOAD_BYTES) {
        this.note(tooLarge(name, bytes.byteLength));
        return;
      }
      this.load(name, bytes);
      if (playAfter) this.play();
    } catch (error) {
      // The browser's own words ("Failed to fetch") do not say what failed.
      const reason = error instanceof TypeError ? `${stage} (${error.message})` : error.message;
      this.note(`Cannot load ${url.pathname}: ${reason}.`);
    }
  }

  async loadFile(file) {
    const name = fileNameOf(file.name);
    if (file.size > MAX_LOAD_BYTES) {
      this.note(tooLarge(name, file.size));
      return;
    }
    try {
      this.load(name, await file.arrayBuffer());
    } catch (error) {
      this.note(`Cannot load ${name}: the browser could not read it (${error.message}).`);
    }
  }

  // Takes a file: stops what plays and shows the file's console text.
  load(name, bytes) {
    this.stop();
    this.file = { name, bytes };
    this.buttons.play.disabled = false;
    this.buttons.save.disabled = false;
    this.note(`${name}: press Play to listen.`);
    this.showConsole();
  }

  // Runs the player for its text alone, as it prints it for this file and
  // these controls.
  showConsole() {
    if (!this.file) return;
    const request = this.request(0, 0, true);
    this.toolWorker.postMessage(request);
    this.whenEnded(request.id).then(({ status }) => {
      if (request.id !== this.displayId) return;
      this.lastStatus = status;
      // The note's "press Play" would be wrong: the screen says why not.
      if (status !== 0 && status !== null) this.note(`${this.file.name} cannot be played: the screen above says why.`);
    });
  }

  request(mode, rateHz, displayed) {
    const id = this.nextId++;
    if (displayed) {
      this.displayId = id;
      this.grid.clear();
      this.lastStatus = null;
      this.totalSeconds = 0;
      this.draw();
    }
    return { type: "run", id, mode, rateHz, name: this.file.name, bytes: this.file.bytes, option: this.option() };
  }

  whenEnded(id) {
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }

  fromWorker(message) {
    const shown = message.id === this.displayId;
    if (message.type === "console" && shown) {
      this.grid.write(message.bytes);
      this.drawScreen();
    } else if (message.type === "starting" && shown) {
      this.totalSeconds = message.totalSeconds;
      if (this.live && this.live.id === message.id) this.live.startSamples = message.startSamples;
      this.draw();
    } else if (message.type === "ended" || message.type === "failed") {
      if (message.type === "failed") this.note(`The player stopped: ${message.reason}.`);
      const resolve = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (resolve) resolve(message);
    }
  }

  // The audio context, made on the first click that plays (browsers start
  // sound only from a click or key, so this runs before any await), with
  // its output processor loading.
  startAudio() {
    if (!this.context) {
      this.context = new AudioContext();
      const rate = this.context.sampleRate;
      if (rate < MIN_RATE_HZ || rate > MAX_RATE_HZ) {
        // The renderer's range; the browser resamples for the device.
        this.context.close();
        this.context = new AudioContext({ sampleRate: DEFAULT_RATE_HZ });
      }
      this.processorLoaded = this.context.audioWorklet.addModule(import.meta.url);
    }
    // A refusal shows where play() waits for the context to run.
    if (this.context.state !== "running") this.context.resume().catch(() => {});
    return this.context;
  }

  // Starts the live run at once, so that the Worker renders while the
  // worklet loads; its samples wait in the channel until the worklet takes
  // them.
  async play() {
    if (!this.file || this.live) return;
    const clickedAt = performance.now();
    let context = null;
    try {
      context = this.startAudio();
    } catch (error) {
      this.note(`Sound cannot start here: ${error.message}.`);
      return;
    }
    const live = { id: 0, node: null, played: 0, startSamples: 0, ended: false, done: false };
    live.rateHz = context.sampleRate;
    this.live = live;
    this.updateButtons();
    const channel = new MessageChannel();
    const request = this.request(1, live.rateHz, true);
    // Played at one loudness whatever the device, as korvus plays live.
    request.normalizeLufs = NORMALIZE_LUFS;
    request.feed = channel.port2;
    live.id = request.id;
    this.liveWorker.postMessage(request, [channel.port2]);
    this.note(`Playing ${this.file.name}.`);
    const ended = this.whenEnded(request.id);
    try {
      await this.processorLoaded;
      if (context.state !== "running") await context.resume();
    } catch (error) {
      this.note(`Sound cannot start here: ${error.message}.`);
      this.stop();
    }
    if (live.stopping) {
      // No worklet will report: the run's end alone settles it.
      live.done = true;
    } else {
      const node = new AudioWorkletNode(context, "korvus-output", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      node.connect(context.destination);
      node.port.onmessage = (event) => {
        if (event.data.started) this.startLatencyMs = performance.now() - clickedAt;
        if (event.data.played !== undefined) this.played(live, event.data);
      };
      node.port.postMessage({ feed: channel.port1 }, [channel.port1]);
      live.node = node;
    }
    const { status } = await ended;
    if (request.id === this.displayId) this.lastStatus = status;
    live.ended = true;
    this.settle(live);
  }

  played(live, report) {
    live.played = report.played;
    this.levels.push(report.peak);
    if (this.levels.length > WAVE_POINTS) this.levels.shift();
    if (report.done) {
      live.done = true;
      this.settle(live);
    }
    this.drawStatus();
  }

  // A live run is over once the Worker has ended it and the worklet has
  // played or dropped what it had.
  settle(live) {
    if (!live.ended || !live.done || this.live !== live) return;
    if (live.node) live.node.disconnect();
    this.live = null;
    this.levels = [];
    // After an error the console or the note has said why.
    if (this.lastStatus === 0) this.note(`${this.file.name}: press Play to listen again.`);
    else if (this.noteText.textContent.startsWith("Playing")) this.note("");
    this.updateButtons();
    this.draw();
  }

  // Silences the output at once and sends ESC to the player, as its key
  // would.
  stop() {
    const live = this.live;
    if (!live || live.stopping) return;
    live.stopping = true;
    if (live.node) live.node.port.postMessage({ stop: true });
    this.liveWorker.postMessage({ type: "stop", id: live.id });
  }

  // Renders the whole file at rateHz and resolves to a WAV file (a Blob), or
  // null when the player ended with an error.
  // A WAV of the run; with normalizeLufs brought to that loudness, else
  // with the devices' fixed gains, as korvus --output renders.
  async renderWav(rateHz, normalizeLufs) {
    const request = this.request(2, rateHz, false);
    request.normalizeLufs = normalizeLufs;
    this.toolWorker.postMessage(request);
    const { status, wav } = await this.whenEnded(request.id);
    return status === 0 ? wav : null;
  }

  async saveWav() {
    if (!this.file) return;
    const rateHz = this.rateOverride || (this.context ? this.context.sampleRate : DEFAULT_RATE_HZ);
    this.buttons.save.disabled = true;
    this.note(`Rendering ${this.file.name} at ${rateHz} Hz...`);
    const name = this.file.name;
    const wav = await this.renderWav(rateHz);
    this.buttons.save.disabled = false;
    if (!wav) {
      this.note(`${name} could not be rendered: the console says why.`);
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(wav);
    link.download = `${name.replace(/\.[^.]*$/, "")}.wav`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    this.note(`Saved ${link.download}.`);
  }

  updateButtons() {
    this.buttons.play.disabled = !this.file || this.live !== null;
    this.buttons.stop.disabled = this.live === null;
  }

  // The console panel and the status below it.
  draw() {
    this.drawScreen();
    this.drawStatus();
  }

  drawScreen() {
    const lines = this.grid.screenLines();
    if (lines.length !== this.shownLines) {
      this.shownLines = lines.length;
      this.screen.textContent = lines.join("\n");
      this.screen.scrollTop = this.screen.scrollHeight; // the cursor's row in view, as on a screen
    } else {
      this.screen.textContent = lines.join("\n");
    }
  }

  // The time and the level display.
  drawStatus() {
    const live = this.live;
    const elapsed = live && live.rateHz ? (live.played - live.startSamples) / live.rateHz : 0;
    this.timeText.textContent = `${formatTime(elapsed)} / ${formatTime(this.totalSeconds || 0)}`;
    const canvas = this.wave.getContext("2d");
    const { width, height } = this.wave;
    canvas.fillStyle = "#000";
    canvas.fillRect(0, 0, width, height);
    canvas.fillStyle = "#5c5";
    const step = width / WAVE_POINTS;
    this.levels.forEach((level, i) => {
      const bar = Math.max(1, levelShown(level) * height);
      canvas.fillRect(i * step, (height - bar) / 2, Math.max(1, step - 1), bar);
    });
  }
}
