// The voice runtime's ports with quiet stand-ins for everything a meeting
// does not use (insertion, history, prompts, settings), shared by the meeting
// wiring test and the meeting stall benchmark.

import type { InputJournalClient } from "../../runtime/journal";
import type { VoiceRuntimePorts, VoiceStreamClient } from "../../runtime/voice/runtime";
import { createStreamStatusCell } from "../../runtime/voice/stream-status";

export interface MeetingRuntimeFakes {
  readonly journal: InputJournalClient;
  readonly createStreamClient: () => VoiceStreamClient;
  readonly microphone: NonNullable<VoiceRuntimePorts["captureDevice"]>;
  readonly meeting: NonNullable<VoiceRuntimePorts["meeting"]>;
}

export function meetingRuntimePorts(
  fakes: MeetingRuntimeFakes,
  extra: Partial<VoiceRuntimePorts> = {},
): VoiceRuntimePorts {
  return {
    getActiveAppContext: async () => null,
    ensureMicrophonePermission: async () => ({ microphone: "granted" }),
    getClientRuntimeInfo: async () => ({ clientVersion: "0.0.77", platform: "macos", systemLocale: "zh-CN" }),
    pasteText: async () => ({ ok: true, strategy: "ax", reason: null, detail: "" }),
    copyText: async () => undefined,
    setRecordingActive: async () => undefined,
    historyAdd: async () => undefined,
    emitHistoryUpdated: async () => undefined,
    updateOverlay: () => undefined,
    getSetting: async (_key, fallback) => fallback,
    loadPromptPresets: async () => [],
    getActivePresetId: async () => "",
    loadAppPromptRules: async () => [],
    loadUserStats: async () => ({}) as never,
    loadAutoAppliedHotwords: async () => [],
    applyTextReplacements: async (text) => text,
    currentBackendBaseUrl: () => "http://127.0.0.1:8765",
    createStreamClient: fakes.createStreamClient,
    createJournalClient: () => fakes.journal,
    // The transcript upload of the journal's sessions is not what these tests look at.
    syncTranscriptSession: (_baseUrl, sessionId) => fakes.journal.getStatus(sessionId),
    syncPendingTranscriptDeletions: async () => [],
    listPendingTranscriptUploads: async () => [],
    captureDevice: fakes.microphone,
    streamStatus: createStreamStatusCell(),
    now: () => Date.now(),
    randomId: () => crypto.randomUUID(),
    ...extra,
    meeting: fakes.meeting,
  };
}
