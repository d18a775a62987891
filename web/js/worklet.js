// The AudioWorklet side: plays the blocks of samples that the Worker sends
// straight to it, reports how far it has played, drops what it holds at a
// seek, and falls silent at once on a stop.

// Reports go out every this many samples: about 20 ms at 48 kHz.
const REPORT_SAMPLES = 1024;

function defineOutputProcessor() {
  class KorvusOutput extends AudioWorkletProcessor {
    constructor() {
      super();
      this.blocks = [];
      this.offset = 0; // into blocks[0]
      this.played = 0;
      this.sinceReport = 0;
      this.peak = 0;
      this.feed = null; // the port from the Worker
      this.ended = false; // the Worker has sent the last block
      this.stopped = false;
      this.started = false;
      this.port.onmessage = (event) => this.command(event.data);
    }

    command(message) {
      if (message.feed) {
        this.feed = message.feed;
        this.feed.onmessage = (event) => this.take(event.data);
      }
      if (message.stop) {
        this.stopped = true;
        this.blocks = [];
        this.report(true);
      }
    }

    take(message) {
      if (this.stopped) return;
      if (message.flush) {
        // A seek: what came before it goes unplayed, counted as played.
        this.blocks = [];
        this.offset = 0;
        this.played = message.at;
      }
      if (message.samples) this.blocks.push(message.samples);
      if (message.end) this.ended = true;
    }

    process(inputs, outputs) {
      const out = outputs[0][0];
      let i = 0;
      while (i < out.length && this.blocks.length > 0) {
        const block = this.blocks[0];
        const n = Math.min(out.length - i, block.length - this.offset);
        for (let k = 0; k < n; k++) {
          const value = block[this.offset + k];
          out[i + k] = value;
          const magnitude = Math.abs(value);
          if (magnitude > this.peak) this.peak = magnitude;
        }
        i += n;
        this.offset += n;
        if (this.offset === block.length) {
          this.blocks.shift();
          this.offset = 0;
        }
      }
      out.fill(0, i);
      if (i > 0 && !this.started) {
        this.started = true;
        this.port.postMessage({ started: true });
      }
      this.played += i;
      this.sinceReport += i;
      const drained = this.ended && this.blocks.length === 0;
      if (this.sinceReport >= REPORT_SAMPLES || drained) this.report(drained);
      return !drained && !this.stopped;
    }

    // Tells the Worker and the page how far playback has come.
    report(done) {
      const state = { played: this.played, peak: this.peak, done };
      if (this.feed) this.feed.postMessage(state);
      this.port.postMessage(state);
      this.sinceReport = 0;
      this.peak = 0;
    }
  }
  registerProcessor("korvus-output", KorvusOutput);
}
