// The meeting controller among real building blocks (capture owner, in-memory
// meeting store, audio writer, acknowledgement buffer, checkpoint writer,
// transcript persistence) with fakes only at the edges: the microphone, the
// speech service's connections, the journal, the window and a manual clock.

import { CaptureOwner, type CaptureDevice, type PcmConsumer } from "../../runtime/capture";
import type { StreamHandlers } from "../../runtime/stream/client";
import type { MeetingStreamEvent, StreamReadyEvent } from "../../runtime/stream/events";
import {
  MeetingAudioWriter,
  MeetingSessionController,
  PreviewMeetingStore,
  type MeetingClock,
  type MeetingDetail,
  type MeetingInputDeletionStatus,
  type MeetingRuntimeSnapshot,
  type MeetingSessionControllerOptions,
  type MeetingSessionRecord,
  type MeetingStatus,
  type MeetingStreamClient,
} from "../../runtime/meetings";
import { errorText } from "../../shell/error-text";

export const MEETING_ID = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
export const OTHER_MEETING_ID = "11111111-bbbb-4ccc-8ddd-eeeeeeeeeeee";
export const INPUT_SESSION_ID = "22222222-3333-4444-8555-666666666666";
export const STARTED_AT = 1_760_000_000_000;

/** Lets every pending promise callback run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 100; i++) await Promise.resolve();
}

/** Timers that fire only when the test moves the time on. */
export class ManualClock implements MeetingClock {
  private time = STARTED_AT + 600_000;
  private nextId = 1;
  private readonly timers = new Map<number, { at: number; callback: () => void }>();

  now(): number {
    return this.time;
  }

  setTimeout(callback: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + Math.max(0, ms), callback });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }

  get pendingTimers(): number {
    return this.timers.size;
  }

  /** Moves the time on by `ms`, firing due timers in order and letting promises settle after each. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    await flush();
    for (;;) {
      let due: [number, { at: number; callback: () => void }] | undefined;
      for (const entry of this.timers)
        if (entry[1].at <= end && (due === undefined || entry[1].at < due[1].at)) due = entry;
      if (due === undefined) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].callback();
      await flush();
    }
    this.time = end;
    await flush();
  }
}

/** The microphone: the test hands in blocks of PCM. */
export class FakeMicrophone implements CaptureDevice {
  consumer: PcmConsumer | null = null;
  starts = 0;

  async start(_deviceId: string | undefined, consumer: PcmConsumer): Promise<void> {
    this.starts += 1;
    this.consumer = consumer;
  }

  stop(): void {
    this.consumer = null;
  }

  /** Delivers `count` blocks of `bytes` bytes each (a running capture only). */
  speak(count: number, bytes = 3200): void {
    for (let i = 0; i < count; i++) this.consumer?.(new ArrayBuffer(bytes));
  }
}

export interface ServiceBehaviour {
  /** Capabilities of every new connection. */
  capabilities: { meetingPromotionV1: boolean; sequencedAudioV1: boolean };
  /** A connection fails to open while set. */
  refuseConnections: boolean;
  /** Answer a start-segment message (one message or several, in order); null answers nothing. */
  answerStart: ((message: StartMessage) => MeetingStreamEvent | readonly MeetingStreamEvent[] | null) | null;
  /** Answer a reconnect message; null answers nothing. */
  answerReconnect: ((message: ReconnectMessage) => MeetingStreamEvent | null) | null;
  /** The service ends the meeting when asked to stop. */
  endOnStop: boolean;
}

export interface StartMessage {
  readonly meetingId: string;
  readonly segmentIndex: number;
  readonly startOffsetMs: number;
  readonly firstFrameSeq: number;
}

export interface ReconnectMessage {
  readonly meetingId: string;
  readonly lastAckedFrameSeq: number;
  readonly nextSegmentIndex: number;
}

