// The dictation session controller and the shapes of what it depends on. The
// voice runtime (createVoiceRuntime) builds the dependency objects and the
// controller; the runtime host maps its states to the overlay.

export {
  DictationController,
  DEFAULT_PROCESSING_TIMEOUT_MS,
  DEFAULT_PROMOTION_THRESHOLD_MS,
  DEFAULT_PROMOTION_WARNING_MS,
  NO_INSERTABLE_TEXT_MESSAGE,
  PROCESSING_TIMEOUT_MESSAGE,
  RECOVERY_AUDIO_SAMPLE_RATE,
  type DictationStateListener,
  type DurableTranscript,
} from "./controller";
export {
  IDLE_DICTATION_STATE,
  reduceDictationPhase,
  type DictationError,
  type DictationErrorCode,
  type DictationEvent,
  type DictationPhase,
  type DictationState,
} from "./state";
export type * from "./deps";
