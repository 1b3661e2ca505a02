// The one gate to the microphone capture of a voice runtime. The capture
// owner numbers every captured block, hands it as a frame to exactly one
// sink, switches the sink behind a promotion barrier when a dictation is
// handed over to a meeting, and keeps a meeting-recovery reservation that
// shuts plain starts out while a stored meeting is being continued.

import { catchUpCapture, releaseCapture, startCapture, stopCapture, type PcmConsumer } from "./capture";

/** One captured block: 16 kHz mono signed 16-bit little-endian samples. */
export interface CapturedFrame {
  /** 1 for the first frame the owner ever delivers, then one more per frame, for the owner's whole life. */
  readonly seq: number;
  readonly pcm: ArrayBuffer;
  readonly byteLength: number;
}

/** Whatever receives frames; the owner ignores what `accept` answers. */
export interface CaptureSink {
  accept(frame: CapturedFrame): unknown;
}

export type CaptureOwnerErrorCode =
  | "audio_capture_reserved_for_meeting_recovery"
  | "audio_capture_already_running"
  | "audio_capture_sink_missing"
  | "meeting_capture_reservation_required"
  | "meeting_capture_reservation_mismatch"
  | "meeting_capture_reservation_unavailable"
  | "meeting_capture_owned_by_input"
  | "promotion_barrier_unavailable"
  | "promotion_barrier_overflow"
  | "promotion_barrier_mismatch"
  | "promotion_barrier_closed"
  | "promotion_rollback_sink_missing"
  | "invalid_promotion_boundary";

/** A refusal of the capture owner or its barrier; the message is the code. */
export class CaptureOwnerError extends Error {
  readonly code: CaptureOwnerErrorCode;
  constructor(code: CaptureOwnerErrorCode) {
    super(code);
    this.name = "CaptureOwnerError";
    this.code = code;
  }
}

/** The token of a meeting-recovery reservation. */
export interface MeetingRecoveryReservation {
  readonly kind: "meeting-recovery";
  readonly nonce: string;
}

/** What the owner drives: the capture module, or a stand-in in tests. */
export interface CaptureDevice {
  start(deviceId: string | undefined, consumer: PcmConsumer): Promise<void>;
  /** Delivers nothing more; the device itself may be released later (`release`). */
  stop(): void;
  /** Releases at once what the last stop left to release later. */
  release?(): void;
  /** Waits, at most `maxWaitMs`, until the audio up to now has been delivered. */
  catchUp?(maxWaitMs: number): Promise<void>;
}

const microphone: CaptureDevice = {
  start: startCapture,
  stop: stopCapture,
  release: releaseCapture,
  catchUp: catchUpCapture,
};

/** The most a promotion barrier holds before it overflows. */
export const PROMOTION_BARRIER_MAX_BYTES = 160000;

function ignoreResult(result: unknown): void {
  if (result instanceof Promise) result.catch(() => undefined);
}

/**
 * Holds the frames captured while a dictation is handed over to a meeting,
 * so that the new sink receives them in order once it exists.
 */
export class PromotionBarrier {
  readonly maxBytes = PROMOTION_BARRIER_MAX_BYTES;
  /** The last sequence number delivered to the old sink. */
  readonly boundaryFrameSeq: number;
  private frames: CapturedFrame[] = [];
  private held = 0;
  private overflowedFlag = false;
  private completed = false;

  constructor(boundaryFrameSeq: number) {
    if (!Number.isSafeInteger(boundaryFrameSeq) || boundaryFrameSeq < 0) {
      throw new CaptureOwnerError("invalid_promotion_boundary");
    }
    this.boundaryFrameSeq = boundaryFrameSeq;
  }

  get bufferedBytes(): number {
    return this.held;
  }

  get overflowed(): boolean {
    return this.overflowedFlag;
  }

