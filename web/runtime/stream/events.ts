// The events of the streaming recognition service, normalised. Servers name
// their keys in snake case or camel case; where several names are accepted the
// first one present wins (snake case first). Numbers may arrive as numeric
// strings, flags as anything truthy.

export interface StreamCapabilities {
  readonly asr: boolean;
  readonly polish: boolean;
  readonly meetingPromotionV1: boolean;
  readonly sequencedAudioV1: boolean;
  /** Carried for the record; nothing depends on it. */
  readonly promotionAtMs: number;
  /** Carried for the record; nothing depends on it. */
  readonly reconnectBufferSec: number;
}

export interface StreamReadyEvent {
  readonly type: "ready";
  readonly connectionId: string;
  readonly capabilities: StreamCapabilities;
  readonly client: string;
}

export interface StreamTranscriptEvent {
  readonly type: "transcript";
  readonly text: string;
  readonly revision: number;
  readonly isFinal: boolean;
  readonly durationSec: number;
}

export interface StreamFinalEvent {
  readonly type: "final";
  /** The polished text when there is one, else the recognised text. */
  readonly text: string;
  readonly asrText: string;
  readonly polishedText: string;
  readonly durationSec: number;
  readonly timings: { readonly asrMs: number; readonly polishMs: number };
  readonly engine: { readonly asr: string; readonly model: string };
}

export interface StreamEndedEvent {
  readonly type: "ended";
}

export interface StreamErrorEvent {
  readonly type: "error";
  readonly message: string;
}

export interface MeetingPromotionAcceptedEvent {
  readonly type: "meeting_promotion_accepted";
  readonly meetingId: string;
  readonly segmentId: string;
  readonly boundaryFrameSeq: number;
  readonly durationSec: number;
}

export interface MeetingReconnectAcceptedEvent {
  readonly type: "meeting_reconnect_accepted";
  readonly meetingId: string;
  readonly lastFrameSeq: number;
}

export interface MeetingSegmentStartedEvent {
  readonly type: "meeting_start_accepted" | "meeting_segment_started";
  readonly meetingId: string;
  readonly segmentId: string;
  readonly segmentIndex: number;
  readonly startOffsetMs: number;
  readonly firstFrameSeq: number;
}

export interface MeetingSegmentTranscriptEvent {
  readonly type: "meeting_segment_transcript";
  readonly meetingId: string;
  readonly segmentId: string;
  readonly segmentIndex: number;
  readonly stableText: string;
  readonly draftText: string;
  readonly revision: number;
  readonly isDefinite: boolean;
  readonly startOffsetMs: number;
  readonly endOffsetMs: number;
}

export interface MeetingSegmentFinalEvent {
  readonly type: "meeting_segment_final";
  readonly meetingId: string;
  readonly segmentId: string;
  readonly segmentIndex: number;
  readonly stableText: string;
  readonly revision: number;
  readonly startOffsetMs: number;
  readonly endOffsetMs: number;
}

export interface MeetingAudioAckEvent {
  readonly type: "meeting_audio_ack";
  readonly meetingId: string;
  readonly firstFrameSeq: number;
  readonly lastFrameSeq: number;
  readonly segmentId: string;
  readonly segmentIndex: number;
}

export interface MeetingStateEvent {
  readonly type: "meeting_state";
  readonly meetingId: string;
  readonly state: string;
  readonly segmentIndex: number;
}

export interface MeetingErrorEvent {
  readonly type: "meeting_error";
  readonly meetingId: string;
  readonly code: string;
  readonly recoverable: boolean;
}

export type MeetingStreamEvent =
  | MeetingPromotionAcceptedEvent
  | MeetingReconnectAcceptedEvent
  | MeetingSegmentStartedEvent
  | MeetingSegmentTranscriptEvent
  | MeetingSegmentFinalEvent
  | MeetingAudioAckEvent
  | MeetingStateEvent
  | MeetingErrorEvent;

export type StreamEvent =
  | StreamReadyEvent
  | StreamTranscriptEvent
  | StreamFinalEvent
  | StreamEndedEvent
  | StreamErrorEvent
  | MeetingStreamEvent;

type Payload = Readonly<Record<string, unknown>>;

// Finite decimal numbers, with an optional sign, fraction and exponent.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

function isPresent(payload: Payload, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(payload, key);
}

function pick(payload: Payload, keys: readonly string[]): unknown {
  for (const key of keys) if (isPresent(payload, key)) return payload[key];
  return undefined;
}

function anyPresent(payload: Payload, keys: readonly string[]): boolean {
  return keys.some((key) => isPresent(payload, key));
}

function asNumber(value: unknown): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value === "string") {
    const text = value.trim();
    if (DECIMAL.test(text)) {
      const parsed = Number(text);
      if (Number.isFinite(parsed)) return parsed;
    }
  }
  return 0;
}

function asText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function asFlag(value: unknown): boolean {
  return !(value === undefined || value === null || value === false || value === 0 || value === "");
}

function number(payload: Payload, ...keys: string[]): number {
  return asNumber(pick(payload, keys));
}

function text(payload: Payload, ...keys: string[]): string {
  return asText(pick(payload, keys));
}

function flag(payload: Payload, ...keys: string[]): boolean {
  return asFlag(pick(payload, keys));
}

function numberOr(payload: Payload, fallback: number, ...keys: string[]): number {
  return anyPresent(payload, keys) ? number(payload, ...keys) : fallback;
}

