// The page's files: a list of them (from ?list=, a dropped folder or several
// picked files), and what each holds.

// The bytes korvus-info reads of a file: the header and the payload's first
// part, where it looks for the mask counter's start.
const DESCRIBED_BYTES = 32 + 1024 * 1024;

// The bytes of a file's start in which korvus looks for another format's.
const FOREIGN_SIGNATURE_BYTES = 12;

// The names of a list file: a JSON array of names (or of objects with a
// `file`), or plain text with a name on each line (# starts a comment).
function listNames(text) {
  const trimmed = text.trim();
  if (trimmed.startsWith("[")) {
    const entries = JSON.parse(trimmed);
    return entries.map((entry) => (typeof entry === "string" ? entry : entry && entry.file)).filter((name) => typeof name === "string" && name !== "");
  }
  return trimmed
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"));
}

// The soundfiles in a dropped folder and its subfolders, by path.
async function filesOfEntry(entry) {
  if (entry.isFile) {
    if (!/\.kvs$/i.test(entry.name)) return [];
    return [await new Promise((resolve, reject) => entry.file(resolve, reject))];
  }
  if (!entry.isDirectory) return [];
  const reader = entry.createReader();
  const entries = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    entries.push(...batch);
  }
  entries.sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
  const files = [];
  for (const child of entries) files.push(...(await filesOfEntry(child)));
  return files;
}

// The first `count` bytes of a URL's file and its size, without fetching
// the rest; servers that ignore ranges send it whole, and reading stops.
async function fetchStart(url, count) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
  const length = Number(response.headers.get("Content-Length"));
  const reader = response.body.getReader();
  const parts = [];
  let got = 0;
  while (got < count) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    got += value.length;
  }
  const complete = got < count;
  if (!complete) reader.cancel().catch(() => {});
  const bytes = new Uint8Array(Math.min(got, count));
  let at = 0;
  for (const part of parts) {
    const n = Math.min(part.length, bytes.length - at);
    bytes.set(part.subarray(0, n), at);
    at += n;
  }
  return { bytes, size: complete ? got : Number.isFinite(length) && length > 0 ? length : got };
}

// What the list shows of a file: its type, play time and mask start, from
// korvus-info's description, or why it is not a soundfile.
function describeEntry(info) {
  if (!info) return "";
  if (info.error) return info.error;
  const foreign = info.not_a_soundfile;
  if (foreign && foreign.starts_as) return `not a soundfile: it starts as a ${foreign.starts_as} file does`;
  if (info.type === undefined) return info.size_bytes === 0 ? "empty" : "no header";
  const parts = [`type ${info.type}, ${info.type_name}`];
  if (info.play_seconds !== undefined) parts.push(formatTime(info.play_seconds));
  const start = info.scramble_start;
  if (start) parts.push(`mask start ${start.found}, confidence ${start.confidence.toFixed(2)}`);
  if (foreign && foreign.extension) parts.push(`named ${foreign.extension}, maybe no soundfile`);
  return parts.join(" · ");
}
