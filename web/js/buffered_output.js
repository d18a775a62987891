// The page's sound where AudioWorklet is missing (a page served over plain
// http from another host than this machine is not a secure context, and
// browsers give it no AudioWorklet): each block of samples from the Worker
// becomes an AudioBufferSourceNode, scheduled to start where the one before
// ends. The samples are the same; it reports how far it has played as the
// worklet does, to the Worker through the feed and to the page.

// The first block starts this far ahead of the context's clock, and so does
// any block that comes late.
const BUFFERED_LEAD_SECONDS = 0.05;
// How often it reports: a little more often than the worklet does.
const BUFFERED_REPORT_MS = 20;

class BufferedOutput {
  constructor(context, destination, feed, onReport) {
    this.context = context;
    this.destination = destination;
    this.feed = feed;
    this.onReport = onReport;
    this.blocks = []; // scheduled: { source, start, samples, peak }
    this.nextStart = 0;
    this.played = 0; // samples of the blocks that have finished
    this.ended = false;
    this.stopped = false;
    this.started = false;
    feed.onmessage = (event) => this.take(event.data);
    this.timer = setInterval(() => this.report(), BUFFERED_REPORT_MS);
  }

  take(message) {
    if (this.stopped) return;
    if (message.flush) {
      // A seek: what was scheduled goes unplayed, counted as played.
      this.cancel();
      this.played = message.at;
      this.nextStart = 0;
    }
    if (message.samples && message.samples.length > 0) {
      const samples = message.samples;
      const rate = this.context.sampleRate;
      const buffer = this.context.createBuffer(1, samples.length, rate);
      buffer.copyToChannel(samples, 0);
      const source = this.context.createBufferSource();
      source.buffer = buffer;
      source.connect(this.destination);
      this.nextStart = Math.max(this.nextStart, this.context.currentTime + BUFFERED_LEAD_SECONDS);
      source.start(this.nextStart);
      let peak = 0;
      for (const value of samples) peak = Math.max(peak, Math.abs(value));
      this.blocks.push({ source, start: this.nextStart, samples: samples.length, peak });
      this.nextStart += samples.length / rate;
    }
    if (message.end) {
      this.ended = true;
      this.report();
    }
  }

  report() {
    if (this.stopped) return;
    const now = this.context.currentTime;
    const rate = this.context.sampleRate;
    let peak = 0;
    while (this.blocks.length > 0 && this.blocks[0].start + this.blocks[0].samples / rate <= now) {
      const block = this.blocks.shift();
      this.played += block.samples;
      peak = Math.max(peak, block.peak);
      block.source.disconnect();
    }
    let playing = 0;
    const first = this.blocks[0];
    if (first && first.start < now) {
      playing = Math.min(first.samples - 1, Math.floor((now - first.start) * rate));
      peak = Math.max(peak, first.peak);
    }
    const played = this.played + playing;
    if (!this.started && played > 0) {
      this.started = true;
      this.onReport({ started: true });
    }
    const done = this.ended && this.blocks.length === 0;
    if (done) this.finish();
    this.send({ played, peak, done });
  }

  // Silences it at once: what was scheduled is cancelled.
  stop() {
    if (this.stopped) return;
    this.cancel();
    this.finish();
    this.send({ played: this.played, peak: 0, done: true });
  }

  cancel() {
    for (const block of this.blocks) {
      block.source.stop();
      block.source.disconnect();
    }
    this.blocks = [];
  }

  send(state) {
    this.feed.postMessage(state);
    this.onReport(state);
  }

  // Takes and reports nothing more; before its last report, which may
  // disconnect it.
  finish() {
    this.stopped = true;
    clearInterval(this.timer);
    this.feed.onmessage = null;
  }

  disconnect() {
    this.stop();
  }
}
