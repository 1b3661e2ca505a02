// The real ports of the voice runtime and its host: the native command
// wrappers, the settings, and the modules they come from.

import { playReadySound, type EarlyAudioSource } from "../capture";
import { base64ToBytes, bytesToBase64 } from "../journal/base64";
import { InputJournalClient, type JournalDurabilityStatus } from "../journal";
import { applyTextReplacements } from "../hotwords";
import { ensureMicrophonePermission } from "../permissions";
import {
  getActivePresetId,
  loadAppPromptRules,
  loadAutoAppliedHotwords,
  loadPromptPresets,
  loadUserStats,
} from "../prompts";
import { meetingStore } from "../meetings";
import { getSetting } from "../settings";
import { StreamClient, streamApiConfigFor } from "../stream";
import { currentBackendBaseUrl, initBackendBaseUrl } from "../workspace";
import {
  ackVoiceTriggerWake,
  copyText,
  dropEarlyCapture,
  emitHistoryUpdated,
  getActiveAppContext,
  getClientRuntimeInfo,
  hideOverlay,
  hideOverlayStrict,
  historyAdd,
  isNativeRuntime,
  listPendingTranscriptUploads,
  onMeetingControl,
  onMeetingControlStop,
  onOverlayCancel,
  onOverlayComplete,
  onPTTToggle,
  onRecorderOverlayRefresh,
  onRecorderReconnect,
  onRecorderSettingsRefresh,
  pasteText,
  setNativeRecordingActive,
  setVoiceRuntimeState,
  showOverlay,
  syncPendingTranscriptDeletions,
  syncTranscriptSession,
  takeEarlyCapture,
  takePendingVoiceTrigger,
  updateOverlay,
  updateOverlayStrict,
} from "../../shell/native-bridge";
import type { VoiceHostPorts } from "./host";
import { createVoiceRuntime, type VoiceRuntimePorts } from "./runtime";
import { windowStreamStatus } from "./stream-status";

/** The native capture from the tap on; its PCM crosses the bridge as base64. */
const nativeEarlyAudio: EarlyAudioSource = {
  async take(head) {
    const answer = await takeEarlyCapture(bytesToBase64(new Uint8Array(head.buffer, head.byteOffset, head.byteLength)));
    const bytes = base64ToBytes(answer.pcmBase64);
    return new Int16Array(bytes.buffer, 0, Math.floor(bytes.byteLength / 2));
  },
  drop: dropEarlyCapture,
};

export function defaultVoiceRuntimePorts(): VoiceRuntimePorts {
  return {
    getActiveAppContext,
    ensureMicrophonePermission: () => ensureMicrophonePermission(),
    getClientRuntimeInfo,
    pasteText,
    copyText,
    setRecordingActive: setNativeRecordingActive,
    historyAdd,
    emitHistoryUpdated,
    updateOverlay,
    getSetting: (key, fallback) => getSetting(key, fallback),
    loadPromptPresets,
    getActivePresetId,
    loadAppPromptRules,
    loadUserStats,
    loadAutoAppliedHotwords,
    applyTextReplacements,
    currentBackendBaseUrl,
    createStreamClient: (baseUrl) => new StreamClient({ api: streamApiConfigFor(baseUrl) }),
    createJournalClient: () => InputJournalClient(),
    // The native side answers with exactly the journal's status records.
    syncTranscriptSession: async (baseUrl, sessionId) =>
      (await syncTranscriptSession(baseUrl, sessionId)) as unknown as JournalDurabilityStatus,
    syncPendingTranscriptDeletions: async (baseUrl) =>
      (await syncPendingTranscriptDeletions(baseUrl)) as unknown as JournalDurabilityStatus[],
    listPendingTranscriptUploads,
    playReadySound,
    ...(isNativeRuntime() ? { earlyAudio: nativeEarlyAudio } : {}),
    streamStatus: windowStreamStatus,
    now: () => Date.now(),
    randomId: () => crypto.randomUUID(),
  };
}

export function defaultVoiceHostPorts(): VoiceHostPorts {
  const runtimePorts = defaultVoiceRuntimePorts();
  return {
    createRuntime: () => createVoiceRuntime(runtimePorts),
    initBackendBaseUrl,
    takePendingVoiceTrigger,
    ackVoiceTriggerWake,
    setVoiceRuntimeState,
    updateOverlay,
    updateOverlayStrict,
    showOverlay,
    hideOverlay,
    hideOverlayStrict,
    getSetting: (key, fallback) => getSetting(key, fallback),
    onPTTToggle: (handler) => onPTTToggle(() => handler()),
    onOverlayCancel,
    onOverlayComplete: (handler) => onOverlayComplete(() => handler()),
    onRecorderSettingsRefresh: (handler) => onRecorderSettingsRefresh(() => handler()),
    onRecorderOverlayRefresh: (handler) => onRecorderOverlayRefresh(() => handler()),
    onRecorderReconnect: (handler) => onRecorderReconnect(() => handler()),
    onMeetingControl,
    onMeetingControlStop: (handler) => onMeetingControlStop(() => handler()),
    getMeeting: (meetingId) => meetingStore.get(meetingId),
  };
}
