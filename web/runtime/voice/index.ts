// The voice runtime of the overlay window: its composition root and its host.

import { createVoiceHost, type VoiceHost } from "./host";
import { defaultVoiceHostPorts } from "./ports";

export {
  createVoiceRuntime,
  FRAME_SEQUENCE_MISSING,
  STREAM_NOT_INITIALIZED,
  type VoiceRuntime,
  type VoiceRuntimePorts,
} from "./runtime";
export { createVoiceHost, nativeRuntimeStateFor, type VoiceHost, type VoiceHostPorts } from "./host";
export { fallbackReasonText, overlayErrorMessage } from "./error-message";
export { buildHistoryRecord, type VoiceHistoryRecord } from "./history-record";
export { DEFAULT_OVERLAY_LOOK, normalizeOverlayLook, overlayLookFields, type OverlayLook } from "./look";
export { getStreamStatus, subscribeStreamStatus, type StreamConnectionStatus } from "./stream-status";
export { defaultVoiceHostPorts, defaultVoiceRuntimePorts } from "./ports";

let windowHost: VoiceHost | null = null;

/** Starts the window's one runtime host; a second call does nothing. */
export function startVoiceRuntime(): Promise<void> {
  if (windowHost !== null) return Promise.resolve();
  windowHost = createVoiceHost(defaultVoiceHostPorts());
  return windowHost.start();
}

/** Stops the host: listeners, the poll and the state listener go; the runtime's cleanup is started. */
export function stopVoiceRuntime(): void {
  windowHost?.stop();
}