/** One connection to the fake speech service. */
export class FakeMeetingClient implements MeetingStreamClient {
  handlers: StreamHandlers | null = null;
  closed = false;
  readonly sent: { seq: number; bytes: number }[] = [];
  readonly commands: string[] = [];

  constructor(
    private readonly service: FakeSpeechService,
    readonly id: number,
  ) {}

  async connect(handlers: StreamHandlers): Promise<StreamReadyEvent> {
    this.handlers = handlers;
    this.service.connectAttempts.push(this.service.clock.now());
    if (this.service.behaviour.refuseConnections) throw new Error("无法连接 Murla 流式 API");
    return {
      type: "ready",
      connectionId: `connection-${this.id}`,
      client: "desktop",
      capabilities: {
        asr: true,
        polish: false,
        promotionAtMs: 180000,
        reconnectBufferSec: 30,
        ...this.service.behaviour.capabilities,
      },
    };
  }

  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number): void {
    this.command("start");
    const message = { meetingId, segmentIndex, startOffsetMs, firstFrameSeq };
    this.service.starts.push(message);
    const answer = this.service.behaviour.answerStart?.(message);
    if (answer) this.emitSoon(...(Array.isArray(answer) ? answer : [answer]));
  }

  reconnectMeeting(meetingId: string, lastAckedFrameSeq: number, nextSegmentIndex: number): void {
    this.command("reconnect");
    const message = { meetingId, lastAckedFrameSeq, nextSegmentIndex };
    this.service.reconnects.push(message);
    const answer = this.service.behaviour.answerReconnect?.(message);
    if (answer) this.emitSoon(answer);
  }

  pauseMeeting(): void {
    this.command("pause");
  }

  stopMeeting(meetingId: string): void {
    this.command("stop");
    this.service.stops += 1;
    if (this.service.behaviour.endOnStop)
      this.emitSoon({ type: "meeting_state", meetingId, state: "ended", segmentIndex: 0 });
  }

  sendAudio(seq: number, pcm: ArrayBuffer | ArrayBufferView): void {
    if (this.closed) throw new Error("Murla 流式 API 未连接");
    this.sent.push({ seq, bytes: pcm.byteLength });
  }

  close(): void {
    this.closed = true;
  }

  /** A meeting message from the service on this connection. */
  emit(event: MeetingStreamEvent): unknown {
    return this.handlers?.onMeetingEvent?.(event);
  }

  /** The connection drops. */
  drop(): void {
    this.closed = true;
    this.handlers?.onDisconnect?.("Murla 流式 API 连接已断开");
  }

  private emitSoon(...events: readonly MeetingStreamEvent[]): void {
    for (const event of events) queueMicrotask(() => void this.emit(event));
  }

  private command(name: string): void {
    if (this.closed) throw new Error("Murla 流式 API 未连接");
    this.commands.push(name);
  }
}

export class FakeSpeechService {
  readonly clients: FakeMeetingClient[] = [];
  readonly starts: StartMessage[] = [];
  readonly reconnects: ReconnectMessage[] = [];
  readonly connectAttempts: number[] = [];
  stops = 0;
  behaviour: ServiceBehaviour = {
    capabilities: { meetingPromotionV1: true, sequencedAudioV1: true },
    refuseConnections: false,
    answerStart: (m) => ({
      type: "meeting_start_accepted",
      meetingId: m.meetingId,
      segmentId: `${m.meetingId}-segment-${m.segmentIndex}`,
      segmentIndex: m.segmentIndex,
      startOffsetMs: m.startOffsetMs,
      firstFrameSeq: m.firstFrameSeq,
    }),
    answerReconnect: (m) => ({
      type: "meeting_reconnect_accepted",
      meetingId: m.meetingId,
      lastFrameSeq: m.lastAckedFrameSeq,
    }),
    endOnStop: true,
  };

  constructor(readonly clock: ManualClock) {}

