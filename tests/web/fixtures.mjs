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
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2];
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(fixtures())) writeFileSync(join(dir, name), bytes);
}
