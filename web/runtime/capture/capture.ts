// Microphone capture of the voice runtime: the media stream through a Web
// Audio graph into "pcm-processor" on the audio worklet thread, or, when the
// worklet cannot be loaded, loads too slowly or stays silent, through a
// ScriptProcessorNode on the script thread. Every converted block goes to the
// one PCM consumer at once; nothing is kept here. There is at most one
// capture; its state is module-wide.

import { logDiagnostic } from "../diagnostics";
import { createPcmConverter, pcmPeak, TARGET_SAMPLE_RATE, type PcmConverter } from "./convert";
import type { PcmWorkletMessage } from "./pcm-processor";
import { PCM_PROCESSOR_URL } from "./worklet-url";
import { platformErrorText as errorText } from "../../shell/error-text";

/** Receives each converted block: 16 kHz mono signed 16-bit samples. */
export type PcmConsumer = (pcm: ArrayBuffer) => void;

/** One microphone of the web view. Labels stay empty until access was granted. */
export interface AudioInputDevice {
  readonly deviceId: string;
  readonly label: string;
}

/** The worklet must have loaded by then, else the fallback takes over. */
export const WORKLET_LOAD_RACE_MS = 1500;
/** The worklet node must have posted a message by then, else the fallback takes over. */
export const WORKLET_SILENCE_MS = 800;
/** Loading the worklet module gives up after this. */
export const WORKLET_ADD_MODULE_TIMEOUT_MS = 3000;
/** Opening the microphone fails the capture after this. */
export const GET_USER_MEDIA_TIMEOUT_MS = 10000;
/** Resuming a suspended audio context fails the capture after this. */
export const CONTEXT_RESUME_TIMEOUT_MS = 3000;
/** Frames per block of the script-thread fallback. */
export const FALLBACK_BUFFER_SIZE = 4096;

export type CaptureTimeoutCode = "microphone_open_timeout" | "audio_context_resume_timeout";

/** A start step that did not answer in time. */
export class CaptureTimeoutError extends Error {
  readonly code: CaptureTimeoutCode;
  constructor(code: CaptureTimeoutCode, message: string) {
    super(message);
    this.name = "CaptureTimeoutError";
    this.code = code;
  }
}

/** Code of the failure of a start that `stopCapture` (or a newer start) overtook. */
export const CAPTURE_STOPPED_DURING_START = "audio_capture_stopped";

interface CaptureState {
  audioContext: AudioContext | null;
  workletNode: AudioWorkletNode | null;
  scriptProcessor: ScriptProcessorNode | null;
  mediaStream: MediaStream | null;
  sourceNode: MediaStreamAudioSourceNode | null;
  consumer: PcmConsumer | null;
  actualSampleRate: number;
  firstPcmLogged: boolean;
  firstRmsLogged: boolean;
  usingFallback: boolean;
  fallbackConverter: PcmConverter | null;
  /** Raised by every start and stop; a start step of an older attempt gives up. */
  attempt: number;
  /** Samples delivered since the start, at the target rate. */
  deliveredSamples: number;
  /** The largest block delivered since the start, in samples. */
  largestBlock: number;
  /** When the first delivered block's audio began (`performance.now()`), once one arrived. */
  audioStartedAt: number | null;
}

const state: CaptureState = {
  audioContext: null,
  workletNode: null,
  scriptProcessor: null,
  mediaStream: null,
  sourceNode: null,
  consumer: null,
  actualSampleRate: TARGET_SAMPLE_RATE,
  firstPcmLogged: false,
  firstRmsLogged: false,
  usingFallback: false,
  fallbackConverter: null,
  attempt: 0,
  deliveredSamples: 0,
  largestBlock: 0,
  audioStartedAt: null,
};

/** A wait of `catchUpCapture` for the audio up to the moment it was asked. */
interface CatchUpWaiter {
  readonly neededSamples: number;
  readonly settle: (caughtUp: boolean) => void;
}

let catchUpWaiters: CatchUpWaiter[] = [];

/**
 * Ends the waits of `catchUpCapture` that have caught up; with `all` (a stop, a new start) the others too,
 * as not caught up.
 */
function settleCatchUps(all: boolean): void {
  const waiting = catchUpWaiters;
  catchUpWaiters = [];
  for (const waiter of waiting) {
    if (state.deliveredSamples >= waiter.neededSamples) waiter.settle(true);
    else if (all) waiter.settle(false);
    else catchUpWaiters.push(waiter);
  }
}

