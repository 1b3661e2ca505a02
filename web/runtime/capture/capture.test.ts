// Starting and stopping the microphone capture against stand-ins for the
// web platform's media capture and Web Audio objects, under fake timers:
// the worklet path, the fallback triggers, the start time-outs, a stop that
// overtakes a start, and the device list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../diagnostics", () => ({ logDiagnostic: vi.fn() }));

import { logDiagnostic } from "../diagnostics";
import {
  catchUpCapture,
  CONTEXT_RESUME_TIMEOUT_MS,
  GET_USER_MEDIA_TIMEOUT_MS,
  isUsingCaptureFallback,
  listAudioInputs,
  startCapture,
  stopCapture,
  releaseCapture,
  MICROPHONE_RELEASE_DELAY_MS,
} from "./capture";
import { PCM_PROCESSOR_URL } from "./worklet-url";

class FakeTrack {
  stopped = false;
  readonly label = "VirtualMic";
  stop() {
    this.stopped = true;
  }
  getSettings() {
    return { sampleRate: 48000 };
  }
}

class FakeStream {
  readonly track = new FakeTrack();
  getTracks() {
    return [this.track];
  }
  getAudioTracks() {
    return [this.track];
  }
}

class FakeNode {
  readonly connections: unknown[] = [];
  disconnected = 0;
  connect(target: unknown) {
    this.connections.push(target);
    return target;
  }
  disconnect() {
    this.disconnected += 1;
  }
}

class FakeScriptProcessor extends FakeNode {
  onaudioprocess: ((event: { inputBuffer: { getChannelData(n: number): Float32Array } }) => void) | null = null;
  constructor(
    readonly bufferSize: number,
    readonly inputs: number,
    readonly outputs: number,
  ) {
    super();
  }
  feed(samples: Float32Array) {
    this.onaudioprocess?.({ inputBuffer: { getChannelData: () => samples } });
  }
}

interface Scenario {
  addModule: (url: string) => Promise<void>;
  resume: () => Promise<void>;
  initialState: AudioContextState;
  refuseOptions: number;
}

let scenario: Scenario;
let contexts: FakeContext[] = [];
let workletNodes: FakeWorkletNode[] = [];

class FakeContext {
  readonly sampleRate = 48000;
  state: AudioContextState = scenario.initialState;
  readonly destination = new FakeNode();
  readonly source = new FakeNode();
  readonly processors: FakeScriptProcessor[] = [];
  readonly moduleUrls: string[] = [];
  closed = false;
  readonly audioWorklet = {
    addModule: (url: string) => {
      this.moduleUrls.push(url);
      return scenario.addModule(url);
    },
  };
  constructor(readonly options?: AudioContextOptions) {
    if (options !== undefined && scenario.refuseOptions > 0) {
      scenario.refuseOptions -= 1;
      throw new TypeError("option not supported");
    }
    contexts.push(this);
  }
  createMediaStreamSource() {
    return this.source;
  }
  createScriptProcessor(size: number, inputs: number, outputs: number) {
    const p = new FakeScriptProcessor(size, inputs, outputs);
    this.processors.push(p);
    return p;
  }
  resume() {
    return scenario.resume().then(() => {
      this.state = "running";
    });
  }
  close() {
    this.closed = true;
    this.state = "closed";
    return Promise.resolve();
  }
}

class FakeWorkletNode extends FakeNode {
  readonly port: { onmessage: ((e: { data: unknown }) => void) | null } = { onmessage: null };
  constructor(
    readonly context: FakeContext,
    readonly name: string,
    readonly options: AudioWorkletNodeOptions,
  ) {
    super();
    workletNodes.push(this);
  }
  post(data: unknown) {
    this.port.onmessage?.({ data });
  }
}

let getUserMedia: ReturnType<typeof vi.fn>;
let streams: FakeStream[];