// The meeting fields, snake case first.
const MEETING_ID = ["meeting_id", "meetingId"];
const SEGMENT_ID = ["segment_id", "segmentId"];
const SEGMENT_INDEX = ["segment_index", "segmentIndex"];
const START_OFFSET_MS = ["start_offset_ms", "startOffsetMs"];
const END_OFFSET_MS = ["end_offset_ms", "endOffsetMs"];
const FIRST_FRAME_SEQ = ["first_frame_seq", "firstFrameSeq"];
const LAST_FRAME_SEQ = ["last_frame_seq", "lastFrameSeq"];
const STABLE_TEXT = ["stable_text", "stableText"];
const DURATION_SEC = ["duration_sec", "durationSec"];

function readyEvent(p: Payload): StreamReadyEvent {
  return {
    type: "ready",
    connectionId: text(p, "connection_id", "connectionId"),
    capabilities: {
      asr: flag(p, "asr"),
      polish: flag(p, "llm", "polish"),
      meetingPromotionV1: flag(p, "meeting_promotion_v1", "meetingPromotionV1"),
      sequencedAudioV1: flag(p, "sequenced_audio_v1", "sequencedAudioV1"),
      promotionAtMs: numberOr(p, 180000, "promotion_at_ms", "promotionAtMs"),
      reconnectBufferSec: numberOr(p, 30, "reconnect_buffer_sec", "reconnectBufferSec"),
    },
    client: text(p, "client") || "desktop",
  };
}

function finalEvent(p: Payload): StreamFinalEvent {
  const asrText = text(p, "asr_text", "asrText");
  // An empty polished text under one name does not hide one under another.
  const polishedText =
    ["llm_text", "polished_text", "polishedText"].map((key) => text(p, key)).find((t) => t !== "") ?? "";
  return {
    type: "final",
    text: polishedText !== "" ? polishedText : asrText,
    asrText,
    polishedText,
    durationSec: number(p, ...DURATION_SEC),
    timings: { asrMs: number(p, "asr_ms", "asrMs"), polishMs: number(p, "llm_ms", "polish_ms", "polishMs") },
    engine: { asr: text(p, "asr_engine", "asrEngine"), model: text(p, "asr_model", "asrModel") },
  };
}

function segmentStarted(type: MeetingSegmentStartedEvent["type"], p: Payload): MeetingSegmentStartedEvent {
  return {
    type,
    meetingId: text(p, ...MEETING_ID),
    segmentId: text(p, ...SEGMENT_ID),
    segmentIndex: number(p, ...SEGMENT_INDEX),
    startOffsetMs: number(p, ...START_OFFSET_MS),
    firstFrameSeq: number(p, ...FIRST_FRAME_SEQ),
  };
}

// The fields a segment's transcript and its final share.
function segmentText(p: Payload): Omit<MeetingSegmentFinalEvent, "type"> {
  return {
    meetingId: text(p, ...MEETING_ID),
    segmentId: text(p, ...SEGMENT_ID),
    segmentIndex: number(p, ...SEGMENT_INDEX),
    stableText: text(p, ...STABLE_TEXT),
    revision: number(p, "revision"),
    startOffsetMs: number(p, ...START_OFFSET_MS),
    endOffsetMs: number(p, ...END_OFFSET_MS),
  };
}

/** Turns one event as the server sent it into a `StreamEvent`. */
export function normalizeStreamEvent(raw: unknown): StreamEvent {
  const p: Payload = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Payload) : {};
  const type = asText(p.type);
  switch (type) {
    case "ready":
      return readyEvent(p);
    case "asr":
    case "transcript":
      return {
        type: "transcript",
        text: text(p, "text"),
        revision: Math.max(0, Math.trunc(number(p, "revision"))),
        isFinal: flag(p, "is_final", "isFinal"),
        durationSec: number(p, ...DURATION_SEC),
      };
    case "final":
      return finalEvent(p);
    case "done":
    case "ended":
      return { type: "ended" };
    case "error":
      return { type: "error", message: text(p, "message") || "unknown error" };
    case "meeting_promotion_accepted":
      return {
        type,
        meetingId: text(p, ...MEETING_ID),
        segmentId: text(p, ...SEGMENT_ID),
        boundaryFrameSeq: number(p, "boundary_frame_seq", "boundaryFrameSeq"),
        durationSec: number(p, ...DURATION_SEC),
      };
    case "meeting_reconnect_accepted":
      return { type, meetingId: text(p, ...MEETING_ID), lastFrameSeq: number(p, ...LAST_FRAME_SEQ) };
    case "meeting_start_accepted":
    case "meeting_segment_started":
      return segmentStarted(type, p);
    case "meeting_segment_transcript":
      return {
        type,
        ...segmentText(p),
        draftText: text(p, "draft_text", "draftText"),
        isDefinite: flag(p, "is_definite", "isDefinite"),
      };
    case "meeting_segment_final":
      return { type, ...segmentText(p) };
    case "meeting_audio_ack":
      return {
        type,
        meetingId: text(p, ...MEETING_ID),
        firstFrameSeq: number(p, ...FIRST_FRAME_SEQ),
        lastFrameSeq: number(p, ...LAST_FRAME_SEQ),
        segmentId: text(p, ...SEGMENT_ID),
        segmentIndex: number(p, ...SEGMENT_INDEX),
      };
    case "meeting_state":
      return {
        type,
        meetingId: text(p, ...MEETING_ID),
        state: text(p, "state"),
        segmentIndex: number(p, ...SEGMENT_INDEX),
      };
    case "meeting_error":
      return { type, meetingId: text(p, ...MEETING_ID), code: text(p, "code"), recoverable: flag(p, "recoverable") };
    default:
      return { type: "error", message: `unknown stream event: ${type || "-"}` };
  }
}

/** Whether the event belongs to the meeting queue. */
export function isMeetingStreamEvent(event: StreamEvent): event is MeetingStreamEvent {
  return event.type.startsWith("meeting_");
}