function log(level: "info" | "warn" | "error", message: string, detail?: unknown): void {
  logDiagnostic(level, "audio", message, detail);
}

/** Settles like `promise`, or rejects with `timeoutError()` after `ms`; the timer never outlives it. */
function withTimeout<T>(promise: Promise<T>, ms: number, timeoutError: () => Error): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(timeoutError()), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

/** The page's AudioContext implementation, if it has one. */
export function audioContextClass(): typeof AudioContext | undefined {
  const scope = globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

function createAudioContext(): AudioContext {
  const Context = audioContextClass();
  if (Context === undefined) throw new Error("Current browser does not support AudioContext");
  // No output device: the graph only listens. Older engines refuse the
  // option (or any option); each is tried in turn.
  const attempts: (AudioContextOptions | undefined)[] = [
    { latencyHint: "interactive", sinkId: { type: "none" } } as AudioContextOptions,
    { latencyHint: "interactive" },
    undefined,
  ];
  let failure: unknown;
  for (const options of attempts) {
    try {
      return options === undefined ? new Context() : new Context(options);
    } catch (error) {
      failure = error;
    }
  }
  throw failure;
}

function audioConstraints(deviceId: string | undefined): MediaTrackConstraints {
  const constraints: MediaTrackConstraints = {
    channelCount: 1,
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: false,
  };
  if (deviceId !== undefined) constraints.deviceId = { exact: deviceId };
  return constraints;
}

/**
 * Opens the microphone within the time-out. A stream that arrives after the
 * time-out is stopped at once, so the microphone is not left open.
 */
async function openMicrophone(deviceId: string | undefined): Promise<MediaStream> {
  const mediaDevices = (navigator as { mediaDevices?: MediaDevices }).mediaDevices;
  if (mediaDevices?.getUserMedia === undefined) throw new Error("Current browser does not support getUserMedia");
  let timedOut = false;
  const request = mediaDevices.getUserMedia({ audio: audioConstraints(deviceId) });
  request.then(
    (late) => {
      if (timedOut) stopTracks(late);
    },
    () => undefined,
  );
  return withTimeout(request, GET_USER_MEDIA_TIMEOUT_MS, () => {
    timedOut = true;
    return new CaptureTimeoutError(
      "microphone_open_timeout",
      `麦克风启动超时：getUserMedia 在 ${GET_USER_MEDIA_TIMEOUT_MS} ms 内没有应答`,
    );
  });
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // A track that cannot be stopped is already ended.
    }
  }
}

function ignoring(step: () => void): void {
  try {
    step();
  } catch {
    // Tear-down goes on whatever one step does.
  }
}

/** What a stopped capture still holds until it is released: the microphone and the graph's context. */
interface HeldDevices {
  readonly mediaStream: MediaStream | null;
  readonly audioContext: AudioContext | null;
}

/** The devices of the last stop, released at once by the next start or `releaseCapture`, else by a timer. */
let pendingRelease: { readonly held: HeldDevices; readonly timer: ReturnType<typeof setTimeout> } | null = null;

/** Disconnects the graph and forgets it; the microphone and the context are handed back to be released. */
function detach(): HeldDevices {
  const { workletNode, scriptProcessor, sourceNode, mediaStream, audioContext } = state;
  if (workletNode !== null) {
    ignoring(() => {
      workletNode.port.onmessage = null;
    });
    ignoring(() => workletNode.disconnect());
  }
  if (scriptProcessor !== null) {
    ignoring(() => {
      scriptProcessor.onaudioprocess = null;
    });
    ignoring(() => scriptProcessor.disconnect());
  }
  if (sourceNode !== null) ignoring(() => sourceNode.disconnect());
  state.workletNode = null;
  state.scriptProcessor = null;
  state.sourceNode = null;
  state.mediaStream = null;
  state.audioContext = null;
  state.fallbackConverter = null;
  state.actualSampleRate = TARGET_SAMPLE_RATE;
  settleCatchUps(true);
  return { mediaStream, audioContext };
}

/** Stops the microphone's tracks and closes the context. */
function release({ mediaStream, audioContext }: HeldDevices): void {
  if (mediaStream !== null) ignoring(() => stopTracks(mediaStream));
  if (audioContext === null || audioContext.state === "closed") return;
  ignoring(() => {
    audioContext.close().catch(() => undefined);
  });
}

function tearDown(): void {
  release(detach());
}

