// The voice runtime's way to the input journal: the journal client (native,
// or in memory in a plain browser), the recovery audio spool, the spool with
// session-relative frame numbers that a dictation is given, and the journal
// that asks for a transcript upload after each write.

export { InputJournalClient, PreviewInputJournal } from "./client";
export {
  RECOVERY_AUDIO_CHUNK_DEADLINE_MS,
  RECOVERY_AUDIO_INTERRUPTED_REASON,
  RECOVERY_AUDIO_MAX_CHUNK_BYTES,
  RecoveryAudioErrors,
  RecoveryAudioSpool,
} from "./spool";
export type { RecoveryAudioFrame, RecoveryAudioSpoolOptions } from "./spool";
export { withTranscriptSyncRequests } from "./sync-requests";
export { createTranscriptSyncScheduler, TRANSCRIPT_SYNC_NOT_REQUESTED } from "./sync-scheduler";
export type { TranscriptSyncBridge, TranscriptSyncScheduler, TranscriptSyncSchedulerDeps } from "./sync-scheduler";
export type * from "./types";
