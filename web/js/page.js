// The page: the console panel, the controls, the list of files, and the
// runs it asks of its Workers. A holder element with the data-korvus
// attribute becomes a player; its data-file, data-list, data-device and
// data-volume attributes, or the page's ?file=, ?list=, ?device=, ?volume=
// and ?rate= parameters, set it up.

const DEFAULT_RATE_HZ = 48000;
// Live playback's loudness, korvus's default for --normalize.
const NORMALIZE_LUFS = -18;
const MIN_RATE_HZ = 8000;
const MAX_RATE_HZ = 192000;
const DEMO_FILE = "demo.kvs";
// The overview of a file is drawn from a render at this rate: the
// renderer's lowest, the cheapest.
const OVERVIEW_RATE_HZ = 8000;
// The keys' amounts, korvus's own (host/player_controls.h and
// playback/transport.h): the seeks, and the host gain's steps and range.
const SHORT_SEEK_SECONDS = 5;
const LONG_SEEK_SECONDS = 60;
const GAIN_STEP_DB = 2;
const MIN_GAIN_DB = -40;
const MAX_GAIN_DB = 12;
// korvus's keys, by KeyboardEvent.key. A live run's seeks and its next and
// previous file are the playback's own (see play()); the rest is the page's.
const PLAYER_KEYS = {
  " ": { action: "pause" },
  ArrowLeft: { action: "seek", seconds: -SHORT_SEEK_SECONDS },
  ArrowRight: { action: "seek", seconds: SHORT_SEEK_SECONDS },
  ArrowDown: { action: "seek", seconds: -LONG_SEEK_SECONDS },
  ArrowUp: { action: "seek", seconds: LONG_SEEK_SECONDS },
  n: { action: "next" },
  Enter: { action: "next" },
  p: { action: "previous" },
  9: { action: "gain", db: -GAIN_STEP_DB },
  0: { action: "gain", db: GAIN_STEP_DB },
  m: { action: "mute" },
  q: { action: "stop" },
  Escape: { action: "stop" },
  "?": { action: "help" },
};
// The keys as the page lists them: on its first screen, and after "?".
const KEYS_TEXT = [
  "Keys: Space pause, Left/Right 5 s, Down/Up 60 s, n or Enter next, p previous,",
  "9/0 volume, m mute, q or ESC stop, ? keys.",
];
// The console's font: as large as 16 px, as small as needed to show 80
// columns in the width there is, but no smaller than this; below it the
// console scrolls sideways.
const SCREEN_FONT_PX = 16;
const SCREEN_MIN_FONT_PX = 8;
const SCREEN_FONT = `"Perfect DOS VGA 437", "Consolas", "DejaVu Sans Mono", monospace`;

const PLAYER_STYLE = `
.korvus-player { display: inline-block; background: #202020; color: #ddd; padding: 8px;
  font: 14px system-ui, sans-serif; border-radius: 4px; max-width: 100%; box-sizing: border-box; }
.korvus-screen { background: #000; color: #aaa; margin: 0 0 8px; padding: 4px; max-width: 100%;
  box-sizing: border-box; font: 16px/1.15 ${SCREEN_FONT};
  height: calc(25 * 1.15em + 8px); overflow: auto; white-space: pre; }
.korvus-bar { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; margin: 4px 0; }
.korvus-player button, .korvus-player select, .korvus-open { font: inherit; padding: 2px 8px; }
.korvus-open { border: 1px solid #888; border-radius: 3px; cursor: pointer; }
.korvus-open input { position: absolute; width: 1px; height: 1px; opacity: 0; overflow: hidden; }
.korvus-player :focus-visible, .korvus-open:focus-within { outline: 3px solid #fc6; outline-offset: 2px; }
.korvus-time { font-variant-numeric: tabular-nums; min-width: 7em; }
.korvus-position { flex: 1; min-width: 8em; }
.korvus-overview { display: block; width: 100%; height: 40px; background: #000; cursor: pointer; }
.korvus-scope { background: #000; }
.korvus-note { min-height: 1.2em; color: #fc6; }
.korvus-list { margin: 4px 0; padding-left: 2.2em; max-height: 14em; overflow-y: auto; }
.korvus-list button { background: none; color: inherit; border: none; text-align: left; padding: 2px 4px; }
.korvus-list [aria-current="true"] { color: #fc6; font-weight: 600; }
.korvus-list small { color: #999; }
.korvus-idle .korvus-screen { height: auto; }
.korvus-idle .korvus-overview, .korvus-idle .korvus-scope { display: none; }
.korvus-player.korvus-drop { outline: 2px dashed #fc6; }
@media (max-width: 600px), (pointer: coarse) {
  .korvus-player { padding: 4px; }
  .korvus-player button, .korvus-player select, .korvus-open, .korvus-player input[type="range"] {
    min-height: 44px; min-width: 44px; box-sizing: border-box; }
  .korvus-open { display: inline-flex; align-items: center; }
}
`;