function deliver(pcm: Int16Array | ArrayBuffer, sampleRate: number, firstMessage: string): void {
  const buffer = pcm instanceof ArrayBuffer ? pcm : (pcm.buffer as ArrayBuffer);
  if (!state.firstPcmLogged) {
    state.firstPcmLogged = true;
    const samples = new Int16Array(buffer);
    log("info", firstMessage, {
      samples: samples.length,
      peak: pcmPeak(samples),
      byteLength: buffer.byteLength,
      sampleRate,
    });
  }
  const samples = buffer.byteLength / 2;
  if (state.audioStartedAt === null) state.audioStartedAt = performance.now() - (samples * 1000) / TARGET_SAMPLE_RATE;
  state.deliveredSamples += samples;
  state.largestBlock = Math.max(state.largestBlock, samples);
  state.consumer?.(buffer);
  if (catchUpWaiters.length > 0) settleCatchUps(false);
}

/** Whether the graph of `context` and `source` is still the running capture's. */
function stillCurrent(context: AudioContext, source: MediaStreamAudioSourceNode): boolean {
  return state.audioContext === context && state.sourceNode === source;
}

/** Replaces the worklet (if any) by the script-thread converter; once per capture. */
function activateFallback(context: AudioContext, source: MediaStreamAudioSourceNode): void {
  if (state.usingFallback) return;
  state.usingFallback = true;
  const converter = createPcmConverter(context.sampleRate);
  state.fallbackConverter = converter;
  state.actualSampleRate = TARGET_SAMPLE_RATE;
  const node = state.workletNode;
  if (node !== null) {
    ignoring(() => {
      node.port.onmessage = null;
    });
    ignoring(() => source.disconnect(node));
    ignoring(() => node.disconnect());
    state.workletNode = null;
  }
  const processor = context.createScriptProcessor(FALLBACK_BUFFER_SIZE, 1, 1);
  state.scriptProcessor = processor;
  processor.onaudioprocess = (event: AudioProcessingEvent) => {
    if (state.scriptProcessor !== processor) return;
    const { rms, pcm } = converter.convert(event.inputBuffer.getChannelData(0));
    if (rms > 0 && !state.firstRmsLogged) {
      state.firstRmsLogged = true;
      log("info", "收到首个 RMS (ScriptProcessor)", { rms: Number(rms.toFixed(6)), sampleRate: TARGET_SAMPLE_RATE });
    }
    if (pcm !== null && pcm.length > 0) deliver(pcm, TARGET_SAMPLE_RATE, "收到首个 PCM 帧 (ScriptProcessor)");
  };
  source.connect(processor);
  processor.connect(context.destination);
  log("info", "ScriptProcessorNode 兜底已激活", {
    bufferSize: FALLBACK_BUFFER_SIZE,
    inputSampleRate: context.sampleRate,
    targetSampleRate: TARGET_SAMPLE_RATE,
  });
}

/** The fallback from a timer: a failure there has no caller, so it is recorded. */
function activateFallbackLater(context: AudioContext, source: MediaStreamAudioSourceNode): void {
  try {
    activateFallback(context, source);
  } catch (error) {
    log("error", "ScriptProcessorNode 兜底启动失败", { error: errorText(error) });
  }
}

function handleWorkletMessage(data: Partial<PcmWorkletMessage>): void {
  if (typeof data.sampleRate === "number") state.actualSampleRate = data.sampleRate;
  if (typeof data.rms === "number" && !state.firstRmsLogged) {
    state.firstRmsLogged = true;
    log("info", "收到首个 RMS", { rms: Number(data.rms.toFixed(6)), sampleRate: state.actualSampleRate });
  }
  if (data.pcm instanceof ArrayBuffer && data.pcm.byteLength > 0)
    deliver(data.pcm, state.actualSampleRate, "收到首个 PCM 帧");
}

async function loadWorklet(context: AudioContext): Promise<boolean> {
  try {
    await withTimeout(
      context.audioWorklet.addModule(PCM_PROCESSOR_URL),
      WORKLET_ADD_MODULE_TIMEOUT_MS,
      () => new Error("addModule timeout"),
    );
    return true;
  } catch (error) {
    console.warn("[audio-diag] AudioWorklet addModule failed:", error);
    return false;
  }
}

function overtaken(): Error {
  return new Error(CAPTURE_STOPPED_DURING_START);
}

