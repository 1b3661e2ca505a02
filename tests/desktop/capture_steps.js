// Steps of capture_test.sh, run by the probe in one of Murla's windows. The
// lines "//@harness NAME" are replaced by the capture module built as a
// classic script (capture_harness.mjs): "worklet" loads the application's
// pcm-processor asset, "fallback" a worklet URL that does not exist. Between
// the steps the test plays speech into the virtual microphone.
//@harness worklet
//@harness fallback
// The web view starts no capture in a page that is not shown: the overlay is
// revealed before each run, as it is when a dictation starts (its voice
// runtime may hide it again in between).
const revealOverlay = async () => {
  if (location.pathname === "/overlay.html") await window.__MURLA__.invoke("show_overlay");
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
window.__captures = { worklet: murlaCaptureWorklet, fallback: murlaCaptureFallback };
// Every converted block is reduced to an energy envelope of 10 ms frames
// (160 samples at 16 kHz) as it arrives.
// The probe waits 30 s for a step's answer: a step ends its own waits
// by stepDeadline (performance.now() time), which leaves it a margin.
window.__startRun = async (capture, stepDeadline) => {
  const run = {
    blocks: 0,
    sizes: {},
    envelope: [],
    samples: 0,
    firstAt: 0,
    firstSize: 0,
    lastAt: 0,
    started: false,
    startMs: null,
    error: null,
  };
  window.__run = run;
  await revealOverlay();
  let sum = 0;
  let count = 0;
  const startedAt = performance.now();
  try {
    await capture.startCapture(undefined, (buffer) => {
      const block = new Int16Array(buffer);
      const now = performance.now();
      if (run.blocks === 0) {
        run.firstAt = now;
        run.firstSize = block.length;
      }
      run.lastAt = now;
      run.blocks += 1;
      run.samples += block.length;
      run.sizes[block.length] = (run.sizes[block.length] || 0) + 1;
      for (const v of block) {
        sum += v * v;
        if (++count === 160) {
          run.envelope.push(Math.round(Math.sqrt(sum / 160)));
          sum = 0;
          count = 0;
        }
      }
    });
    run.started = true;
    run.startMs = Math.round(performance.now() - startedAt);
    // A started capture can take a while to deliver on a loaded machine: the
    // test plays its speech only once audio flows (a quarter of a second of
    // it has arrived), so that no part of the speech falls before the
    // capture's first block.
    while (run.samples < 4000 && performance.now() < stepDeadline) await sleep(50);
  } catch (e) {
    run.error = String((e && e.message) || e);
  }
  let inputs;
  try {
    inputs = (await capture.listAudioInputs()).map((d) => d.label);
  } catch (e) {
    inputs = "error: " + e;
  }
  return { started: run.started, startMs: run.startMs, error: run.error, inputs };
};
window.__finishRun = async (capture) => {
  // The speech has been played; on a loaded machine its last blocks may
  // still be on their way. The run ends once the envelope has been quiet
  // for half a second after its loudest frame (at most 10 s from here).
  const run = window.__run;
  const quietTail = () => {
    const envelope = run.envelope;
    const peak = Math.max(0, ...envelope);
    const loudest = envelope.lastIndexOf(peak);
    const tail = envelope.slice(-50);
    return envelope.length - loudest > 50 && tail.every((v) => v < Math.max(200, peak * 0.05));
  };
  await sleep(400);
  for (let waited = 0; !quietTail() && waited < 10000; waited += 100) await sleep(100);
  const fallback = capture.isUsingCaptureFallback();
  capture.stopCapture();
  const seconds = (run.lastAt - run.firstAt) / 1000;
  return {
    fallback,
    blocks: run.blocks,
    sizes: run.sizes,
    rate: seconds > 0 ? (run.samples - run.firstSize) / seconds : 0,
    envelope: run.envelope,
  };
};
const stepDeadline = performance.now() + 27000;
const result = { page: location.pathname, mediaDevices: typeof navigator.mediaDevices?.getUserMedia };
// What the page's policy makes of a worklet from a data: URL (the reason the
// processor is an asset of the app's origin).
try {
  const probeContext = new AudioContext();
  const source =
    "registerProcessor('probe-processor', class extends AudioWorkletProcessor { process() { return true; } });";
  await Promise.race([
    probeContext.audioWorklet.addModule("data:application/javascript;base64," + btoa(source)),
    sleep(3000).then(() => Promise.reject(new Error("timeout"))),
  ]);
  result.dataUrlWorklet = "loaded";
  probeContext.close();
} catch {
  result.dataUrlWorklet = "refused";
}
result.run = await window.__startRun(window.__captures.worklet, stepDeadline);
return result;
//--
const stepDeadline = performance.now() + 27000;
const result = { worklet: await window.__finishRun(window.__captures.worklet) };
result.run = await window.__startRun(window.__captures.fallback, stepDeadline);
return result;
//--
return { fallback: await window.__finishRun(window.__captures.fallback) };