const PLAYER_MARKUP = `
<pre class="korvus-screen" tabindex="0" role="region" aria-label="Player console"></pre>
<div class="korvus-bar">
  <span class="korvus-time" aria-hidden="true">0:00 / 0:00</span>
  <input type="range" class="korvus-position" data-control="position" aria-label="Position"
    min="0" max="0" step="0.1" value="0" disabled>
</div>
<canvas class="korvus-overview" height="40" aria-hidden="true"></canvas>
<div class="korvus-bar">
  <button data-action="play" disabled>Play</button>
  <button data-action="pause" aria-pressed="false" disabled>Pause</button>
  <button data-action="stop" disabled>Stop</button>
  <button data-action="previous" disabled>Previous</button>
  <button data-action="next" disabled>Next</button>
  <canvas class="korvus-scope" width="160" height="32" aria-hidden="true"></canvas>
</div>
<div class="korvus-bar">
  <label>Device <select data-control="device">
    <option value="speaker">PC speaker</option><option value="sb">Sound Blaster</option>
  </select></label>
  <label>Player volume <select data-control="volume">
    ${[1, 2, 3, 4, 5, 6, 7, 8, 9].map((v) => `<option${v === 9 ? " selected" : ""}>${v}</option>`).join("")}
  </select></label>
  <label>Volume <input type="range" data-control="gain" min="${MIN_GAIN_DB}" max="${MAX_GAIN_DB}"
    step="${GAIN_STEP_DB}" value="0"></label>
  <button data-action="mute" aria-pressed="false">Mute</button>
</div>
<div class="korvus-bar">
  <label class="korvus-open">Open .kvs files<input type="file" accept=".kvs" multiple></label>
  <button data-action="demo">Play the demo</button>
  <button data-action="save" disabled>Save as WAV</button>
</div>
<ol class="korvus-list" aria-label="Files" hidden></ol>
<div class="korvus-note" role="status"></div>
`;

// What the console shows before a file is loaded.
const FIRST_SCREEN =
  "C:\\KORVUS>korvus\r\n" +
  "korvus plays Orvanex soundfiles (.kvs) on a PC of 1991, in this page.\r\n" +
  "Open a .kvs file or a folder of them, drop them here, or play the demo.\r\n" +
  KEYS_TEXT.map((line) => `${line}\r\n`).join("") +
  "\r\nC:\\KORVUS>";

