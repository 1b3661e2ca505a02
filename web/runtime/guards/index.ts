// The permanent-deletion guards and the voice-start gate, shared by the
// overlay view, the runtime host, the meeting window and the meetings page.

export { CANCEL_MEETING_DIALOG, CONFIRM_PERMANENT_DELETE_LABEL, confirmCancelMeeting } from "./confirm";
export {
  PermanentDeletionCoordinator,
  createPermanentDeletionCoordinator,
  requestOrRetryPermanentDeletion,
  resolvePermanentDeletionTarget,
  samePermanentDeletionIdentity,
  type PendingPermanentDeletion,
  type PermanentDeletionCoordinatorApi,
  type PermanentDeletionCoordinatorOptions,
  type PermanentDeletionIdentity,
} from "./deletion";
export { runVoiceTriggerWake, type VoiceTriggerWakeSteps } from "./gate";
export {
  TRANSCRIPT_DURABILITY_LABELS,
  transcriptDurabilityLabel,
  transcriptDurabilityState,
  type TranscriptDurabilitySource,
  type TranscriptDurabilityState,
} from "./durability";