  /** Whether the barrier took care of the frame; false once it overflowed. */
  hold(frame: CapturedFrame): boolean {
    if (this.completed) throw new CaptureOwnerError("promotion_barrier_closed");
    if (frame.seq <= this.boundaryFrameSeq) return true;
    if (this.overflowedFlag || this.held + frame.byteLength > this.maxBytes) {
      this.overflowedFlag = true;
      return false;
    }
    this.frames.push(frame);
    this.held += frame.byteLength;
    return true;
  }

  /** Replays the held frames into the new sink; refused once overflowed. */
  complete(sink: CaptureSink): void {
    if (this.overflowedFlag) throw new CaptureOwnerError("promotion_barrier_overflow");
    this.replay(sink);
  }

  /** Replays the held frames into the old sink. */
  rollback(sink: CaptureSink): void {
    this.replay(sink);
  }

  /** Drops the held frames. */
  abort(): void {
    if (this.completed) return;
    this.completed = true;
    this.frames = [];
    this.held = 0;
  }

  private replay(sink: CaptureSink): void {
    if (this.completed) throw new CaptureOwnerError("promotion_barrier_closed");
    this.completed = true;
    const frames = this.frames;
    this.frames = [];
    this.held = 0;
    for (const frame of frames) ignoreResult(sink.accept(frame));
  }
}

export interface CaptureOwnerOptions {
  /** The capture to drive; the microphone capture by default. */
  readonly device?: CaptureDevice;
  /** Unique nonces for reservations; random UUIDs by default. */
  readonly createNonce?: () => string;
  /** Told about a frame that could not be delivered (it has no caller to fail). */
  readonly onDeliveryError?: (error: unknown) => void;
}

export class CaptureOwner {
  private frameSeq = 0;
  private deviceId: string | undefined;
  private sink: CaptureSink | null = null;
  private barrier: PromotionBarrier | null = null;
  private captureGeneration = 0;
  private running = false;
  private reservation: MeetingRecoveryReservation | null = null;
  private readonly device: CaptureDevice;
  private readonly createNonce: () => string;
  private readonly onDeliveryError: (error: unknown) => void;

  constructor(options: CaptureOwnerOptions = {}) {
    this.device = options.device ?? microphone;
    this.createNonce = options.createNonce ?? (() => crypto.randomUUID());
    this.onDeliveryError =
      options.onDeliveryError ?? ((error) => console.error("[audio-diag] frame delivery failed:", error));
  }

  /** The number the next frame will get. */
  nextFrameSeq(): number {
    return this.frameSeq + 1;
  }

  hasRunningCapture(): boolean {
    return this.running;
  }

  /**
   * Starts the capture for `sink`. `through`, when given, stands between the
   * device and the numbering (the early audio's join): what it hands on is
   * numbered and delivered like the device's own blocks.
   */
  start(
    deviceId: string | undefined,
    sink: CaptureSink,
    through?: (consumer: PcmConsumer) => PcmConsumer,
  ): Promise<void> {
    if (this.reservation !== null)
      return Promise.reject(new CaptureOwnerError("audio_capture_reserved_for_meeting_recovery"));
    return this.ownedStart(deviceId, sink, through);
  }

  /** Stops the capture and keeps the sink for a later resume. */
  pause(): void {
    if (!this.running) return;
    this.captureGeneration += 1;
    this.running = false;
    this.device.stop();
  }

  resume(sink: CaptureSink, token?: MeetingRecoveryReservation | null): Promise<void> {
    const given = token ?? null;
    if (this.reservation !== null && given !== this.reservation) {
      return Promise.reject(new CaptureOwnerError("meeting_capture_reservation_required"));
    }
    if (this.reservation === null && given !== null) {
      return Promise.reject(new CaptureOwnerError("meeting_capture_reservation_mismatch"));
    }
    if (this.running) return Promise.resolve();
    this.sink = sink;
    return this.ownedStart(this.deviceId, sink);
  }

  resumeCurrentSink(): Promise<void> {
    if (this.reservation !== null) return Promise.reject(new CaptureOwnerError("meeting_capture_reservation_required"));
    if (this.running) return Promise.resolve();
    if (this.sink === null) return Promise.reject(new CaptureOwnerError("audio_capture_sink_missing"));
    return this.ownedStart(this.deviceId, this.sink);
  }