function startPage() {
  const holders = document.querySelectorAll("[data-korvus]");
  if (holders.length === 0) return;
  const style = document.createElement("style");
  style.textContent = PLAYER_STYLE;
  document.head.appendChild(style);
  holders.forEach((holder) => new KorvusPlayer(holder));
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

// Where keys go to a control of their own: the player's keys leave them be,
// and Space and Enter press what has the focus.
function takesKeys(element, key) {
  if (!element) return false;
  if (["SELECT", "INPUT", "TEXTAREA"].includes(element.tagName) || element.isContentEditable) return true;
  return (key === " " || key === "Enter") && ["BUTTON", "A", "SUMMARY"].includes(element.tagName);
}

class KorvusPlayer {
  constructor(holder) {
    holder.korvus = this;
    this.holder = holder;
    holder.classList.add("korvus-player");
    holder.innerHTML = PLAYER_MARKUP;
    const find = (selector) => holder.querySelector(selector);
    this.screen = find(".korvus-screen");
    this.buttons = {};
    for (const name of ["play", "pause", "stop", "previous", "next", "mute", "demo", "save"]) {
      this.buttons[name] = find(`[data-action="${name}"]`);
    }
    this.device = find('[data-control="device"]');
    this.volume = find('[data-control="volume"]');
    this.gain = find('[data-control="gain"]');
    this.position = find('[data-control="position"]');
    this.picker = find('input[type="file"]');
    this.timeText = find(".korvus-time");
    this.overviewCanvas = find(".korvus-overview");
    this.scope = find(".korvus-scope");
    this.listView = find(".korvus-list");
    this.noteText = find(".korvus-note");
    this.grid = new TextGrid();
    this.firstScreen = new TextGrid();
    this.firstScreen.write([...FIRST_SCREEN].map((c) => c.charCodeAt(0)));
    this.file = null; // { name, bytes, other }
    this.list = []; // { name, url | file, info, other }
    this.listIndex = -1;
    this.live = null; // the live run, while one plays
    this.paused = false;
    this.muted = false;
    this.nextId = 1;
    this.displayId = 0; // the run whose text the console shows
    this.waiting = new Map(); // run id -> what resolves when it ends
    this.context = null;
    this.output = null; // the host's gain and the scope's analyser
    this.lastStatus = null; // the exit status of the last run shown
    this.startLatencyMs = null; // from the last play to its first sound
    this.totalSeconds = 0;
    this.seekSeconds = 0; // where the next Play starts
    this.playAfterStop = null; // a Play asked for while the last run stops: from where
    this.overview = null; // { peaks, bucket, rateHz } of the file
    this.overviewMs = null; // what the last overview cost
    this.liveWorker = this.makeWorker();
    this.toolWorker = this.makeWorker();
    this.bind();
    this.fitScreen();
    this.applySettings();
    this.updateButtons();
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
    const b = this.buttons;
    b.play.onclick = () => this.play(this.seekSeconds);
    b.pause.onclick = () => this.togglePause();
    b.stop.onclick = () => this.stop();
    b.previous.onclick = () => this.step(-1);
    b.next.onclick = () => this.step(1);
    b.mute.onclick = () => this.setMuted(!this.muted);
    b.demo.onclick = () => {
      this.startAudio();
      this.loadUrl(new URL(DEMO_FILE, import.meta.url).href, true);
    };
    b.save.onclick = () => this.saveWav();
    this.device.onchange = () => {
      this.updateButtons();
      this.showConsole();
      this.makeOverview();
    };
    this.volume.onchange = () => {
      this.showConsole();
      this.makeOverview();
    };
    this.gain.oninput = () => this.applyGain();
    this.position.oninput = () => {
      this.dragging = true;
      this.drawStatus(Number(this.position.value));
    };
    this.position.onchange = () => {
      this.dragging = false;
      this.seek(Number(this.position.value));
    };
    this.overviewCanvas.onclick = (event) => {
      const box = this.overviewCanvas.getBoundingClientRect();
      if (this.totalSeconds > 0) this.seek(((event.clientX - box.left) / box.width) * this.totalSeconds);
    };
    this.picker.onchange = (event) => {
      const files = [...event.target.files];
      if (files.length > 0) this.takeFiles(files);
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
      this.takeDrop(event.dataTransfer);
    });
    document.addEventListener("keydown", (event) => this.key(event));
    const refit = () => this.fitScreen();
    window.addEventListener("resize", refit);
    if (typeof ResizeObserver === "function" && this.holder.parentElement) {
      new ResizeObserver(refit).observe(this.holder.parentElement);
    }
  }

  // The player's keys (PLAYER_KEYS), from anywhere on the page but a control
  // that takes them itself; ESC from anywhere.
  key(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const what = PLAYER_KEYS[event.key];
    if (!what) return;
    const focused = document.activeElement;
    if (event.key !== "Escape") {
      // Another player's keys, or the console's own scrolling.
      if (focused && focused.closest && focused.closest(".korvus-player") && !this.holder.contains(focused)) return;
      if (focused === this.screen && event.key.startsWith("Arrow")) return;
      if (takesKeys(focused, event.key)) return;
    }
    const live = this.live && !this.live.stopping ? this.live : null;
    switch (what.action) {
      case "stop":
        if (!live) return;
        this.stop();
        break;
      case "pause":
        if (!this.file) return;
        if (this.live) this.togglePause();
        else this.play(this.seekSeconds);
        break;
      case "seek":
        if (!this.file || !this.totalSeconds) return;
        if (live) this.ask(PAGE_REQUEST.seekBy, what.seconds);
        else this.seek(this.seekSeconds + what.seconds);
        break;
      case "next":
        if (live) this.ask(PAGE_REQUEST.next, 0);
        else this.step(1);
        break;
      case "previous":
        if (live) this.ask(PAGE_REQUEST.previous, this.listIndex > 0 ? 1 : 0);
        else this.step(-1);
        break;
      case "gain":
        this.setGainDb(Number(this.gain.value) + what.db);
        break;
      case "mute":
        this.setMuted(!this.muted);
        break;
      case "help":
        this.note(KEYS_TEXT.join(" "));
        break;
    }
    event.preventDefault();
  }

  // The holder's data attributes, then the page's query, set the controls
  // and name the file or list to load.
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
    const list = query.get("list") ?? this.holder.dataset.list ?? null;
    this.note("Open a .kvs file, drop one here, or play the demo.");
    if (file) this.loadUrl(file, false);
    // The page's own list (index.json beside it) is there only on a site
    // that made one; without it the page stays as it is.
    else if (list) this.loadList(list, query.get("list") === null && "listOptional" in this.holder.dataset);
  }

  // The player's option argument for the controls: V with the volume, and
  // S for the Sound Blaster.
  option() {
    return `V${this.volume.value}${this.device.value === "sb" ? "S" : ""}`;
  }

  note(text) {
    this.noteText.textContent = text;
  }

  sameSite(path) {
    const url = new URL(path, location.href);
    if (url.origin !== location.origin) {
      this.note(`Only a file of this site can be loaded, not ${url.href}.`);
      return null;
    }
    return url;
  }

  // Loads a file of the site; true once it is loaded. Plays it when asked,
  // unless it is plainly no soundfile.
  async loadUrl(path, playAfter) {
    const url = this.sameSite(path);
    if (!url) return false;
    const name = fileNameOf(decodeURIComponent(url.pathname));
    let stage = "the server could not be reached";
    let warning;
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
      const length = Number(response.headers.get("Content-Length"));
      if (length > MAX_LOAD_BYTES) {
        this.note(tooLarge(name, length));
        return false;
      }
      stage = "the download broke off, or the file is too large for the browser's memory";
      const bytes = await response.arrayBuffer();
      if (bytes.byteLength > MAX_LOAD_BYTES) {
        this.note(tooLarge(name, bytes.byteLength));
        return false;
      }
      warning = this.load(name, bytes);
    } catch (error) {
      // The browser's own words ("Failed to fetch") do not say what failed.
      const reason = error instanceof TypeError ? `${stage} (${error.message})` : error.message;
      this.note(`Cannot load ${url.pathname}: ${reason}.`);
      return false;
    }
    if (playAfter && !(await warning)) this.play(0);
    return true;
  }

  // ---- the list of files

  async loadList(path, optional) {
    const url = this.sameSite(path);
    if (!url) return;
    let names;
    try {
      const response = await fetch(url);
      if (!response.ok) {
        if (optional) return;
        throw new Error(`the server answered ${response.status} ${response.statusText}`);
      }
      names = listNames(await response.text());
    } catch (error) {
      this.note(`Cannot load the list ${url.pathname}: ${error.message}.`);
      return;
    }
    const entries = [];
    for (const name of names) {
      const entryUrl = new URL(name, url);
      if (entryUrl.origin !== location.origin) continue;
      entries.push({ name: fileNameOf(decodeURIComponent(entryUrl.pathname)), url: entryUrl.href });
    }
    if (entries.length === 0) {
      if (!optional) this.note(`The list ${url.pathname} names no file of this site.`);
      return;
    }
    this.setList(entries);
  }

  // Several files picked at once become the list; one is loaded alone.
  takeFiles(files) {
    if (files.length === 1) {
      this.loadFile(files[0]);
      return;
    }
    this.setList(files.map((file) => ({ name: fileNameOf(file.name), file })));
  }

  async takeDrop(transfer) {
    const items = [...(transfer.items || [])].filter((item) => item.kind === "file");
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    let files;
    if (entries.some((entry) => entry && entry.isDirectory)) {
      files = [];
      for (const entry of entries) if (entry) files.push(...(await filesOfEntry(entry)));
      if (files.length === 0) {
        this.note("The folder dropped holds no .kvs file.");
        return;
      }
      this.setList(files.map((file) => ({ name: fileNameOf(file.name), file })));
      return;
    }
    files = [...transfer.files];
    if (files.length > 0) this.takeFiles(files);
  }

  setList(entries) {
    this.list = entries;
    this.listIndex = -1;
    this.listView.hidden = false;
    this.listView.replaceChildren(
      ...entries.map((entry, index) => {
        const item = document.createElement("li");
        const button = document.createElement("button");
        button.textContent = entry.name;
        button.onclick = () => this.choose(index, true);
        const about = document.createElement("small");
        item.append(button, " ", about);
        entry.view = { item, button, about };
        return item;
      }),
    );
    this.choose(0, false);
    this.describeList(entries);
  }

  // Fills in what each file of the list holds, one after another.
  async describeList(entries) {
    for (const entry of entries) {
      if (this.list !== entries) return;
      try {
        let start;
        if (entry.file) {
          start = { bytes: new Uint8Array(await entry.file.slice(0, DESCRIBED_BYTES).arrayBuffer()), size: entry.file.size };
        } else {
          start = await fetchStart(entry.url, DESCRIBED_BYTES);
        }
        entry.info = await this.describe(entry.name, start.size, start.bytes);
      } catch (error) {
        entry.info = { error: `cannot be read: ${error.message}` };
      }
      entry.view.about.textContent = describeEntry(entry.info);
    }
  }

  // korvus-info's description of a file of `size` bytes that starts with
  // `bytes`, from the Worker.
  describe(name, size, bytes) {
    const id = this.nextId++;
    const copy = bytes.slice().buffer;
    this.toolWorker.postMessage({ type: "describe", id, name, size, bytes: copy }, [copy]);
    return this.whenEnded(id).then((message) => message.info);
  }

  // What korvus warns of a file that is plainly no soundfile, or "".
  foreignWarning(name, bytes) {
    const id = this.nextId++;
    const start = bytes.slice(0, FOREIGN_SIGNATURE_BYTES);
    this.toolWorker.postMessage({ type: "foreign", id, name, bytes: start }, [start]);
    return this.whenEnded(id).then((message) => message.warning);
  }

  // Loads the list's file at index, and plays it when asked.
  async choose(index, playAfter) {
    const entry = this.list[index];
    if (!entry) return;
    if (playAfter) this.startAudio();
    this.listIndex = index;
    this.list.forEach((other, i) => other.view.button.setAttribute("aria-current", String(i === index)));
    this.updateButtons();
    let warning = "";
    if (entry.file) {
      const bytes = await this.readFile(entry.file);
      if (!bytes) return;
      warning = await this.load(entry.name, bytes);
    } else {
      if (!(await this.loadUrl(entry.url, false))) return;
      warning = await this.file.warning;
    }
    if (this.listIndex !== index) return;
    if (playAfter && !warning) this.play(0);
  }

  step(direction) {
    const index = this.listIndex + direction;
    if (index >= 0 && index < this.list.length) this.choose(index, this.live !== null);
  }

  async loadFile(file) {
    this.list = [];
    this.listIndex = -1;
    this.listView.hidden = true;
    this.listView.replaceChildren();
    this.updateButtons();
    const bytes = await this.readFile(file);
    if (bytes) this.load(fileNameOf(file.name), bytes);
  }

  // A file's bytes from the visitor's disk, or null when the page says
  // why not.
  async readFile(file) {
    const name = fileNameOf(file.name);
    if (file.size > MAX_LOAD_BYTES) {
      this.note(tooLarge(name, file.size));
      return null;
    }
    try {
      return await file.arrayBuffer();
    } catch (error) {
      this.note(`Cannot load ${name}: the browser could not read it (${error.message}).`);
      return null;
    }
  }

  // Takes a file: stops what plays and shows the file's console text. A
  // file that is plainly no soundfile gets korvus's warning first, and
  // plays only when Play is pressed. Resolves to the warning, or "".
  load(name, bytes) {
    this.stop();
    this.playAfterStop = null;
    const file = { name, bytes };
    this.file = file;
    file.warning = this.foreignWarning(name, bytes);
    this.seekSeconds = 0;
    this.overview = null;
    this.updateButtons();
    this.note(`${name}: press Play to listen.`);
    this.showConsole();
    file.warning.then((warning) => {
      if (this.file !== file) return;
      if (warning) this.note(`${name}: ${warning}. Press Play to play it anyway.`);
      else this.makeOverview();
    });
    return file.warning;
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
    } else if (message.type === "starting") {
      if (shown) {
        this.totalSeconds = message.totalSeconds;
        this.draw();
      }
    } else if (message.type === "sought") {
      if (this.live && this.live.id === message.id) {
        this.live.sought = { at: message.at, seconds: message.seconds };
        this.drawStatus();
      }
    } else if (["ended", "failed", "described"].includes(message.type)) {
      if (message.type === "failed") this.note(`The player stopped: ${message.reason}.`);
      const resolve = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (resolve) resolve(message);
    }
  }

  // ---- sound

  // The audio context, made on the first click that plays (browsers start
  // sound only from a click or key, so this runs before any await), with
  // its output processor loading where the browser has AudioWorklet.
  startAudio() {
    if (!this.context) {
      this.context = new AudioContext();
      const rate = this.context.sampleRate;
      if (rate < MIN_RATE_HZ || rate > MAX_RATE_HZ) {
        // The renderer's range; the browser resamples for the device.
        this.context.close();
        this.context = new AudioContext({ sampleRate: DEFAULT_RATE_HZ });
      }
      const gain = this.context.createGain();
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 1024;
      gain.connect(analyser);
      analyser.connect(this.context.destination);
      this.output = { gain, analyser };
      this.applyGain();
      this.worklet = Boolean(this.context.audioWorklet) && typeof AudioWorkletNode === "function";
      this.processorLoaded = this.worklet ? this.context.audioWorklet.addModule(import.meta.url) : Promise.resolve();
    }
    // A refusal shows where play() waits for the context to run.
    if (this.context.state !== "running" && !this.paused) this.context.resume().catch(() => {});
    return this.context;
  }

  // The host's gain, in dB as korvus's, on what the page plays: the render
  // stays as it is.
  applyGain() {
    const db = Number(this.gain.value);
    this.gain.setAttribute("aria-valuetext", `${db > 0 ? "+" : ""}${db} dB${this.muted ? ", muted" : ""}`);
    if (this.output) this.output.gain.gain.value = this.muted ? 0 : 10 ** (db / 20);
  }

  setGainDb(db) {
    this.gain.value = String(Math.min(MAX_GAIN_DB, Math.max(MIN_GAIN_DB, db)));
    this.applyGain();
  }

  setMuted(muted) {
    this.muted = muted;
    this.buttons.mute.setAttribute("aria-pressed", String(muted));
    this.buttons.mute.textContent = muted ? "Unmute" : "Mute";
    this.applyGain();
  }

  // Starts the live run at `fromSeconds` into the file at once, so that the
  // Worker renders while the output gets ready; its samples wait in the
  // channel until the output takes them. A start past the beginning is the
  // playback's own seek, as the run's sound begins.
  async play(fromSeconds = 0) {
    if (!this.file) return;
    if (this.live) {
      // Another file or place, asked for while the last run stops: it
      // plays once that run has ended.
      if (this.live.stopping) this.playAfterStop = fromSeconds;
      return;
    }
    const clickedAt = performance.now();
    let context = null;
    try {
      context = this.startAudio();
    } catch (error) {
      this.note(`Sound cannot start here: ${error.message}.`);
      return;
    }
    // sought: the output's sample `at` is the file's at `seconds`, from the
    // last seek (or the start) on; played counts the output's samples.
    const live = { id: 0, node: null, played: 0, sought: { at: 0, seconds: fromSeconds }, ended: false, done: false };
    live.rateHz = context.sampleRate;
    this.live = live;
    this.paused = false;
    this.updateButtons();
    const channel = new MessageChannel();
    const request = this.request(1, live.rateHz, true);
    // Played at one loudness whatever the device, as korvus plays live.
    request.normalizeLufs = NORMALIZE_LUFS;
    request.feed = channel.port2;
    request.startSeconds = fromSeconds;
    live.id = request.id;
    this.liveWorker.postMessage(request, [channel.port2]);
    this.note(
      `Playing ${this.file.name}` +
        (this.worklet ? "." : ", through buffered audio: this page is not served over https, and so has no AudioWorklet."),
    );
    const ended = this.whenEnded(request.id);
    try {
      await this.processorLoaded;
      if (context.state !== "running") await context.resume();
    } catch (error) {
      this.note(`Sound cannot start here: ${error.message}.`);
      this.stop();
    }
    const report = (data) => {
      if (data.started) this.startLatencyMs = performance.now() - clickedAt;
      if (data.played !== undefined) this.played(live, data);
    };
    if (live.stopping) {
      // No output will report: the run's end alone settles it.
      live.done = true;
    } else if (this.worklet) {
      const node = new AudioWorkletNode(context, "korvus-output", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      node.connect(this.output.gain);
      node.port.onmessage = (event) => report(event.data);
      node.port.postMessage({ feed: channel.port1 }, [channel.port1]);
      live.node = { port: node.port, stop: () => node.port.postMessage({ stop: true }), disconnect: () => node.disconnect() };
    } else {
      live.node = new BufferedOutput(context, this.output.gain, channel.port1, report);
    }
    this.drawScope();
    const { status, end } = await ended;
    if (request.id === this.displayId) this.lastStatus = status;
    live.end = end;
    live.ended = true;
    // The next or the previous file, asked for: what is left of this one
    // goes unheard.
    if (end === "next" || end === "previous") this.silence(live);
    this.settle(live);
  }

  played(live, report) {
    live.played = report.played;
    if (report.done) {
      live.done = true;
      this.settle(live);
    }
    this.drawStatus();
  }

  // A live run is over once the Worker has ended it and the output has
  // played or dropped what it had. Played to its end, or ended for the next
  // file, the list goes on; ended for the previous file, it goes back.
  settle(live) {
    if (!live.ended || !live.done || this.live !== live) return;
    if (live.node) live.node.disconnect();
    this.live = null;
    this.paused = false;
    const playedThrough = !live.stopping && this.lastStatus === 0;
    if (this.playAfterStop !== null) {
      const at = this.playAfterStop;
      this.playAfterStop = null;
      this.play(at);
      return;
    }
    this.seekSeconds = 0;
    // After an error the console or the note has said why.
    if (this.lastStatus === 0) this.note(`${this.file.name}: press Play to listen again.`);
    else if (this.noteText.textContent.startsWith("Playing")) this.note("");
    this.updateButtons();
    this.draw();
    const next = live.end === "previous" ? this.listIndex - 1 : this.listIndex + 1;
    if (playedThrough && this.listIndex >= 0 && next >= 0 && next < this.list.length) this.choose(next, true);
  }

  // Silences the output at once and sends ESC to the player, as its key
  // would.
  stop() {
    const live = this.live;
    if (!live || live.stopping) return;
    live.stopping = true;
    this.silence(live);
    this.liveWorker.postMessage({ type: "stop", id: live.id });
  }

  // The output falls silent at once, paused or not.
  silence(live) {
    if (this.paused) {
      this.paused = false;
      this.context.resume().catch(() => {});
    }
    if (live.node) live.node.stop();
  }

  // Asks the live run's playback for a PAGE_REQUEST, between its batches.
  ask(action, value) {
    const live = this.live;
    if (!live || live.stopping) return;
    this.liveWorker.postMessage({ type: "request", id: live.id, action, value });
  }

  // Pauses the sound where it is: the context stops its clock, the output
  // plays nothing more, and the Worker waits once it is far enough ahead.
  togglePause() {
    if (!this.live || this.live.stopping) return;
    this.paused = !this.paused;
    if (this.paused) this.context.suspend();
    else this.context.resume();
    this.note(this.paused ? `${this.file.name}: paused. Space or Resume plays on.` : `Playing ${this.file.name}.`);
    this.updateButtons();
  }

  // Where the sound is in the file, in seconds: as the playback counts it,
  // from its last seek and what the output has played since.
  positionSeconds() {
    const live = this.live;
    if (live && live.rateHz) {
      return live.sought.seconds + Math.max(0, live.played - live.sought.at) / live.rateHz;
    }
    return this.seekSeconds;
  }

  // Moves to `seconds` into the file: while it plays, by the playback's own
  // seek, which plays on from there with the very samples of a run that was
  // never interrupted; else Play starts there.
  seek(seconds) {
    if (!this.file || !this.totalSeconds) return;
    if (this.live && !this.live.stopping) {
      this.ask(PAGE_REQUEST.seekTo, Math.max(0, seconds));
      return;
    }
    this.seekSeconds = Math.min(Math.max(0, seconds), Math.max(0, this.totalSeconds - 0.5));
    this.drawStatus();
  }

  // ---- renders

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

  // The overview of the whole file: peaks of a render at the lowest rate,
  // made in the Worker beside the console's run.
  async makeOverview() {
    const file = this.file;
    const request = this.request(2, OVERVIEW_RATE_HZ, false);
    request.overview = true;
    const startedAt = performance.now();
    this.toolWorker.postMessage(request);
    const { status, peaks, bucket, startSeconds } = await this.whenEnded(request.id);
    if (this.file !== file || status !== 0 || !peaks) return;
    this.overviewMs = performance.now() - startedAt;
    this.overview = { peaks, bucket, rateHz: OVERVIEW_RATE_HZ, startSeconds };
    this.drawOverview();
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

  // ---- the controls and what they show

  // Enables what can be used now. Focus on a control that this disables
  // moves to the one that takes its place (Stop after Play, Play after
  // Stop), so that a keyboard user does not lose their place.
  updateButtons() {
    const b = this.buttons;
    const focused = document.activeElement;
    const live = this.live !== null;
    b.play.disabled = !this.file || live;
    b.pause.disabled = !live;
    b.pause.textContent = this.paused ? "Resume" : "Pause";
    b.pause.setAttribute("aria-pressed", String(this.paused));
    b.stop.disabled = !live;
    b.save.disabled = !this.file;
    this.holder.classList.toggle("korvus-idle", !this.file);
    b.previous.disabled = this.listIndex <= 0;
    b.next.disabled = this.listIndex < 0 || this.listIndex + 1 >= this.list.length;
    this.position.disabled = !this.file;
    // The player ignores V through the Sound Blaster.
    const sb = this.device.value === "sb";
    this.volume.disabled = sb;
    this.volume.title = sb ? "The Sound Blaster plays at its own volume: the player's V does not change it." : "";
    if (focused && focused.disabled && this.holder.contains(focused)) {
      const next = [live ? b.stop : b.play, b.play, b.demo].find((button) => !button.disabled);
      next.focus();
    }
  }

  // The console's font, as large as fits 80 columns in the width the
  // player may take, from 16 px down to a legible minimum.
  fitScreen() {
    const parent = this.holder.parentElement;
    if (!parent) return;
    const parentStyle = getComputedStyle(parent);
    const holderStyle = getComputedStyle(this.holder);
    const room =
      parent.clientWidth -
      parseFloat(parentStyle.paddingLeft) -
      parseFloat(parentStyle.paddingRight) -
      parseFloat(holderStyle.paddingLeft) -
      parseFloat(holderStyle.paddingRight) -
      8; // the screen's own padding
    const measure = document.createElement("canvas").getContext("2d");
    measure.font = `${SCREEN_FONT_PX}px ${SCREEN_FONT}`;
    const columnPx = measure.measureText("M".repeat(80)).width / 80 / SCREEN_FONT_PX;
    const size = Math.floor((room / (80 * columnPx)) * 10) / 10;
    this.screen.style.fontSize = `${Math.max(SCREEN_MIN_FONT_PX, Math.min(SCREEN_FONT_PX, size))}px`;
    this.drawOverview();
  }

  // The console panel and the status below it.
  draw() {
    this.drawScreen();
    this.drawStatus();
  }

  drawScreen() {
    // Before a file, the first screen's lines alone, so that it takes the
    // room it needs.
    const first = !this.file && this.grid.rows.length === 1 && this.grid.rows[0].cells.length === 0;
    const lines = first ? this.firstScreen.screenLines().slice(0, this.firstScreen.rows.length) : this.grid.screenLines();
    this.screen.textContent = lines.join("\n");
    if (lines.length !== this.shownLines) {
      this.shownLines = lines.length;
      this.screen.scrollTop = this.screen.scrollHeight; // the cursor's row in view, as on a screen
    }
  }

  // The time, the seek bar and the overview's play position; `shown` is
  // where the seek bar is being dragged to.
  drawStatus(shown) {
    const at = shown ?? this.positionSeconds();
    const total = this.totalSeconds || 0;
    this.timeText.textContent = `${formatTime(at)} / ${formatTime(total)}`;
    this.position.max = String(total);
    if (!this.dragging) this.position.value = String(Math.min(at, total));
    this.position.setAttribute("aria-valuetext", `${formatTime(at)} of ${formatTime(total)}`);
    this.drawOverview(at);
  }

  drawOverview(at = this.positionSeconds()) {
    const canvas = this.overviewCanvas;
    const width = Math.max(1, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
    if (canvas.width !== width) canvas.width = width;
    const { height } = canvas;
    const pen = canvas.getContext("2d");
    pen.fillStyle = "#000";
    pen.fillRect(0, 0, width, height);
    const overview = this.overview;
    const total = this.totalSeconds;
    if (!overview || !total) return;
    const perSecond = overview.rateHz / overview.bucket;
    const first = overview.startSeconds * perSecond;
    pen.fillStyle = "#5c5";
    for (let x = 0; x < width; x++) {
      const from = Math.floor(first + (x / width) * total * perSecond);
      const to = Math.max(from + 1, Math.floor(first + ((x + 1) / width) * total * perSecond));
      let peak = 0;
      for (let i = from; i < to && i < overview.peaks.length; i++) peak = Math.max(peak, overview.peaks[i]);
      const bar = Math.max(1, peak * height);
      pen.fillRect(x, (height - bar) / 2, 1, bar);
    }
    pen.fillStyle = "#fc6";
    pen.fillRect(Math.min(width - 2, Math.round((at / total) * width)), 0, 2, height);
  }

  // The live scope: the sound's last few milliseconds, while it plays.
  drawScope() {
    const pen = this.scope.getContext("2d");
    const { width, height } = this.scope;
    const samples = new Float32Array(this.output.analyser.fftSize);
    const frame = () => {
      pen.fillStyle = "#000";
      pen.fillRect(0, 0, width, height);
      if (!this.live) return;
      this.output.analyser.getFloatTimeDomainData(samples);
      pen.strokeStyle = "#5c5";
      pen.beginPath();
      for (let x = 0; x < width; x++) {
        const y = (0.5 - samples[Math.floor((x / width) * samples.length)] / 2) * height;
        if (x === 0) pen.moveTo(x, y);
        else pen.lineTo(x, y);
      }
      pen.stroke();
      requestAnimationFrame(frame);
    };
    if (!this.scoping) {
      this.scoping = true;
      requestAnimationFrame(() => {
        this.scoping = false;
        frame();
      });
    }
  }
}