  newClient(): FakeMeetingClient {
    const client = new FakeMeetingClient(this, this.clients.length + 1);
    this.clients.push(client);
    return client;
  }
}

export interface Harness {
  readonly controller: MeetingSessionController;
  readonly clock: ManualClock;
  readonly store: PreviewMeetingStore;
  readonly microphone: FakeMicrophone;
  readonly owner: CaptureOwner;
  readonly service: FakeSpeechService;
  readonly lease: { current: FakeMeetingClient | null };
  readonly journal: { events: { eventType: string; revision: number; text: string }[]; failNext: boolean };
  readonly audio: { calls: string[]; failAppend: boolean; appendedBytes: number };
  readonly published: MeetingRuntimeSnapshot[];
  readonly windowCalls: string[];
  readonly finalized: string[];
  /** Every step of the run in order, across the fakes. */
  readonly log: string[];
  stored(): Promise<MeetingDetail>;
}

export function createHarness(overrides: Partial<MeetingSessionControllerOptions> = {}): Harness {
  const clock = new ManualClock();
  const store = new PreviewMeetingStore();
  const microphone = new FakeMicrophone();
  const owner = new CaptureOwner({ device: microphone, createNonce: () => "nonce" });
  const service = new FakeSpeechService(clock);
  const lease: { current: FakeMeetingClient | null } = { current: null };
  const log: string[] = [];
  const journal = { events: [] as { eventType: string; revision: number; text: string }[], failNext: false };
  const audio = { calls: [] as string[], failAppend: false, appendedBytes: 0 };
  const published: MeetingRuntimeSnapshot[] = [];
  const windowCalls: string[] = [];
  const finalized: string[] = [];

  const audioWriter = new MeetingAudioWriter({
    begin: async (_meetingId, segmentIndex) => {
      audio.calls.push(`begin:${segmentIndex}`);
      return `/audio/${segmentIndex}.wav.partial`;
    },
    append: async (_meetingId, segmentIndex, pcmBase64) => {
      if (audio.failAppend) throw new Error("会议录音过大");
      audio.calls.push(`append:${segmentIndex}`);
      audio.appendedBytes += atob(pcmBase64).length;
    },
    finish: async (_meetingId, segmentIndex) => {
      audio.calls.push(`finish:${segmentIndex}`);
      log.push(`audio.finish:${segmentIndex}`);
      return `/audio/${segmentIndex}.wav`;
    },
    abort: async (_meetingId, segmentIndex) => {
      audio.calls.push(`abort:${segmentIndex}`);
    },
  });

  const loggedStore = new Proxy(store, {
    get(target, property, receiver) {
      const value = Reflect.get(target, property, receiver) as unknown;
      if (typeof value !== "function") return value;
      return (...args: unknown[]) => {
        log.push(`store.${String(property)}`);
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });

  const controller = new MeetingSessionController({
    capture: owner,
    streamLease: {
      current: () => {
        if (lease.current === null) throw new Error("Murla 流式 API 未初始化");
        return lease.current;
      },
      replace: (client) => {
        lease.current = client as FakeMeetingClient;
      },
      createReconnectClient: () => service.newClient(),
      quiesceForRecovery: () => {
        lease.current?.close();
      },
      activateMeetingHandlers: () => undefined,
    },
    store: loggedStore,
    audioWriter,
    journal: {
      appendEvent: async (event) => {
        if (journal.failNext) {
          journal.failNext = false;
          throw new Error("journal_write_failed");
        }
        journal.events.push({ eventType: event.eventType, revision: event.revision, text: event.text });
      },
      markRecoverable: async () => undefined,
    },
    prepareRecoveryCapture: () => owner.acquireMeetingRecoveryReservation(),
    finalizeLocalInput: async (inputSessionId, drain) => {
      owner.stop();
      await drain();
      finalized.push(inputSessionId);
      log.push("finalizeLocalInput");
    },
    window: {
      prepare: (meetingId) => void windowCalls.push(`prepare:${meetingId}`),
      show: (meetingId) => void windowCalls.push(`show:${meetingId}`),
      hide: () => void windowCalls.push("hide"),
      publish: (snapshot) => void published.push(snapshot),
    },
    clock,
    createRecoveryClaimId: (() => {
      let n = 0;
      return () => `cccccccc-0000-4000-8000-${String(++n).padStart(12, "0")}`;
    })(),
    ...overrides,
  });

  return {
    controller,
    clock,
    store,
    microphone,
    owner,
    service,
    lease,
    journal,
    audio,
    published,
    windowCalls,
    finalized,
    log,
    async stored() {
      const detail = await store.get(MEETING_ID);
      if (detail === null) throw new Error("meeting missing");
      return detail;
    },
  };
}

/** A stored meeting with segments 0 … lastIndex, as an earlier run left it. */
export async function seedMeeting(
  store: PreviewMeetingStore,
  options: {
    status?: MeetingStatus;
    lastIndex?: number;
    durationSec?: number;
    inputSessionId?: string | null;
    meetingId?: string;
    claim?: string;
  } = {},
): Promise<void> {
  const meetingId = options.meetingId ?? MEETING_ID;
  const status = options.status ?? "paused";
  const durationSec = options.durationSec ?? 12.5;
  const session: MeetingSessionRecord = {
    id: meetingId,
    title: "",
    status,
    startedAt: STARTED_AT,
    durationSec,
    lastCheckpointAt: STARTED_AT,
    audioCaptureEnabled: false,
    ...(options.inputSessionId === null ? {} : { inputSessionId: options.inputSessionId ?? INPUT_SESSION_ID }),
    ...(options.claim === undefined ? {} : { recoveryClaimId: options.claim }),
    createdAt: STARTED_AT,
    updatedAt: STARTED_AT,
  };
  const segment = (index: number) => ({
    id: `${meetingId}-segment-${index}`,
    meetingId,
    segmentIndex: index,
    startedAt: STARTED_AT + index * 1000,
    startOffsetMs: index * 1000,
    endOffsetMs: index * 1000 + 900,
    stableText: `segment ${index}. `,
    draftText: "",
    transcriptRevision: 3,
    status: "final" as const,
    createdAt: STARTED_AT,
    updatedAt: STARTED_AT,
  });
  await store.createPlaceholder(session, segment(0));
  for (let index = 1; index <= (options.lastIndex ?? 0); index++) {
    const s = segment(index);
    await store.checkpoint({ ...s, segmentId: s.id, sessionStatus: status, durationSec, checkpointAt: STARTED_AT });
  }
}

/** The controller records the stored paused meeting again, in its next segment. */
export async function startRecording(h: Harness): Promise<FakeMeetingClient> {
  const detail = await h.stored();
  const next = Math.max(...detail.segments.map((s) => s.segmentIndex)) + 1;
  await h.controller.startRecoveredMeeting(MEETING_ID, next, Math.round(detail.session.durationSec * 1000));
  await flush();
  const client = h.lease.current;
  if (client === null) throw new Error("no current client");
  return client;
}

/** The service's acceptance of a start-segment message. */
export function startAccepted(segmentIndex: number, startOffsetMs: number, firstFrameSeq = 1): MeetingStreamEvent {
  return {
    type: "meeting_start_accepted",
    meetingId: MEETING_ID,
    segmentId: "",
    segmentIndex,
    startOffsetMs,
    firstFrameSeq,
  };
}

/** The journal's answer to a committed permanent deletion of the input session. */
export function committedDeletion(sessionId = INPUT_SESSION_ID): MeetingInputDeletionStatus {
  return { sessionId, state: "deleting", syncState: "pending", deletionState: "local_deleted_cloud_pending" };
}

/** The error code a promise rejects with. */
export async function rejection(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return errorText(error);
  }
  return "resolved";
}
