// Soundfiles made to order for the browser tests: one of each type, an empty
// file, one of only a header, and one that outgrows the player's ring.
// `node fixtures.mjs DIR` writes them into DIR.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const HEADER_BYTES = 32;

// A 32-byte header with the divisor and type, then `payload_bytes` bytes of
// a fixed pseudo-random sequence, so that every code value occurs.
export function soundfile(divisor, fileType, payloadBytes, seed = 1) {
  const bytes = new Uint8Array(HEADER_BYTES + payloadBytes);
  bytes[0] = divisor;
  bytes[6] = fileType;
  let state = seed >>> 0;
  for (let i = HEADER_BYTES; i < bytes.length; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// A type-0 file of a slow sine in 4-bit codes, masked by a counter that
// starts at `start`: the player has to find that start in the file to play
// it as it was meant.
export function maskedSine(divisor, start, payloadBytes) {
  const bytes = new Uint8Array(HEADER_BYTES + payloadBytes);
  bytes[0] = divisor;
  let counter = start;
  const mask = () => {
    counter = (counter + 1) & 0xff;
    return (counter >> 4) ^ (counter & 15);
  };
  for (let i = 0; i < payloadBytes; i++) {
    const code = (k) => Math.round(7.5 + 7 * Math.sin((2 * Math.PI * (2 * i + k)) / 61));
    const high = code(0) ^ mask();
    const low = code(1) ^ mask();
    bytes[HEADER_BYTES + i] = (high << 4) | low;
  }
  return bytes;
}

// name -> bytes. Short enough that a run of each takes well under a second.
export function fixtures() {
  return {
    "sb.kvs": soundfile(110, 0, 12000, 1), // converted card recording
    "twobit.kvs": soundfile(180, 1, 6000, 2), // 2-bit codes
    "delta.kvs": soundfile(150, 2, 9000, 3), // masked delta codes
    "pas.kvs": soundfile(120, 3, 10000, 4), // converted Pro AudioSpectrum
    "long.kvs": soundfile(200, 0, 450000, 5), // larger than the ring
    "empty.kvs": new Uint8Array(0),
    "header.kvs": soundfile(110, 0, 0),
    "masked.kvs": maskedSine(120, 77, 20000), // a mask start to be found
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2];
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(fixtures())) writeFileSync(join(dir, name), bytes);
}
