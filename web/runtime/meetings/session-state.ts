// The meeting session controller's in-memory view of the running meeting, the
// reducer that moves its status, and the snapshot published to the meeting
// window and the overlay's meeting pill.

import { ACTIVE_MEETING_STATUSES, type MeetingDetail, type MeetingSegmentRecord, type MeetingStatus } from "./types";

/** Statuses from which a stop may finalise the meeting. */
export const STOPPABLE_MEETING_STATUSES: readonly MeetingStatus[] = [
  "promoting",
  "meeting_local",
  "recording",
  "paused",
  "reconnecting",
  "recoverable",
];

export function isActiveMeetingStatus(status: MeetingStatus): boolean {
  return ACTIVE_MEETING_STATUSES.includes(status);
}

export function isStoppableMeetingStatus(status: MeetingStatus): boolean {
  return STOPPABLE_MEETING_STATUSES.includes(status);
}

export type MeetingNetworkState = "connected" | "reconnecting" | "offline";

/** The controller's view of the current meeting. */
export interface MeetingRuntimeState {
  readonly meetingId: string;
  readonly status: MeetingStatus;
  /** Why the meeting was last paused or interrupted. */
  readonly recoveryReason?: string;
  /** "offline" while the meeting runs locally. */
  readonly networkState?: MeetingNetworkState;
  /** Highest frame sequence number sent while recording. */
  readonly lastAudioFrameSeq?: number;
  readonly transcript?: string;
  readonly transcriptRevision?: number;
  readonly durationSec?: number;
  readonly segmentIndex?: number;
  /** The message shown after an audio-file failure. */
  readonly audioError?: string;
}

export type MeetingStatusEvent =
  | { readonly type: "promotionAccepted"; readonly meetingId: string }
  | { readonly type: "promotionContinuedLocally"; readonly meetingId: string; readonly reason: string }
  | { readonly type: "pauseRequested"; readonly meetingId: string }
  | { readonly type: "continueRequested"; readonly meetingId: string }
  | { readonly type: "continueLocalRequested"; readonly meetingId: string }
  | { readonly type: "connectionLost"; readonly meetingId: string }
  | { readonly type: "connectionRestored"; readonly meetingId: string }
  | { readonly type: "stopRequested"; readonly meetingId: string }
  | { readonly type: "finalizationCompleted"; readonly meetingId: string }
  | { readonly type: "startupRecovered"; readonly meetingId: string; readonly reason: string }
  | { readonly type: "audioReceived"; readonly meetingId: string; readonly frameSeq: number }
  | {
      readonly type: "localTranscriptPersisted";
      readonly meetingId: string;
      readonly text: string;
      readonly revision: number;
      readonly durationSec: number;
    };

function withStatus(state: MeetingRuntimeState, status: MeetingStatus): MeetingRuntimeState {
  return { ...state, status };
}

/** The state without its recovery reason. */
export function withoutRecoveryReason(state: MeetingRuntimeState): MeetingRuntimeState {
  const next = { ...state };
  delete (next as { recoveryReason?: string }).recoveryReason;
  return next;
}

/**
 * The next state for an event. An event for another meeting, any event once
 * the meeting is completed, and an event whose precondition does not hold
 * leave the state as it is (the same object).
 */
export function reduceMeetingStatus(state: MeetingRuntimeState, event: MeetingStatusEvent): MeetingRuntimeState {
  if (event.meetingId !== state.meetingId || state.status === "completed") return state;
  const status = state.status;
  switch (event.type) {
    case "promotionAccepted":
      return status === "promoting" ? withStatus(state, "recording") : state;
    case "promotionContinuedLocally":
      return status === "promoting" || status === "recording"
        ? { ...state, status: "meeting_local", recoveryReason: event.reason, networkState: "offline" }
        : state;
    case "pauseRequested":
      return status === "recording" || status === "reconnecting" || status === "meeting_local"
        ? withStatus(state, "paused")
        : state;
    case "continueRequested":
      return status === "paused" ? withStatus(state, "recording") : state;
    case "continueLocalRequested":
      return status === "paused"
        ? { ...withoutRecoveryReason(state), status: "meeting_local", networkState: "offline" }
        : state;
    case "connectionLost":
      return status === "recording" ? withStatus(state, "reconnecting") : state;
    case "connectionRestored":
      return status === "reconnecting" ? withStatus(state, "recording") : state;
    case "stopRequested":
      return isStoppableMeetingStatus(status) ? withStatus(state, "finalizing") : state;
    case "finalizationCompleted":
      return status === "finalizing" ? withStatus(state, "completed") : state;
    case "startupRecovered":
      return isActiveMeetingStatus(status) ? { ...state, status: "recoverable", recoveryReason: event.reason } : state;
    case "audioReceived":
      return status === "recording" && event.frameSeq > (state.lastAudioFrameSeq ?? -1)
        ? { ...state, lastAudioFrameSeq: event.frameSeq }
        : state;
    case "localTranscriptPersisted":
      return (status === "meeting_local" || status === "paused") && event.revision >= (state.transcriptRevision ?? 0)
        ? { ...state, transcript: event.text, transcriptRevision: event.revision, durationSec: event.durationSec }
        : state;
  }
}

/** The published view of the running meeting. */
export interface MeetingRuntimeSnapshot extends MeetingRuntimeState {
  readonly durationSec: number;
  readonly segmentIndex: number;
  readonly savingState: "saved";
  readonly networkState: MeetingNetworkState;
  readonly transcript: string;
  readonly audioCaptureEnabled: boolean;
}

/** The segment with the greatest index, or undefined. */
export function lastSegment(detail: MeetingDetail | null | undefined): MeetingSegmentRecord | undefined {
  let last: MeetingSegmentRecord | undefined;
  for (const segment of detail?.segments ?? []) {
    if (last === undefined || segment.segmentIndex > last.segmentIndex) last = segment;
  }
  return last;
}

/** The index after the last segment (0 without any). */
export function nextSegmentIndex(detail: MeetingDetail | null | undefined): number {
  return (lastSegment(detail)?.segmentIndex ?? -1) + 1;
}

/** A segment's whole text: what will not change, then what still may. */
export function segmentText(segment: Pick<MeetingSegmentRecord, "stableText" | "draftText">): string {
  return `${segment.stableText}${segment.draftText}`;
}

export interface SnapshotSources {
  readonly detail: MeetingDetail | null;
  readonly preparedDraft: string;
  /** Whether the audio writer is enabled; undefined without a writer (the stored flag counts then). */
  readonly writerEnabled: boolean | undefined;
}

export function buildMeetingSnapshot(state: MeetingRuntimeState, sources: SnapshotSources): MeetingRuntimeSnapshot {
  const { detail } = sources;
  const last = lastSegment(detail);
  const durationSec =
    last?.endOffsetMs !== undefined && last.endOffsetMs !== null
      ? last.endOffsetMs / 1000
      : (detail?.session.durationSec ?? 0);
  const networkState: MeetingNetworkState =
    state.status === "meeting_local" ? "offline" : state.status === "reconnecting" ? "reconnecting" : "connected";
  let transcript: string;
  if (state.status === "meeting_local" && state.transcript !== undefined) transcript = state.transcript;
  else if (last !== undefined) transcript = segmentText(last);
  else transcript = sources.preparedDraft;
  return {
    ...state,
    durationSec,
    segmentIndex: last?.segmentIndex ?? 0,
    savingState: "saved",
    networkState,
    transcript,
    audioCaptureEnabled: sources.writerEnabled ?? detail?.session.audioCaptureEnabled ?? false,
  };
}
