// One module for all three places it runs: the page, its Worker and its
// AudioWorklet.
if (typeof registerProcessor === "function") {
  defineOutputProcessor();
} else if (typeof document !== "undefined") {
  startPage();
} else if (typeof WorkerGlobalScope !== "undefined") {
  startWorker();
}