  /** Releases now what the last stop or pause left to release later. */
  releaseDevice(): void {
    this.device.release?.();
  }

  /**
   * Waits, at most `maxWaitMs`, until the running capture has delivered the
   * audio up to now; at once when nothing runs. Never rejects.
   */
  catchUp(maxWaitMs: number): Promise<void> {
    if (!this.running || this.device.catchUp === undefined) return Promise.resolve();
    return this.device.catchUp(maxWaitMs).catch(() => undefined);
  }

  /** Stops the capture, drops an open barrier and the sink. */
  stop(): void {
    if (!this.running) return;
    this.captureGeneration += 1;
    this.running = false;
    this.barrier?.abort();
    this.barrier = null;
    this.sink = null;
    this.device.stop();
  }

  acquireMeetingRecoveryReservation(): MeetingRecoveryReservation {
    if (this.reservation !== null) throw new CaptureOwnerError("meeting_capture_reservation_unavailable");
    if (this.running) throw new CaptureOwnerError("meeting_capture_owned_by_input");
    const token: MeetingRecoveryReservation = Object.freeze({ kind: "meeting-recovery", nonce: this.createNonce() });
    this.reservation = token;
    return token;
  }

  releaseMeetingRecoveryReservation(token: MeetingRecoveryReservation | null | undefined): void {
    if (this.reservation === null) return;
    if (token !== this.reservation) throw new CaptureOwnerError("meeting_capture_reservation_mismatch");
    this.reservation = null;
  }

  beginPromotionBarrier(): PromotionBarrier {
    if (!this.running || this.barrier !== null) throw new CaptureOwnerError("promotion_barrier_unavailable");
    const barrier = new PromotionBarrier(this.frameSeq);
    this.barrier = barrier;
    return barrier;
  }

  completePromotionBarrier(barrier: PromotionBarrier, newSink: CaptureSink): void {
    if (barrier !== this.barrier) {
      throw new CaptureOwnerError(barrier.overflowed ? "promotion_barrier_overflow" : "promotion_barrier_mismatch");
    }
    try {
      barrier.complete(newSink);
    } catch (error) {
      this.barrier = null;
      throw error;
    }
    this.sink = newSink;
    this.barrier = null;
  }

  rollbackPromotionBarrier(barrier: PromotionBarrier): void {
    if (barrier !== this.barrier) return;
    if (this.sink === null) throw new CaptureOwnerError("promotion_rollback_sink_missing");
    barrier.rollback(this.sink);
    this.barrier = null;
  }

  private async ownedStart(
    deviceId: string | undefined,
    sink: CaptureSink,
    through?: (consumer: PcmConsumer) => PcmConsumer,
  ): Promise<void> {
    if (this.running) throw new CaptureOwnerError("audio_capture_already_running");
    this.deviceId = deviceId;
    this.sink = sink;
    const generation = ++this.captureGeneration;
    this.running = true;
    try {
      const consumer: PcmConsumer = (pcm) => this.deliverSafely(generation, pcm);
      await this.device.start(deviceId, through ? through(consumer) : consumer);
    } catch (error) {
      // A pause or stop during the start already settled the state.
      if (generation === this.captureGeneration) {
        this.running = false;
        this.sink = null;
      }
      throw error;
    }
  }

  private deliverSafely(generation: number, pcm: ArrayBuffer): void {
    try {
      this.deliver(generation, pcm);
    } catch (error) {
      this.onDeliveryError(error);
    }
  }

  private deliver(generation: number, pcm: ArrayBuffer): void {
    if (generation !== this.captureGeneration || !this.running) return;
    const frame: CapturedFrame = { seq: ++this.frameSeq, pcm, byteLength: pcm.byteLength };
    const barrier = this.barrier;
    if (barrier === null) {
      if (this.sink !== null) ignoreResult(this.sink.accept(frame));
      return;
    }
    if (barrier.hold(frame)) return;
    // Overflow: the held frames and this one go to the old sink after all.
    const sink = this.sink;
    if (sink === null) throw new CaptureOwnerError("promotion_rollback_sink_missing");
    barrier.rollback(sink);
    this.barrier = null;
    ignoreResult(sink.accept(frame));
  }
}