async function runStart(attempt: number, deviceId: string | undefined): Promise<void> {
  const isOvertaken = () => state.attempt !== attempt;

  const stream = await openMicrophone(deviceId);
  if (isOvertaken()) {
    stopTracks(stream);
    throw overtaken();
  }
  state.mediaStream = stream;
  const track = stream.getAudioTracks()[0];
  log("info", "麦克风采集已启动", {
    requestedDeviceId: deviceId ?? "default",
    trackLabel: track?.label ?? "",
    trackSettings: track?.getSettings?.() ?? {},
  });

  const context = createAudioContext();
  state.audioContext = context;
  state.actualSampleRate = context.sampleRate || TARGET_SAMPLE_RATE;
  const source = context.createMediaStreamSource(stream);
  state.sourceNode = source;

  let raceTimer: ReturnType<typeof setTimeout> | undefined = setTimeout(() => {
    raceTimer = undefined;
    if (state.usingFallback || !stillCurrent(context, source)) return;
    console.warn("[audio-diag] AudioWorklet 超时 (1.5s)，切换到 ScriptProcessorNode");
    log("warn", "AudioWorklet 超时，切换 ScriptProcessorNode 兜底");
    activateFallbackLater(context, source);
  }, WORKLET_LOAD_RACE_MS);
  const clearRace = () => {
    if (raceTimer !== undefined) clearTimeout(raceTimer);
    raceTimer = undefined;
  };

  try {
    const loaded = context.audioWorklet === undefined ? false : await loadWorklet(context);
    if (isOvertaken()) throw overtaken();

    if (context.state === "suspended") {
      await withTimeout(
        context.resume(),
        CONTEXT_RESUME_TIMEOUT_MS,
        () =>
          new CaptureTimeoutError(
            "audio_context_resume_timeout",
            `音频引擎启动超时：AudioContext.resume 在 ${CONTEXT_RESUME_TIMEOUT_MS} ms 内没有应答`,
          ),
      );
      if (isOvertaken()) throw overtaken();
    }

    clearRace();
    if (!loaded) {
      activateFallback(context, source);
      return;
    }
    if (state.usingFallback) return;

    const node = new AudioWorkletNode(context, "pcm-processor", {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      processorOptions: { targetRate: TARGET_SAMPLE_RATE, inputRate: context.sampleRate },
    });
    state.workletNode = node;
    log("info", "AudioContext 就绪", {
      contextState: context.state,
      inputSampleRate: context.sampleRate,
      targetSampleRate: TARGET_SAMPLE_RATE,
      ratio: Number((context.sampleRate / TARGET_SAMPLE_RATE).toFixed(4)),
    });
    let dataArrived = false;
    node.port.onmessage = (event: MessageEvent) => {
      if (state.workletNode !== node) return;
      dataArrived = true;
      const data: unknown = event.data;
      if (typeof data === "object" && data !== null) handleWorkletMessage(data as Partial<PcmWorkletMessage>);
    };
    source.connect(node);
    setTimeout(() => {
      if (dataArrived || state.usingFallback || !stillCurrent(context, source)) return;
      console.warn("[audio-diag] AudioWorklet 未产生数据 (800ms)，切换到 ScriptProcessorNode");
      log("warn", "AudioWorklet 静默，切换 ScriptProcessorNode 兜底");
      activateFallbackLater(context, source);
    }, WORKLET_SILENCE_MS);
  } finally {
    clearRace();
  }
}

/**
 * Starts the capture; resolves once the graph runs (worklet or fallback).
 * Fails with the platform's error (or a time-out) after tearing everything
 * down; a start overtaken by `stopCapture` fails with "audio_capture_stopped"
 * and leaves nothing open.
 */
export async function startCapture(deviceId: string | undefined, consumer: PcmConsumer): Promise<void> {
  releaseCapture();
  if (state.audioContext !== null || state.workletNode !== null || state.mediaStream !== null) {
    const detail = {
      hadAudioCtx: state.audioContext !== null,
      priorCtxState: state.audioContext?.state ?? null,
      hadWorklet: state.workletNode !== null,
      hadStream: state.mediaStream !== null,
    };
    console.warn("[audio-diag] startCapture 发现残留状态，正在清理", detail);
    log("warn", "startCapture 清理残留状态", detail);
    tearDown();
  }
  const attempt = ++state.attempt;
  const device = deviceId === undefined || deviceId === "" ? undefined : deviceId;
  state.consumer = consumer;
  state.firstPcmLogged = false;
  state.firstRmsLogged = false;
  state.usingFallback = false;
  state.actualSampleRate = TARGET_SAMPLE_RATE;
  state.deliveredSamples = 0;
  state.largestBlock = 0;
  state.audioStartedAt = null;
  try {
    await runStart(attempt, device);
  } catch (error) {
    // A start that a stop overtook is no failure of the microphone: the stop
    // already tore down what it had, and the caller asked for it.
    if (state.attempt === attempt) {
      tearDown();
      state.consumer = null;
      log("error", "启动麦克风采集失败", { requestedDeviceId: device ?? "default", error: errorText(error) });
    }
    throw error;
  }
}