function installPlatform() {
  streams = [];
  getUserMedia = vi.fn(async () => {
    const s = new FakeStream();
    streams.push(s);
    return s;
  });
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("AudioWorkletNode", FakeWorkletNode);
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      getUserMedia,
      enumerateDevices: async () => [
        { kind: "audioinput", deviceId: "default", label: "VirtualMic" },
        { kind: "audiooutput", deviceId: "out", label: "Speakers" },
        { kind: "audioinput", deviceId: "usb", label: "" },
      ],
    },
  });
}

const messages = () => vi.mocked(logDiagnostic).mock.calls.map((c) => `${c[0]}:${c[2]}`);
const detailOf = (message: string) => vi.mocked(logDiagnostic).mock.calls.find((c) => c[2] === message)?.[3];
const pcm = (...samples: number[]) => Int16Array.from(samples).buffer;

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(logDiagnostic).mockClear();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  contexts = [];
  workletNodes = [];
  scenario = {
    addModule: async () => undefined,
    resume: async () => undefined,
    initialState: "running",
    refuseOptions: 0,
  };
  installPlatform();
});

afterEach(() => {
  stopCapture();
  releaseCapture();
  vi.unstubAllGlobals();
});

describe("the worklet path", () => {
  it("loads pcm-processor from the app's origin and hands every block to the consumer", async () => {
    const received: ArrayBuffer[] = [];
    await startCapture("mic-7", (b) => received.push(b));

    expect(getUserMedia).toHaveBeenCalledWith({
      audio: {
        channelCount: 1,
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
        deviceId: { exact: "mic-7" },
      },
    });
    const context = contexts[0]!;
    expect(context.options).toEqual({ latencyHint: "interactive", sinkId: { type: "none" } });
    expect(context.moduleUrls).toEqual([PCM_PROCESSOR_URL]);
    expect(PCM_PROCESSOR_URL).toMatch(/^\/[^:]*pcm-processor/);
    const node = workletNodes[0]!;
    expect([node.name, node.options]).toEqual([
      "pcm-processor",
      { numberOfInputs: 1, numberOfOutputs: 0, processorOptions: { targetRate: 16000, inputRate: 48000 } },
    ]);
    expect(context.source.connections).toEqual([node]);

    node.post({ rms: 0.25, sampleRate: 16000 });
    node.post({ rms: 0.5, sampleRate: 16000, pcm: pcm(100, -300, 7) });
    node.post({ rms: 0.5, sampleRate: 16000, pcm: pcm(1) });
    vi.advanceTimersByTime(2000);
    expect(isUsingCaptureFallback()).toBe(false);
    expect(received.map((b) => Array.from(new Int16Array(b)))).toEqual([[100, -300, 7], [1]]);
    expect(detailOf("AudioContext 就绪")).toEqual({
      contextState: "running",
      inputSampleRate: 48000,
      targetSampleRate: 16000,
      ratio: 3,
    });
    expect(detailOf("收到首个 RMS")).toEqual({ rms: 0.25, sampleRate: 16000 });
    expect(detailOf("收到首个 PCM 帧")).toEqual({ samples: 3, peak: 300, byteLength: 6, sampleRate: 16000 });
    expect(detailOf("麦克风采集已启动")).toEqual({
      requestedDeviceId: "mic-7",
      trackLabel: "VirtualMic",
      trackSettings: { sampleRate: 48000 },
    });

    stopCapture();
    node.post({ rms: 0.5, sampleRate: 16000, pcm: pcm(5) });
    expect(received).toHaveLength(2);
    expect(detailOf("采集停止汇总")).toEqual({
      contextSampleRate: 48000,
      actualSampleRate: 16000,
      targetSampleRate: 16000,
      usingFallback: false,
    });
    // Detached at once; the microphone and the context are released after.
    expect([streams[0]!.track.stopped, context.closed, node.port.onmessage]).toEqual([false, false, null]);
    releaseCapture();
    expect([streams[0]!.track.stopped, context.closed]).toEqual([true, true]);
  });

  it("asks for no device constraint without a device id and tries fewer context options when refused", async () => {
    scenario.refuseOptions = 1;
    await startCapture(undefined, () => undefined);
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    expect(contexts[0]!.options).toEqual({ latencyHint: "interactive" });
  });

  it("resumes a suspended context before the worklet node is made", async () => {
    scenario.initialState = "suspended";
    await startCapture(undefined, () => undefined);
    expect(contexts[0]!.state).toBe("running");
    expect(workletNodes).toHaveLength(1);
  });
});

