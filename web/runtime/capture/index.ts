// Audio capture of the voice runtime: the microphone capture, its 16 kHz
// converter, and the capture owner with its promotion barrier and sink queue.

export {
  CAPTURE_STOPPED_DURING_START,
  CATCH_UP_SLACK_MS,
  catchUpCapture,
  CaptureTimeoutError,
  CONTEXT_RESUME_TIMEOUT_MS,
  FALLBACK_BUFFER_SIZE,
  GET_USER_MEDIA_TIMEOUT_MS,
  isUsingCaptureFallback,
  listAudioInputs,
  MICROPHONE_RELEASE_DELAY_MS,
  releaseCapture,
  startCapture,
  stopCapture,
  WORKLET_ADD_MODULE_TIMEOUT_MS,
  WORKLET_LOAD_RACE_MS,
  WORKLET_SILENCE_MS,
  type AudioInputDevice,
  type CaptureTimeoutCode,
  type PcmConsumer,
} from "./capture";
export {
  blockRms,
  createPcmConverter,
  pcmPeak,
  TARGET_SAMPLE_RATE,
  toInt16Sample,
  type ConvertedBlock,
  type PcmConverter,
} from "./convert";
export {
  CaptureOwner,
  CaptureOwnerError,
  createCaptureSinkQueue,
  createHeldCaptureSinkQueue,
  HELD_CAPTURE_MAX_BYTES,
  PROMOTION_BARRIER_MAX_BYTES,
  PromotionBarrier,
  stopCaptureAndDrain,
  type CaptureDevice,
  type CapturedFrame,
  type CaptureOwnerErrorCode,
  type CaptureOwnerOptions,
  type CaptureSink,
  type CaptureSinkQueue,
  type HeldCaptureSinkQueue,
  type MeetingRecoveryReservation,
} from "./owner";
export {
  createEarlyJoin,
  EARLY_BLOCK_SAMPLES,
  EARLY_HEAD_SAMPLES,
  EARLY_TAKE_TIMEOUT,
  EARLY_TAKE_TIMEOUT_MS,
  type EarlyAudioSource,
  type EarlyJoin,
} from "./early";
export { playReadySound, READY_SOUND } from "./ready-sound";
