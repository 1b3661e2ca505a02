// The meeting building blocks of the voice runtime: records and shapes, the
// meeting store adapter, the audio writer, the acknowledgement buffer, the
// checkpoint writer and transcript persistence.

export * from "./types";
export { meetingStore, PreviewMeetingStore } from "./store";
export {
  encodeBase64Chunked,
  MEETING_AUDIO_BATCH_BYTES,
  MEETING_AUDIO_DEFAULT_SAMPLE_RATE,
  MeetingAudioWriter,
} from "./audio-writer";
export { AckFrameBuffer, AckFrameBufferErrors, DEFAULT_ACK_BUFFER_BYTES } from "./ack-buffer";
export { CHECKPOINT_NOT_APPLIED, CheckpointWriter, MEETING_CHECKPOINT_TIMING } from "./checkpoint-writer";
export {
  LOCAL_TRANSCRIPT_KEY,
  localTranscriptSignature,
  MeetingPersistenceErrors,
  MeetingTranscriptPersistence,
  onlineTranscriptKey,
  onlineTranscriptSignature,
  persistedTranscriptOf,
  type PersistedTranscript,
  type TranscriptFailureRecord,
} from "./persistence";

// The meeting session controller with its reconnect lifecycle and permanent
// cancellation, and the main window's start-up recovery.
export { MEETING_AUDIO_FAILURE_MESSAGE, MeetingSessionController } from "./controller";
export type {
  MeetingCapturePort,
  MeetingInputDeletionStatus,
  MeetingJournalPort,
  MeetingSessionControllerOptions,
  MeetingStreamClient,
  MeetingStreamLease,
  MeetingTranscriptPipeline,
  MeetingWindowPort,
} from "./controller-deps";
export {
  buildMeetingSnapshot,
  isActiveMeetingStatus,
  isStoppableMeetingStatus,
  reduceMeetingStatus,
  STOPPABLE_MEETING_STATUSES,
  type MeetingNetworkState,
  type MeetingRuntimeSnapshot,
  type MeetingRuntimeState,
  type MeetingStatusEvent,
} from "./session-state";
export {
  DEFAULT_RECONNECT_BUFFER_MS,
  DEFAULT_RECONNECT_DELAYS_MS,
  reconnectDelayMs,
  requireMeetingCapabilities,
} from "./reconnect";
export { closedMeetingSnapshot, type PermanentDeletionIdentityFilter } from "./cancellation";
export { MeetingError } from "./waiter";
export { MEETING_STARTUP_RECOVERY_KEY, runMeetingStartupRecoveryOnce } from "./startup-recovery";