describe("catching up before a stop", () => {
  // 20 ms blocks of 320 samples, as the worklet posts them.
  const block = () => new Int16Array(320).buffer;
  const settledAfter = async (wait: Promise<void>, ms: number) => {
    let settled = false;
    void wait.then(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(ms);
    return settled;
  };

  it.each([
    // [what happens, ms of audio delivered over 1000 ms, blocks that come late, settled at once, settled after the late ones]
    ["every block came in time", 1000, 0, true, true],
    ["within one block and the slack", 960, 0, true, true],
    ["just past one block and the slack", 900, 0, false, false],
    ["half a second is late and then comes", 500, 25, false, true],
    ["half a second is late and only part of it comes", 500, 10, false, false],
  ])("%s", async (_what, deliveredMs, lateBlocks, atOnce, afterLate) => {
    const received: ArrayBuffer[] = [];
    await startCapture(undefined, (b) => received.push(b));
    const node = workletNodes[0]!;
    node.post({ sampleRate: 16000, pcm: block() });
    await vi.advanceTimersByTimeAsync(1000);
    for (let ms = 20; ms < deliveredMs; ms += 20) node.post({ sampleRate: 16000, pcm: block() });
    const wait = catchUpCapture(1500);
    expect(await settledAfter(wait, 0)).toBe(atOnce);
    for (let i = 0; i < lateBlocks; i += 1) node.post({ sampleRate: 16000, pcm: block() });
    expect(await settledAfter(wait, 0)).toBe(afterLate);
    expect(received).toHaveLength(Math.round(deliveredMs / 20) + lateBlocks);
    // Whatever comes, the wait ends by its limit.
    expect(await settledAfter(wait, 1500)).toBe(true);
  });

  it("ends the wait when the capture stops, and waits for nothing before the first block", async () => {
    await startCapture(undefined, () => undefined);
    expect(await settledAfter(catchUpCapture(1500), 0)).toBe(true);
    workletNodes[0]!.post({ sampleRate: 16000, pcm: block() });
    await vi.advanceTimersByTimeAsync(1000);
    const wait = catchUpCapture(1500);
    expect(await settledAfter(wait, 0)).toBe(false);
    stopCapture();
    expect(await settledAfter(wait, 0)).toBe(true);
    expect(detailOf("停止前等待音频追上")).toMatchObject({ caughtUp: false });
  });
});

describe("the release of a stopped capture", () => {
  it.each([
    ["releaseCapture", () => releaseCapture()],
    ["the delay after the stop", () => vi.advanceTimersByTime(MICROPHONE_RELEASE_DELAY_MS)],
    ["the next start", () => void startCapture(undefined, () => undefined).catch(() => undefined)],
  ])("stops the tracks and closes the context on %s, not before", async (_name, trigger) => {
    const received: ArrayBuffer[] = [];
    await startCapture(undefined, (b) => received.push(b));
    const [stream, context, node] = [streams[0]!, contexts[0]!, workletNodes[0]!];
    stopCapture();
    vi.advanceTimersByTime(MICROPHONE_RELEASE_DELAY_MS - 1);
    node.post({ rms: 0.5, sampleRate: 16000, pcm: pcm(5) });
    expect([stream.track.stopped, context.closed, received.length]).toEqual([false, false, 0]);
    trigger();
    expect([stream.track.stopped, context.closed]).toEqual([true, true]);
    expect(messages()).not.toContain("warn:startCapture 清理残留状态");
  });

  it("releases each stopped capture once", async () => {
    await startCapture(undefined, () => undefined);
    stopCapture();
    const close = vi.spyOn(contexts[0]!, "close");
    await startCapture(undefined, () => undefined);
    stopCapture();
    expect([streams[0]!.track.stopped, streams[1]!.track.stopped]).toEqual([true, false]);
    releaseCapture();
    releaseCapture();
    vi.advanceTimersByTime(MICROPHONE_RELEASE_DELAY_MS);
    expect([streams[1]!.track.stopped, contexts[1]!.closed]).toEqual([true, true]);
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe("the fallback", () => {
  const fallbackCase = async (setup: () => void, advanceMs: number) => {
    setup();
    const received: number[][] = [];
    const started = startCapture(undefined, (b) => received.push(Array.from(new Int16Array(b))));
    await vi.advanceTimersByTimeAsync(advanceMs);
    await started;
    return received;
  };

  it.each<[string, () => void, number, number, string | null]>([
    [
      "the worklet module fails to load",
      () => (scenario.addModule = () => Promise.reject(new Error("404"))),
      0,
      0,
      null,
    ],
    [
      "loading takes 2 s",
      () => (scenario.addModule = () => new Promise((r) => setTimeout(r, 2000))),
      2500,
      0,
      "warn:AudioWorklet 超时，切换 ScriptProcessorNode 兜底",
    ],
    [
      "loading never ends (given up after 3 s)",
      () => (scenario.addModule = () => new Promise(() => undefined)),
      3500,
      0,
      "warn:AudioWorklet 超时，切换 ScriptProcessorNode 兜底",
    ],
    [
      "the worklet stays silent for 800 ms",
      () => undefined,
      800,
      1,
      "warn:AudioWorklet 静默，切换 ScriptProcessorNode 兜底",
    ],
  ])("takes over when %s", async (_, setup, advanceMs, nodesMade, warning) => {
    const received = await fallbackCase(setup, advanceMs);
    const context = contexts[0]!;
    expect(isUsingCaptureFallback()).toBe(true);
    expect(workletNodes).toHaveLength(nodesMade);
    expect(context.processors).toHaveLength(1);
    const processor = context.processors[0]!;
    expect([processor.bufferSize, processor.inputs, processor.outputs]).toEqual([4096, 1, 1]);
    expect(context.source.connections.at(-1)).toBe(processor);
    expect(processor.connections).toEqual([context.destination]);
    if (warning) expect(messages()).toContain(warning);
    expect(detailOf("ScriptProcessorNode 兜底已激活")).toEqual({
      bufferSize: 4096,
      inputSampleRate: 48000,
      targetSampleRate: 16000,
    });
    if (nodesMade === 1) expect(workletNodes[0]!.port.onmessage).toBeNull();

    // 4096 frames at 48 kHz give 1365 samples at 16 kHz.
    processor.feed(new Float32Array(4096).fill(0.5));
    expect(received).toHaveLength(1);
    expect(received[0]).toHaveLength(1365);
    expect(received[0]![0]).toBe(16383);
    expect(messages()).toEqual(
      expect.arrayContaining(["info:收到首个 RMS (ScriptProcessor)", "info:收到首个 PCM 帧 (ScriptProcessor)"]),
    );
  });

  it("is not replaced by a worklet that answers after the fallback took over", async () => {
    await fallbackCase(() => undefined, 800);
    workletNodes[0]!.post({ rms: 1, sampleRate: 16000, pcm: pcm(1) });
    vi.advanceTimersByTime(5000);
    expect(isUsingCaptureFallback()).toBe(true);
    expect(contexts[0]!.processors).toHaveLength(1);
  });

  it("does not take over from a worklet that sent data in time", async () => {
    await startCapture(undefined, () => undefined);
    vi.advanceTimersByTime(700);
    workletNodes[0]!.post({ rms: 0, sampleRate: 16000 });
    vi.advanceTimersByTime(5000);
    expect(isUsingCaptureFallback()).toBe(false);
    expect(contexts[0]!.processors).toHaveLength(0);
  });
});

describe("start failures", () => {
  it.each<[string, () => void, number, string]>([
    [
      "the microphone never answers",
      () => getUserMedia.mockImplementation(() => new Promise(() => undefined)),
      GET_USER_MEDIA_TIMEOUT_MS,
      "microphone_open_timeout",
    ],
    [
      "the audio context never resumes",
      () => {
        scenario.initialState = "suspended";
        scenario.resume = () => new Promise(() => undefined);
      },
      CONTEXT_RESUME_TIMEOUT_MS,
      "audio_context_resume_timeout",
    ],
  ])("fails with a time-out when %s", async (_, setup, timeoutMs, code) => {
    setup();
    const started = startCapture("mic", () => undefined).catch((e: { code?: string; message: string }) => e);
    await vi.advanceTimersByTimeAsync(timeoutMs - 1);
    let settled = false;
    void started.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = (await started) as { code?: string; message: string };
    expect(error.code).toBe(code);
    expect(error.message).toMatch(/超时/);
    expect(messages()).toContain("error:启动麦克风采集失败");
    expect(detailOf("启动麦克风采集失败")).toMatchObject({ requestedDeviceId: "mic" });
    for (const s of streams) expect(s.track.stopped).toBe(true);
    for (const c of contexts) expect(c.closed).toBe(true);
  });

  it("stops a microphone stream that arrives after the time-out", async () => {
    let deliver: (s: FakeStream) => void = () => undefined;
    getUserMedia.mockImplementation(() => new Promise((r) => (deliver = r)));
    const started = startCapture(undefined, () => undefined).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(GET_USER_MEDIA_TIMEOUT_MS);
    await started;
    const late = new FakeStream();
    deliver(late);
    await vi.advanceTimersByTimeAsync(0);
    expect(late.track.stopped).toBe(true);
    expect(contexts).toHaveLength(0);
  });

  it("passes the platform's refusal on after a full tear-down", async () => {
    const refusal = new DOMException("Permission denied", "NotAllowedError");
    getUserMedia.mockRejectedValue(refusal);
    await expect(startCapture(undefined, () => undefined)).rejects.toBe(refusal);
    expect(detailOf("启动麦克风采集失败")).toEqual({
      requestedDeviceId: "default",
      error: "NotAllowedError: Permission denied",
    });
  });

  it("fails without any AudioContext", async () => {
    vi.stubGlobal("AudioContext", undefined);
    await expect(startCapture(undefined, () => undefined)).rejects.toThrow(
      "Current browser does not support AudioContext",
    );
    expect(streams[0]!.track.stopped).toBe(true);
  });

  it("leaves nothing open when a stop overtakes the start", async () => {
    let deliver: (s: FakeStream) => void = () => undefined;
    getUserMedia.mockImplementation(() => new Promise((r) => (deliver = r)));
    const received: ArrayBuffer[] = [];
    const started = startCapture(undefined, (b) => received.push(b)).catch((e: Error) => e);
    stopCapture();
    const stream = new FakeStream();
    deliver(stream);
    expect(((await started) as Error).message).toBe("audio_capture_stopped");
    expect(stream.track.stopped).toBe(true);
    expect(contexts).toHaveLength(0);
    expect(messages()).not.toContain("error:启动麦克风采集失败");
  });

  it("cleans up what an earlier capture left behind", async () => {
    await startCapture(undefined, () => undefined);
    const first = contexts[0]!;
    await startCapture(undefined, () => undefined);
    expect(first.closed).toBe(true);
    expect(detailOf("startCapture 清理残留状态")).toEqual({
      hadAudioCtx: true,
      priorCtxState: "running",
      hadWorklet: true,
      hadStream: true,
    });
  });
});

it("lists the audio inputs only", async () => {
  expect(await listAudioInputs()).toEqual([
    { deviceId: "default", label: "VirtualMic" },
    { deviceId: "usb", label: "" },
  ]);
});
