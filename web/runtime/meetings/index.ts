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