/** Processes frames one at a time in order; a stop can wait for the frames already queued. */
export interface CaptureSinkQueue extends CaptureSink {
  accept(frame: CapturedFrame): void;
  /** Later frames are dropped; frames already queued are still processed. */
  stopAccepting(): void;
  /** Settles when every queued frame has been processed. */
  drain(): Promise<void>;
}

/**
 * A queue around `consumer`, which answers true to go on or false to refuse.
 * A refusal or a failure stops the queue and runs `onRefuse` once.
 */
export function createCaptureSinkQueue(
  consumer: (frame: CapturedFrame) => boolean | Promise<boolean>,
  onRefuse: () => unknown,
): CaptureSinkQueue {
  let accepting = true;
  let refused = false;
  let chain: Promise<void> = Promise.resolve();

  const process = async (frame: CapturedFrame): Promise<void> => {
    if (refused) return;
    let answer: boolean;
    try {
      answer = await consumer(frame);
    } catch {
      answer = false;
    }
    if (answer !== false) return;
    accepting = false;
    refused = true;
    try {
      await onRefuse();
    } catch {
      // The refusal already stopped the queue.
    }
  };

  return {
    accept(frame) {
      if (!accepting) return;
      chain = chain.then(() => process(frame));
    },
    stopAccepting() {
      accepting = false;
    },
    drain() {
      return chain;
    },
  };
}

/** The most a held queue keeps before it has its consumer: 30 s of 16 kHz mono 16-bit audio. */
export const HELD_CAPTURE_MAX_BYTES = 30 * 16_000 * 2;

/** A sink queue whose consumer comes later; the frames before it are held. */
export interface HeldCaptureSinkQueue extends CaptureSinkQueue {
  /**
   * Gives the queue its consumer (once; later calls do nothing). The frames
   * held until now go to it first, in the order they were captured, then
   * every later frame.
   */
  attach(consumer: (frame: CapturedFrame) => boolean | Promise<boolean>): void;
  /** Whether the consumer has been given. */
  readonly attached: boolean;
}

/**
 * A capture sink queue for a microphone opened before its consumer exists
 * (the dictation opens it at the tap, its session takes the audio once the
 * journal and the stream are ready). Up to `maxHeldBytes` are held; frames
 * beyond that are dropped. A queue that stops taking frames before it has
 * its consumer drops what it held.
 */
export function createHeldCaptureSinkQueue(
  onRefuse: () => unknown,
  maxHeldBytes = HELD_CAPTURE_MAX_BYTES,
): HeldCaptureSinkQueue {
  let consumer: ((frame: CapturedFrame) => boolean | Promise<boolean>) | null = null;
  let held: CapturedFrame[] = [];
  let heldBytes = 0;
  let accepting = true;
  const inner = createCaptureSinkQueue((frame) => consumer!(frame), onRefuse);
  return {
    get attached() {
      return consumer !== null;
    },
    accept(frame) {
      if (!accepting) return;
      if (consumer !== null) {
        inner.accept(frame);
        return;
      }
      if (heldBytes + frame.byteLength > maxHeldBytes) return;
      held.push(frame);
      heldBytes += frame.byteLength;
    },
    attach(next) {
      if (consumer !== null || !accepting) return;
      consumer = next;
      const frames = held;
      held = [];
      heldBytes = 0;
      for (const frame of frames) inner.accept(frame);
    },
    stopAccepting() {
      accepting = false;
      held = [];
      heldBytes = 0;
      inner.stopAccepting();
    },
    drain() {
      return inner.drain();
    },
  };
}

/** Stops taking frames, runs the stop, then, whatever it did, waits for the queued frames. */
export async function stopCaptureAndDrain(queue: CaptureSinkQueue, stop: () => unknown): Promise<void> {
  queue.stopAccepting();
  try {
    await stop();
  } finally {
    await queue.drain();
  }
}