/** The delivered audio may fall this far behind the clock, past one block, and still count as caught up. */
export const CATCH_UP_SLACK_MS = 60;

/**
 * Resolves once the blocks delivered since the first one cover the time up
 * to now (less one block and `CATCH_UP_SLACK_MS`), or after `maxWaitMs`, or
 * when the capture stops; never rejects. A starved machine delivers the
 * microphone's audio late, and a stop at once would lose the last words
 * said before it. Audio that never comes (a drop) costs the whole wait.
 */
export function catchUpCapture(maxWaitMs: number): Promise<void> {
  const startedAt = state.audioStartedAt;
  if (startedAt === null || state.consumer === null) return Promise.resolve();
  const askedAt = performance.now();
  const slackSamples = state.largestBlock + (CATCH_UP_SLACK_MS * TARGET_SAMPLE_RATE) / 1000;
  const neededSamples = Math.floor(((askedAt - startedAt) * TARGET_SAMPLE_RATE) / 1000 - slackSamples);
  if (state.deliveredSamples >= neededSamples) return Promise.resolve();
  const behindMs = Math.round(((neededSamples - state.deliveredSamples) * 1000) / TARGET_SAMPLE_RATE);
  return new Promise((resolve) => {
    const settle = (caughtUp: boolean) => {
      clearTimeout(timer);
      catchUpWaiters = catchUpWaiters.filter((w) => w !== waiter);
      log(caughtUp ? "info" : "warn", "停止前等待音频追上", {
        behindMs,
        waitedMs: Math.round(performance.now() - askedAt),
        caughtUp,
      });
      resolve();
    };
    const waiter: CatchUpWaiter = { neededSamples, settle };
    const timer = setTimeout(() => settle(false), maxWaitMs);
    catchUpWaiters.push(waiter);
  });
}

/** A stopped capture's microphone is released at the latest this long after the stop. */
export const MICROPHONE_RELEASE_DELAY_MS = 1000;

/**
 * Records the summary and detaches the graph: the consumer receives nothing
 * afterwards. Stopping the microphone's tracks blocks the page for tens of
 * milliseconds, so it is left for `releaseCapture`, which the caller runs
 * once nobody waits on the page (the next start runs it too), and at the
 * latest `MICROPHONE_RELEASE_DELAY_MS` after the stop.
 */
export function stopCapture(): void {
  log("info", "采集停止汇总", {
    contextSampleRate: state.audioContext?.sampleRate ?? null,
    actualSampleRate: state.actualSampleRate,
    targetSampleRate: TARGET_SAMPLE_RATE,
    usingFallback: state.usingFallback,
  });
  state.attempt += 1;
  const held = detach();
  state.consumer = null;
  if (held.mediaStream === null && held.audioContext === null) return;
  releaseCapture();
  pendingRelease = { held, timer: setTimeout(releaseCapture, MICROPHONE_RELEASE_DELAY_MS) };
}

/** Releases the microphone and the context of the last stop now, if they are still held. */
export function releaseCapture(): void {
  const pending = pendingRelease;
  if (pending === null) return;
  pendingRelease = null;
  clearTimeout(pending.timer);
  release(pending.held);
}

/** Whether the running capture converts on the script thread. */
export function isUsingCaptureFallback(): boolean {
  return state.usingFallback;
}

/** The microphones of the web view. Fails when the device list cannot be read. */
export async function listAudioInputs(): Promise<AudioInputDevice[]> {
  const mediaDevices = (navigator as { mediaDevices?: MediaDevices }).mediaDevices;
  if (mediaDevices?.enumerateDevices === undefined)
    throw new Error("Current browser does not support enumerateDevices");
  const devices = await mediaDevices.enumerateDevices();
  return devices.filter((d) => d.kind === "audioinput").map((d) => ({ deviceId: d.deviceId, label: d.label }));
}
