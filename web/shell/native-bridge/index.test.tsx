import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from ".";
import contract from "./generated/command-contract.json";
import { OverlayCallQueue } from "./overlay-call-queue";
import { invoke } from "./primitives";
import { SCRIPT_INTERFACE_MISSING } from "../script-interface";
import {
  installDispatcherOnly,
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";

type Bridge = typeof bridge;

// The bridge keeps per-page state (the preview settings and the overlay
// queue); tests of that state load a fresh copy, as a page reload does.
async function freshBridge(): Promise<Bridge> {
  vi.resetModules();
  return import(".");
}

/** The arguments as they go over the wire: key order and values. */
const wire = (value: unknown) => JSON.stringify(value);

function setPageAddress(search: string): void {
  window.history.replaceState(null, "", `/index.html${search}`);
}

beforeEach(() => {
  removeNativeShell();
  setPageAddress("");
});

afterEach(() => {
  removeNativeShell();
});

describe("isNativeRuntime", () => {
  it("is false in a plain browser and true with either global, decided at each call", () => {
    expect(bridge.isNativeRuntime()).toBe(false);
    installNativeShell();
    expect(bridge.isNativeRuntime()).toBe(true);
    installDispatcherOnly();
    expect(bridge.isNativeRuntime()).toBe(true);
    removeNativeShell();
    expect(bridge.isNativeRuntime()).toBe(false);
  });
});

describe("primitives", () => {
  it("invoke sends the command with an empty argument object by default", async () => {
    const shell = installNativeShell().answer("get_overlay_state", { state: "hidden" });
    await expect(invoke("get_overlay_state")).resolves.toEqual({ state: "hidden" });
    expect(shell.calls).toEqual([{ command: "get_overlay_state", args: {} }]);
  });

  it("invoke rejects with the native error text unchanged", async () => {
    installNativeShell().fail(
      "store_get",
      "invalid args `key` for command `store_get`: command store_get missing required key key",
    );
    await expect(invoke("store_get", {})).rejects.toBe(
      "invalid args `key` for command `store_get`: command store_get missing required key key",
    );
  });

  it("all three reject in a plain browser instead of answering for it", async () => {
    await expect(invoke("store_get", { key: "theme" })).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
    await expect(bridge.listen("ptt-toggle", () => {})).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
    await expect(bridge.emit("recorder-reconnect")).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });

  it("reject when only the dispatcher global is present", async () => {
    installDispatcherOnly();
    await expect(invoke("store_get", { key: "theme" })).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
    await expect(bridge.listen("ptt-toggle", () => {})).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });

  it("listen registers during the call and hands the handler the event object", async () => {
    const shell = installNativeShell();
    const seen: unknown[] = [];
    const pending = bridge.listen("overlay-state", (e) => seen.push(e));
    expect(shell.listenerCount("overlay-state")).toBe(1);
    const unlisten = await pending;

    shell.dispatch("overlay-state", { state: "listening" });
    shell.dispatch("overlay-state", null);
    expect(seen).toEqual([
      { event: "overlay-state", id: expect.any(Number), payload: { state: "listening" } },
      { event: "overlay-state", id: expect.any(Number) },
    ]);
    expect(seen[1]).not.toHaveProperty("payload");

    unlisten();
    shell.dispatch("overlay-state", { state: "hidden" });
    expect(seen).toHaveLength(2);
    expect(shell.listenerCount("overlay-state")).toBe(0);
  });

  it("gives each listener its own id", async () => {
    const shell = installNativeShell();
    const ids: number[] = [];
    await bridge.listen("ptt-toggle", (e) => ids.push(e.id));
    await bridge.listen("ptt-toggle", (e) => ids.push(e.id));
    shell.dispatch("ptt-toggle", {});
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
  });

  it("listen with a target option still hears the events that reach this window", async () => {
    const shell = installNativeShell("overlay");
    const handler = vi.fn();
    await bridge.listen("meeting-control", handler, { target: "main" });
    shell.dispatch("meeting-control", { action: "pause", meetingId: "m1" });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("emit hands the event to the native side and resolves with nothing", async () => {
    const shell = installNativeShell();
    await expect(bridge.emit("meeting-control", { action: "stop", meetingId: "m1" })).resolves.toBeUndefined();
    expect(shell.calls).toEqual([
      {
        command: "plugin:event|emit",
        args: { event: "meeting-control", payload: { action: "stop", meetingId: "m1" } },
      },
    ]);
  });
});

// Each row: the call, the command and argument object it must send, what the
// native side answers and what the caller then gets.
interface NativeRow {
  name: string;
  call: (b: Bridge) => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  answer: unknown;
  result: unknown;
}

const record = { id: "h1", llmText: "你好" };
const target = { applicationId: "com.example.editor", processId: 42 };
const injected = { ok: true, strategy: "command_v", reason: null, detail: "command_v textLen=2", uncertain: true };
const status = { sessionId: "s1", state: "completed" };
const meeting = { id: "m1", status: "recording" };
const preview = { generatedAt: "2024-05-06 07:08:09", retentionDays: 7, timeline: [] };
const ticket = { ticketId: "FB-20240101-AB12", status: "submitted", attachments: [] };

const nativeRows: NativeRow[] = [
  {
    name: "storeGet",
    call: (b) => b.storeGet("theme"),
    command: "store_get",
    args: { key: "theme" },
    answer: "dark",
    result: "dark",
  },
  {
    name: "storeGet of a missing key",
    call: (b) => b.storeGet("x"),
    command: "store_get",
    args: { key: "x" },
    answer: null,
    result: null,
  },
  {
    name: "storeSet",
    call: (b) => b.storeSet("selectedMic", "mic-2"),
    command: "store_set",
    args: { key: "selectedMic", value: "mic-2" },
    answer: null,
    result: undefined,
  },
  {
    name: "storeDelete",
    call: (b) => b.storeDelete("k"),
    command: "store_delete",
    args: { key: "k" },
    answer: null,
    result: undefined,
  },
  {
    name: "historyList",
    call: (b) => b.historyList({ keyword: "hi", limit: 20 }),
    command: "history_list",
    args: { query: { keyword: "hi", limit: 20 } },
    answer: [record],
    result: [record],
  },
  {
    name: "historyList without a query",
    call: (b) => b.historyList(),
    command: "history_list",
    args: {},
    answer: [],
    result: [],
  },
  {
    name: "historyCount",
    call: (b) => b.historyCount({ favoriteOnly: true }),
    command: "history_count",
    args: { query: { favoriteOnly: true } },
    answer: 3,
    result: 3,
  },
  {
    name: "historyAdd",
    call: (b) => b.historyAdd(record),
    command: "history_add",
    args: { record },
    answer: null,
    result: undefined,
  },
  {
    name: "historyUpdate",
    call: (b) => b.historyUpdate("h1", { favorite: true }),
    command: "history_update",
    args: { id: "h1", patch: { favorite: true } },
    answer: null,
    result: undefined,
  },
  {
    name: "historyDelete",
    call: (b) => b.historyDelete("h1"),
    command: "history_delete",
    args: { id: "h1" },
    answer: null,
    result: undefined,
  },
  {
    name: "historySetFavorite",
    call: (b) => b.historySetFavorite("h1", false),
    command: "history_set_favorite",
    args: { id: "h1", favorite: false },
    answer: null,
    result: undefined,
  },
  {
    name: "pasteText with a target",
    call: (b) => b.pasteText("你好", target as never),
    command: "paste_text",
    args: { text: "你好", target },
    answer: injected,
    result: injected,
  },
  {
    name: "pasteText without a target sends null",
    call: (b) => b.pasteText("你好"),
    command: "paste_text",
    args: { text: "你好", target: null },
    answer: injected,
    result: injected,
  },
  {
    name: "copyText",
    call: (b) => b.copyText("abc"),
    command: "copy_text",
    args: { text: "abc" },
    answer: null,
    result: undefined,
  },
  {
    name: "getActiveAppContext",
    call: (b) => b.getActiveAppContext(),
    command: "get_active_app_context",
    args: {},
    answer: target,
    result: target,
  },
  {
    name: "getProbeResult",
    call: (b) => b.getProbeResult(),
    command: "get_probe_result",
    args: {},
    answer: { editable: true },
    result: { editable: true },
  },
  {
    name: "getClientRuntimeInfo",
    call: (b) => b.getClientRuntimeInfo(),
    command: "get_client_runtime_info",
    args: {},
    answer: { clientVersion: "0.0.77", platform: "macos", systemLocale: "zh_CN" },
    result: { clientVersion: "0.0.77", platform: "macos", systemLocale: "zh_CN" },
  },
  {
    name: "takePendingVoiceTrigger",
    call: (b) => b.takePendingVoiceTrigger(),
    command: "take_pending_voice_trigger",
    args: {},
    answer: { source: "macos_single_key", reason: "toggle_request", recordingActive: false },
    result: { source: "macos_single_key", reason: "toggle_request", recordingActive: false },
  },
  {
    name: "takeEarlyCapture",
    call: (b) => b.takeEarlyCapture("AAA="),
    command: "take_early_capture",
    args: { headPcmBase64: "AAA=" },
    answer: { pcmBase64: "AQA=" },
    result: { pcmBase64: "AQA=" },
  },
  {
    name: "dropEarlyCapture",
    call: (b) => b.dropEarlyCapture(),
    command: "drop_early_capture",
    args: {},
    answer: null,
    result: undefined,
  },
  {
    name: "ackVoiceTriggerWake",
    call: (b) => b.ackVoiceTriggerWake(),
    command: "ack_voice_trigger_wake",
    args: {},
    answer: null,
    result: undefined,
  },
  {
    name: "setNativeRecordingActive",
    call: (b) => b.setNativeRecordingActive(true),
    command: "set_recording_active",
    args: { active: true },
    answer: null,
    result: undefined,
  },
  {
    name: "setVoiceRuntimeState",
    call: (b) => b.setVoiceRuntimeState("meeting-paused"),
    command: "set_voice_runtime_state",
    args: { state: "meeting-paused" },
    answer: null,
    result: undefined,
  },
  {
    name: "getOverlayState",
    call: (b) => b.getOverlayState(),
    command: "get_overlay_state",
    args: {},
    answer: { state: "hidden" },
    result: { state: "hidden" },
  },
  { name: "showOverlay", call: (b) => b.showOverlay(), command: "show_overlay", args: {}, answer: null, result: null },
  { name: "hideOverlay", call: (b) => b.hideOverlay(), command: "hide_overlay", args: {}, answer: null, result: null },
  {
    name: "updateOverlayStrict",
    call: (b) => b.updateOverlayStrict({ state: "listening" }),
    command: "update_overlay_state",
    args: { data: { state: "listening" } },
    answer: null,
    result: null,
  },
  {
    name: "hideOverlayStrict",
    call: (b) => b.hideOverlayStrict(),
    command: "hide_overlay",
    args: {},
    answer: null,
    result: null,
  },
  {
    name: "prepareMeetingWindow",
    call: (b) => b.prepareMeetingWindow("m1"),
    command: "prepare_meeting_window",
    args: { meetingId: "m1" },
    answer: null,
    result: undefined,
  },
  {
    name: "showMeetingWindow",
    call: (b) => b.showMeetingWindow("m1"),
    command: "show_meeting_window",
    args: { meetingId: "m1" },
    answer: null,
    result: undefined,
  },
  {
    name: "hideMeetingWindow",
    call: (b) => b.hideMeetingWindow(),
    command: "hide_meeting_window",
    args: {},
    answer: null,
    result: undefined,
  },
  {
    name: "destroyEmptyMeetingWindow",
    call: (b) => b.destroyEmptyMeetingWindow("m1"),
    command: "destroy_empty_meeting_window",
    args: { meetingId: "m1" },
    answer: true,
    result: true,
  },
  {
    name: "meetingCreatePlaceholder",
    call: (b) => b.meetingCreatePlaceholder(meeting, { meetingId: "m1", segmentIndex: 0 }),
    command: "meeting_create_placeholder",
    args: { session: meeting, segment: { meetingId: "m1", segmentIndex: 0 } },
    answer: { session: meeting, segments: [] },
    result: { session: meeting, segments: [] },
  },
  {
    name: "meetingDiscardPlaceholder",
    call: (b) => b.meetingDiscardPlaceholder("m1"),
    command: "meeting_discard_placeholder",
    args: { meetingId: "m1" },
    answer: true,
    result: true,
  },
  {
    name: "meetingCheckpoint",
    call: (b) => b.meetingCheckpoint({ meetingId: "m1", revision: 2 }),
    command: "meeting_checkpoint",
    args: { input: { meetingId: "m1", revision: 2 } },
    answer: { applied: true },
    result: { applied: true },
  },
  {
    name: "meetingTransition",
    call: (b) => b.meetingTransition({ meetingId: "m1", status: "paused" }),
    command: "meeting_transition",
    args: { input: { meetingId: "m1", status: "paused" } },
    answer: meeting,
    result: meeting,
  },
  {
    name: "meetingList",
    call: (b) => b.meetingList({ status: "recoverable" }),
    command: "meeting_list",
    args: { query: { status: "recoverable" } },
    answer: [meeting],
    result: [meeting],
  },
  {
    name: "meetingGet",
    call: (b) => b.meetingGet("m1"),
    command: "meeting_get",
    args: { meetingId: "m1" },
    answer: null,
    result: null,
  },
  {
    name: "meetingDelete",
    call: (b) => b.meetingDelete("m1"),
    command: "meeting_delete",
    args: { meetingId: "m1" },
    answer: false,
    result: false,
  },
  {
    name: "meetingMarkIncompleteRecoverable",
    call: (b) => b.meetingMarkIncompleteRecoverable(1700000000000),
    command: "meeting_mark_incomplete_recoverable",
    args: { nowMs: 1700000000000 },
    answer: [meeting],
    result: [meeting],
  },
  {
    name: "meetingSetAudioCaptureEnabled",
    call: (b) => b.meetingSetAudioCaptureEnabled("m1", false, 1700000000001),
    command: "meeting_set_audio_capture_enabled",
    args: { meetingId: "m1", enabled: false, updatedAt: 1700000000001 },
    answer: meeting,
    result: meeting,
  },
  {
    name: "meetingDeleteWithAudio",
    call: (b) => b.meetingDeleteWithAudio("m1"),
    command: "meeting_delete_with_audio",
    args: { meetingId: "m1" },
    answer: true,
    result: true,
  },
  {
    name: "meetingAudioBegin",
    call: (b) => b.meetingAudioBegin("m1", 2, 16000),
    command: "meeting_audio_begin",
    args: { meetingId: "m1", segmentIndex: 2, sampleRate: 16000 },
    answer: "/data/meetings/audio/m1-2.wav.partial",
    result: "/data/meetings/audio/m1-2.wav.partial",
  },
  {
    name: "meetingAudioAppend",
    call: (b) => b.meetingAudioAppend("m1", 2, "AAA="),
    command: "meeting_audio_append",
    args: { meetingId: "m1", segmentIndex: 2, pcmBase64: "AAA=" },
    answer: null,
    result: undefined,
  },
  {
    name: "meetingAudioFinish",
    call: (b) => b.meetingAudioFinish("m1", 2),
    command: "meeting_audio_finish",
    args: { meetingId: "m1", segmentIndex: 2 },
    answer: "/data/meetings/audio/m1-2.wav",
    result: "/data/meetings/audio/m1-2.wav",
  },
  {
    name: "meetingAudioAbort",
    call: (b) => b.meetingAudioAbort("m1", 2),
    command: "meeting_audio_abort",
    args: { meetingId: "m1", segmentIndex: 2 },
    answer: null,
    result: undefined,
  },
  {
    name: "meetingAudioDeleteSegment",
    call: (b) => b.meetingAudioDeleteSegment("m1", 2),
    command: "meeting_audio_delete_segment",
    args: { meetingId: "m1", segmentIndex: 2 },
    answer: true,
    result: true,
  },
  {
    name: "meetingAudioExportSegment",
    call: (b) => b.meetingAudioExportSegment("m1", 2),
    command: "meeting_audio_export_segment",
    args: { meetingId: "m1", segmentIndex: 2 },
    answer: null,
    result: null,
  },
  {
    name: "inputJournalCreateSession",
    call: (b) => b.inputJournalCreateSession({ sessionId: "s1" }),
    command: "input_journal_create_session",
    args: { input: { sessionId: "s1" } },
    answer: null,
    result: null,
  },
  {
    name: "inputJournalAppendEvent",
    call: (b) => b.inputJournalAppendEvent({ sessionId: "s1", eventId: "e1" }),
    command: "input_journal_append_event",
    args: { input: { sessionId: "s1", eventId: "e1" } },
    answer: { eventSeq: 1 },
    result: { eventSeq: 1 },
  },
  {
    name: "inputJournalAppendAudioChunk",
    call: (b) => b.inputJournalAppendAudioChunk({ sessionId: "s1", chunkId: "c1" }),
    command: "input_journal_append_audio_chunk",
    args: { input: { sessionId: "s1", chunkId: "c1" } },
    answer: null,
    result: null,
  },
  {
    name: "inputJournalFinalizeSession",
    call: (b) => b.inputJournalFinalizeSession("s1", 1700000000000, 5200),
    command: "input_journal_finalize_session",
    args: { input: { sessionId: "s1", endedAt: 1700000000000, activeElapsedMs: 5200 } },
    answer: null,
    result: null,
  },
  {
    name: "inputJournalMarkRecoverable",
    call: (b) => b.inputJournalMarkRecoverable("s1", "window_closed", 1700000000000),
    command: "input_journal_mark_recoverable",
    args: { input: { sessionId: "s1", reasonCode: "window_closed", updatedAt: 1700000000000 } },
    answer: null,
    result: null,
  },
  {
    name: "inputJournalStatus",
    call: (b) => b.inputJournalStatus("s1"),
    command: "input_journal_status",
    args: { sessionId: "s1" },
    answer: status,
    result: status,
  },
  {
    name: "inputJournalListRecoverable",
    call: (b) => b.inputJournalListRecoverable(),
    command: "input_journal_list_recoverable",
    args: {},
    answer: [status],
    result: [status],
  },
  {
    name: "inputJournalRequestPermanentDeletion",
    call: (b) => b.inputJournalRequestPermanentDeletion("s1", 1700000000000),
    command: "input_journal_request_permanent_deletion",
    args: { sessionId: "s1", updatedAt: 1700000000000 },
    answer: status,
    result: status,
  },
  {
    name: "syncTranscriptSession",
    call: (b) => b.syncTranscriptSession("http://127.0.0.1:8787", "s1"),
    command: "sync_transcript_session",
    args: { baseUrl: "http://127.0.0.1:8787", sessionId: "s1" },
    answer: status,
    result: status,
  },
  {
    name: "syncPendingTranscriptDeletions",
    call: (b) => b.syncPendingTranscriptDeletions("http://127.0.0.1:8787"),
    command: "sync_pending_transcript_deletions",
    args: { baseUrl: "http://127.0.0.1:8787" },
    answer: [status],
    result: [status],
  },
  {
    name: "saveTextExport",
    call: (b) => b.saveTextExport({ kind: "history" }),
    command: "save_text_export",
    args: { payload: { kind: "history" } },
    answer: "/home/u/murla-history.txt",
    result: "/home/u/murla-history.txt",
  },
  {
    name: "saveFullExport",
    call: (b) => b.saveFullExport({ defaultPath: "murla-export.zip", files: [] }),
    command: "save_full_export",
    args: { payload: { defaultPath: "murla-export.zip", files: [] } },
    answer: "/home/u/murla-export.zip",
    result: "/home/u/murla-export.zip",
  },
  {
    name: "saveExportBundle",
    call: (b) => b.saveExportBundle({ kind: "bundle" }),
    command: "save_export_bundle",
    args: { payload: { kind: "bundle" } },
    answer: null,
    result: null,
  },
  {
    name: "saveAudioFile",
    call: (b) => b.saveAudioFile("h1", "UklGRg=="),
    command: "save_audio_file",
    args: { id: "h1", wavBase64: "UklGRg==" },
    answer: "/data/audio/h1.wav",
    result: "/data/audio/h1.wav",
  },
  {
    name: "savePcmAsWav with a sample rate",
    call: (b) => b.savePcmAsWav("h1", "AAA=", 48000),
    command: "save_pcm_as_wav",
    args: { id: "h1", pcmBase64: "AAA=", sampleRate: 48000 },
    answer: "/data/audio/h1.wav",
    result: "/data/audio/h1.wav",
  },
  {
    name: "savePcmAsWav without a sample rate sends null",
    call: (b) => b.savePcmAsWav("h1", "AAA="),
    command: "save_pcm_as_wav",
    args: { id: "h1", pcmBase64: "AAA=", sampleRate: null },
    answer: "/data/audio/h1.wav",
    result: "/data/audio/h1.wav",
  },
  {
    name: "getAutoLaunch",
    call: (b) => b.getAutoLaunch(),
    command: "get_auto_launch",
    args: {},
    answer: true,
    result: true,
  },
  {
    name: "setAutoLaunch",
    call: (b) => b.setAutoLaunch(true),
    command: "set_auto_launch",
    args: { enable: true },
    answer: null,
    result: undefined,
  },
  {
    name: "getUpdateStatus",
    call: (b) => b.getUpdateStatus(),
    command: "get_update_status",
    args: {},
    answer: { currentVersion: "0.0.77", enabled: true, phase: "idle" },
    result: { currentVersion: "0.0.77", enabled: true, phase: "idle" },
  },
  {
    name: "checkForUpdates",
    call: (b) => b.checkForUpdates(),
    command: "check_for_updates",
    args: {},
    answer: { currentVersion: "0.0.77", enabled: true, phase: "idle" },
    result: { currentVersion: "0.0.77", enabled: true, phase: "idle" },
  },
  {
    name: "downloadUpdate",
    call: (b) => b.downloadUpdate("https://murla.example/u.dmg", "ab12", 1024),
    command: "download_update",
    args: { url: "https://murla.example/u.dmg", sha512: "ab12", size: 1024 },
    answer: "/tmp/murla-update/u.dmg",
    result: "/tmp/murla-update/u.dmg",
  },
  {
    name: "installDownloadedUpdate",
    call: (b) => b.installDownloadedUpdate("/tmp/murla-update/u.dmg", "ab12", 1024),
    command: "install_downloaded_update",
    args: { filePath: "/tmp/murla-update/u.dmg", sha512: "ab12", size: 1024 },
    answer: null,
    result: null,
  },
  {
    name: "collectSettings",
    call: (b) => b.collectSettings(),
    command: "collect_settings",
    args: {},
    answer: { theme: "dark" },
    result: { theme: "dark" },
  },
  {
    name: "getDiagnosticsPreview",
    call: (b) => b.getDiagnosticsPreview({ issueOccurrence: "just_now" }),
    command: "get_diagnostics_preview",
    args: { data: { issueOccurrence: "just_now" } },
    answer: preview,
    result: preview,
  },
  {
    name: "createDiagnosticsZip",
    call: (b) => b.createDiagnosticsZip({ description: "x" }),
    command: "create_diagnostics_zip",
    args: { data: { description: "x" } },
    answer: "/data/diagnostics/a.zip",
    result: "/data/diagnostics/a.zip",
  },
  {
    name: "copyDiagnosticsZip",
    call: (b) => b.copyDiagnosticsZip("/data/diagnostics/a.zip", "/home/u/a.zip"),
    command: "copy_diagnostics_zip",
    args: { source: "/data/diagnostics/a.zip", destination: "/home/u/a.zip" },
    answer: null,
    result: undefined,
  },
  {
    name: "readLogFile",
    call: (b) => b.readLogFile("1"),
    command: "read_log_file",
    args: { logType: "1" },
    answer: "log",
    result: "log",
  },
  {
    name: "openLogFolder",
    call: (b) => b.openLogFolder(),
    command: "open_log_folder",
    args: {},
    answer: null,
    result: undefined,
  },
  {
    name: "submitFeedback",
    call: (b) => b.submitFeedback("http://127.0.0.1:8787", { category: "ui" }),
    command: "submit_feedback",
    args: { baseUrl: "http://127.0.0.1:8787", data: { category: "ui" } },
    answer: { ticketId: "FB-20240101-AB12", status: "submitted", createdAt: 1 },
    result: { ticketId: "FB-20240101-AB12", status: "submitted", createdAt: 1 },
  },
  {
    name: "getFeedbackTicket",
    call: (b) => b.getFeedbackTicket("http://127.0.0.1:8787", "FB-20240101-AB12"),
    command: "get_feedback_ticket",
    args: { baseUrl: "http://127.0.0.1:8787", ticketId: "FB-20240101-AB12" },
    answer: ticket,
    result: ticket,
  },
  {
    name: "withdrawFeedbackTicket",
    call: (b) => b.withdrawFeedbackTicket("http://127.0.0.1:8787", "FB-20240101-AB12"),
    command: "withdraw_feedback_ticket",
    args: { baseUrl: "http://127.0.0.1:8787", ticketId: "FB-20240101-AB12" },
    answer: ticket,
    result: ticket,
  },
];

// --- the command contract ------------------------------------------------------
// The native command table as the build writes it: every command with its
// argument keys in order, their types and whether each may be left out.

interface ContractArg {
  key: string;
  type: string;
  optional: boolean;
}

const contractArgs = new Map<string, ContractArg[]>(contract.commands.map((c) => [c.name, c.args]));

function fitsType(type: string, value: unknown): boolean {
  const integer = typeof value === "number" && Number.isSafeInteger(value);
  switch (type) {
    case "text":
      return typeof value === "string";
    case "i64":
      return integer;
    case "u64":
      return integer && (value as number) >= 0;
    case "u32":
      return integer && (value as number) >= 0 && (value as number) <= 0xffff_ffff;
    case "bool":
      return typeof value === "boolean";
    case "JSON":
      return true;
    case "record":
      return typeof value === "object" && value !== null && !Array.isArray(value);
    default:
      return false;
  }
}

/** What is wrong with a call against the contract; empty when it fits. */
function contractProblems(command: string, args: Readonly<Record<string, unknown>>): string[] {
  const declared = contractArgs.get(command);
  if (!declared) return [`${command} is not a native command`];
  const problems: string[] = [];
  // Keys as they go over the wire: undefined values are not sent.
  const sent = Object.keys(JSON.parse(wire(args)) as object);
  const order = declared.map((a) => a.key);
  for (const key of sent) if (!order.includes(key)) problems.push(`${key} is not an argument of ${command}`);
  const known = sent.filter((key) => order.includes(key));
  const expectedOrder = order.filter((key) => known.includes(key));
  if (wire(known) !== wire(expectedOrder)) problems.push(`keys ${wire(known)} are not in the order ${wire(order)}`);
  for (const arg of declared) {
    const value = args[arg.key];
    // Absent and null both leave an optional key out; a required key may be
    // null only when it takes any JSON value.
    if (value === undefined) {
      if (!arg.optional) problems.push(`${arg.key} is missing`);
    } else if (!(value === null && arg.optional) && !fitsType(arg.type, value)) {
      problems.push(`${arg.key} is not ${arg.type}`);
    }
  }
  return problems;
}

describe("the command contract", () => {
  it.each<[string, string, Record<string, unknown>, string[]]>([
    ["fits", "store_set", { key: "k", value: null }, []],
    ["optional keys left out", "save_pcm_as_wav", { id: "a", pcmBase64: "" }, []],
    ["unknown command", "store_gett", {}, ["store_gett is not a native command"]],
    ["unknown key", "store_get", { key: "k", keys: "x" }, ["keys is not an argument of store_get"]],
    ["missing key", "store_set", { key: "k" }, ["value is missing"]],
    ["null for a required text", "store_get", { key: null }, ["key is not text"]],
    [
      "wrong order",
      "history_update",
      { patch: {}, id: "h1" },
      ['keys ["patch","id"] are not in the order ["id","patch"]'],
    ],
    ["wrong type", "overlay_pong", { seq: -1 }, ["seq is not u64"]],
    ["array for a record", "save_text_export", { payload: [] }, ["payload is not record"]],
  ])("catches %s", (_name, command, args, problems) => {
    expect(contractProblems(command, args)).toEqual(problems);
  });
});

// Checked by the type check (npm run typecheck), never run: the argument type
// generated from the contract refuses a wrong, a missing or an extra key.
export function contractTypeChecks(args: import("./generated/command-contract").CommandArgs): void {
  // @ts-expect-error: store_get takes "key"
  args.store_get = { keyy: "k" };
  // @ts-expect-error: store_set needs "value"
  args.store_set = { key: "k" };
  // @ts-expect-error: quit_murla takes no argument
  args.quit_murla = { now: true };
  args.history_list = {};
}

describe("command wrappers inside the native shell", () => {
  it.each(nativeRows)("$name", async ({ call, command, args, answer, result }) => {
    const b = await freshBridge();
    const shell = installNativeShell().answer(command, answer);
    await expect(call(b)).resolves.toStrictEqual(result);
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]!.command).toBe(command);
    expect(shell.calls[0]!.args).toEqual(args);
    expect(wire(shell.calls[0]!.args)).toBe(wire(args));
  });

  it.each(nativeRows)("$name sends what the command contract declares", async ({ call, command, answer }) => {
    const b = await freshBridge();
    const shell = installNativeShell().answer(command, answer);
    await call(b);
    expect(contractProblems(shell.calls[0]!.command, shell.calls[0]!.args)).toEqual([]);
  });

  it.each([
    ["storeGet", (b: Bridge) => b.storeGet("theme"), "store_get"],
    ["historyAdd", (b: Bridge) => b.historyAdd(record), "history_add"],
    ["pasteText", (b: Bridge) => b.pasteText("x"), "paste_text"],
    ["meetingAudioBegin", (b: Bridge) => b.meetingAudioBegin("m1", 0, 16000), "meeting_audio_begin"],
    ["meetingDelete", (b: Bridge) => b.meetingDelete("m1"), "meeting_delete"],
    ["inputJournalStatus", (b: Bridge) => b.inputJournalStatus("s1"), "input_journal_status"],
    ["getFeedbackTicket", (b: Bridge) => b.getFeedbackTicket("u", "FB-12345678"), "get_feedback_ticket"],
    ["updateOverlayStrict", (b: Bridge) => b.updateOverlayStrict({}), "update_overlay_state"],
  ] as const)("%s passes the native error text on unchanged", async (_name, call, command) => {
    const b = await freshBridge();
    installNativeShell().fail(command, "会议录音正在删除");
    await expect(call(b)).rejects.toBe("会议录音正在删除");
  });

  it("readAudioFile and deleteAudioFile answer without a native call", async () => {
    const shell = installNativeShell();
    await expect(bridge.readAudioFile("/data/audio/h1.wav")).resolves.toBeNull();
    await expect(bridge.deleteAudioFile("/data/audio/h1.wav")).resolves.toBeUndefined();
    expect(shell.calls).toEqual([]);
  });
});

describe("command wrappers in a plain browser", () => {
  const previewUpdate = { enabled: false, phase: "disabled", currentVersion: "0.0.77", message: "Browser preview" };

  it.each<[string, (b: Bridge) => Promise<unknown>, unknown]>([
    ["storeGet of an unknown key", (b) => b.storeGet("selectedMic"), null],
    ["storeGet onboardingVersion", (b) => b.storeGet("onboardingVersion"), "0.0.77"],
    ["storeGet theme without a query parameter", (b) => b.storeGet("theme"), "light"],
    ["storeSet", (b) => b.storeSet("k", 1), undefined],
    ["storeDelete", (b) => b.storeDelete("k"), undefined],
    ["historyList", (b) => b.historyList({ limit: 5 }), []],
    ["historyCount", (b) => b.historyCount(), 0],
    ["historyAdd", (b) => b.historyAdd(record), undefined],
    ["historyUpdate", (b) => b.historyUpdate("h1", {}), undefined],
    ["historyDelete", (b) => b.historyDelete("h1"), undefined],
    ["historySetFavorite", (b) => b.historySetFavorite("h1", true), undefined],
    [
      "pasteText of a text",
      (b) => b.pasteText("你好"),
      { ok: false, strategy: "browser_preview", reason: "native_unavailable", detail: "Preview copied no native text" },
    ],
    [
      "pasteText of the empty text",
      (b) => b.pasteText(""),
      { ok: false, strategy: "browser_preview", reason: "native_unavailable", detail: "No text" },
    ],
    ["getActiveAppContext", (b) => b.getActiveAppContext(), null],
    ["getProbeResult", (b) => b.getProbeResult(), {}],
    ["takePendingVoiceTrigger", (b) => b.takePendingVoiceTrigger(), null],
    ["dropEarlyCapture", (b) => b.dropEarlyCapture(), undefined],
    ["ackVoiceTriggerWake", (b) => b.ackVoiceTriggerWake(), undefined],
    ["setNativeRecordingActive", (b) => b.setNativeRecordingActive(true), undefined],
    ["setVoiceRuntimeState", (b) => b.setVoiceRuntimeState("idle"), undefined],
    ["getOverlayState", (b) => b.getOverlayState(), { state: "waiting" }],
    ["prepareMeetingWindow", (b) => b.prepareMeetingWindow("m1"), undefined],
    ["showMeetingWindow", (b) => b.showMeetingWindow("m1"), undefined],
    ["hideMeetingWindow", (b) => b.hideMeetingWindow(), undefined],
    ["destroyEmptyMeetingWindow", (b) => b.destroyEmptyMeetingWindow("m1"), false],
    ["meetingAudioBegin", (b) => b.meetingAudioBegin("m1", 2, 16000), "preview://m1-2.wav.partial"],
    ["meetingAudioAppend", (b) => b.meetingAudioAppend("m1", 2, "AAA="), undefined],
    ["meetingAudioFinish", (b) => b.meetingAudioFinish("m1", 2), "preview://m1-2.wav"],
    ["meetingAudioAbort", (b) => b.meetingAudioAbort("m1", 2), undefined],
    ["meetingAudioDeleteSegment", (b) => b.meetingAudioDeleteSegment("m1", 2), false],
    ["meetingAudioExportSegment", (b) => b.meetingAudioExportSegment("m1", 2), null],
    ["saveTextExport", (b) => b.saveTextExport({}), null],
    ["saveExportBundle", (b) => b.saveExportBundle({}), null],
    ["saveAudioFile", (b) => b.saveAudioFile("h1", "UklGRg=="), ""],
    ["savePcmAsWav", (b) => b.savePcmAsWav("h1", "AAA="), ""],
    ["readAudioFile", (b) => b.readAudioFile("/x.wav"), null],
    ["deleteAudioFile", (b) => b.deleteAudioFile("/x.wav"), undefined],
    ["getAutoLaunch", (b) => b.getAutoLaunch(), false],
    ["setAutoLaunch", (b) => b.setAutoLaunch(true), undefined],
    ["getUpdateStatus", (b) => b.getUpdateStatus(), previewUpdate],
    ["checkForUpdates", (b) => b.checkForUpdates(), previewUpdate],
    ["downloadUpdate", (b) => b.downloadUpdate("https://murla.example/u.dmg", "ab", 1), ""],
    ["installDownloadedUpdate", (b) => b.installDownloadedUpdate("/tmp/u.dmg", "ab", 1), false],
    ["collectSettings", (b) => b.collectSettings(), {}],
    ["createDiagnosticsZip", (b) => b.createDiagnosticsZip({}), ""],
    ["copyDiagnosticsZip", (b) => b.copyDiagnosticsZip("/a.zip", "/b.zip"), undefined],
    ["readLogFile", (b) => b.readLogFile("current"), null],
    ["openLogFolder", (b) => b.openLogFolder(), undefined],
  ])("%s", async (_name, call, expected) => {
    const b = await freshBridge();
    await expect(call(b)).resolves.toStrictEqual(expected);
  });

  it("has no early capture to take", async () => {
    const b = await freshBridge();
    await expect(b.takeEarlyCapture("AAA=")).rejects.toBe("early_capture_missing");
  });

  it("hands out a new preview update status for every call", async () => {
    const first = await bridge.getUpdateStatus();
    const second = await bridge.checkForUpdates();
    expect(first).not.toBe(second);
  });

  it("reads the theme from the page address's query parameter when it is not empty", async () => {
    setPageAddress("?theme=dark");
    await expect(bridge.storeGet("theme")).resolves.toBe("dark");
    setPageAddress("?theme=");
    await expect(bridge.storeGet("theme")).resolves.toBe("light");
    setPageAddress("?other=1");
    await expect(bridge.storeGet("theme")).resolves.toBe("light");
  });

  it("keeps written settings in memory until deleted or the page reloads", async () => {
    const b = await freshBridge();
    await b.storeSet("overlayWidth", "long");
    await b.storeSet("onboardingVersion", "0.0.1");
    await expect(b.storeGet("overlayWidth")).resolves.toBe("long");
    await expect(b.storeGet("onboardingVersion")).resolves.toBe("0.0.77");
    await b.storeDelete("overlayWidth");
    await expect(b.storeGet("overlayWidth")).resolves.toBeNull();

    await b.storeSet("selectedMic", "mic-1");
    const reloaded = await freshBridge();
    await expect(reloaded.storeGet("selectedMic")).resolves.toBeNull();
  });

  it("reads a stored null back as null", async () => {
    const b = await freshBridge();
    await b.storeSet("hotwordLearning", null);
    await expect(b.storeGet("hotwordLearning")).resolves.toBeNull();
  });

  it("reports the browser's language, or the empty text without one", async () => {
    await expect(bridge.getClientRuntimeInfo()).resolves.toStrictEqual({
      clientVersion: "0.0.77",
      platform: "browser",
      systemLocale: navigator.language,
    });
    expect(navigator.language).not.toBe("");
    Object.defineProperty(navigator, "language", { value: "", configurable: true });
    try {
      await expect(bridge.getClientRuntimeInfo()).resolves.toHaveProperty("systemLocale", "");
    } finally {
      delete (navigator as unknown as Record<string, unknown>).language;
    }
  });

  it("copies through the browser's clipboard when it has one", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      await expect(bridge.copyText("复制我")).resolves.toBeUndefined();
      expect(writeText).toHaveBeenCalledWith("复制我");
    } finally {
      delete (navigator as unknown as Record<string, unknown>).clipboard;
    }
    expect(navigator.clipboard).toBeUndefined();
    await expect(bridge.copyText("复制我")).resolves.toBeUndefined();
  });

  it("answers the diagnostics preview with the current time and nothing found", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2024-05-06T07:08:09.123Z"));
    await expect(bridge.getDiagnosticsPreview({ issueOccurrence: "just_now" })).resolves.toStrictEqual({
      generatedAt: "2024-05-06T07:08:09.123Z",
      retentionDays: 0,
      filesScanned: 0,
      totalRawEvents: 0,
      totalTimelineEntries: 0,
      issueWindowLabel: "Browser preview",
      systemInfo: { platform: "browser", appVersion: "0.0.77", webviewVersion: "" },
      summary: { errors: 0, warnings: 0, modules: [] },
      timeline: [],
    });
  });

  it("answers feedback with preview tickets stamped in whole seconds", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_715_000_000_999);
    await expect(bridge.submitFeedback("http://127.0.0.1:8787", { category: "bug" })).resolves.toStrictEqual({
      ticketId: "FB-PREVIEW-00000001",
      status: "submitted",
      createdAt: 1_715_000_000,
    });
    const ticket = {
      ticketId: "FB-ABCDEFGH",
      category: "ui",
      severity: "suggestion",
      createdAt: 1_715_000_000,
      updatedAt: 1_715_000_000,
      attachments: [],
    };
    await expect(bridge.getFeedbackTicket("u", "FB-ABCDEFGH")).resolves.toStrictEqual({
      ...ticket,
      status: "submitted",
    });
    await expect(bridge.withdrawFeedbackTicket("u", "FB-ABCDEFGH")).resolves.toStrictEqual({
      ...ticket,
      status: "withdrawn",
    });
  });

  it.each<[string, (b: Bridge) => Promise<unknown>]>([
    ["meetingCreatePlaceholder", (b) => b.meetingCreatePlaceholder({}, {})],
    ["meetingDiscardPlaceholder", (b) => b.meetingDiscardPlaceholder("m1")],
    ["meetingCheckpoint", (b) => b.meetingCheckpoint({})],
    ["meetingTransition", (b) => b.meetingTransition({})],
    ["meetingList", (b) => b.meetingList()],
    ["meetingGet", (b) => b.meetingGet("m1")],
    ["meetingDelete", (b) => b.meetingDelete("m1")],
    ["meetingMarkIncompleteRecoverable", (b) => b.meetingMarkIncompleteRecoverable(0)],
    ["meetingSetAudioCaptureEnabled", (b) => b.meetingSetAudioCaptureEnabled("m1", true, 0)],
    ["meetingDeleteWithAudio", (b) => b.meetingDeleteWithAudio("m1")],
    ["inputJournalCreateSession", (b) => b.inputJournalCreateSession({})],
    ["inputJournalAppendEvent", (b) => b.inputJournalAppendEvent({})],
    ["inputJournalAppendAudioChunk", (b) => b.inputJournalAppendAudioChunk({})],
    ["inputJournalFinalizeSession", (b) => b.inputJournalFinalizeSession("s1", 0, 0)],
    ["inputJournalMarkRecoverable", (b) => b.inputJournalMarkRecoverable("s1", "x", 0)],
    ["inputJournalStatus", (b) => b.inputJournalStatus("s1")],
    ["inputJournalListRecoverable", (b) => b.inputJournalListRecoverable()],
    ["inputJournalRequestPermanentDeletion", (b) => b.inputJournalRequestPermanentDeletion("s1", 0)],
    ["syncTranscriptSession", (b) => b.syncTranscriptSession("u", "s1")],
    ["syncPendingTranscriptDeletions", (b) => b.syncPendingTranscriptDeletions("u")],
    ["updateOverlayStrict", (b) => b.updateOverlayStrict({ state: "listening" })],
    ["hideOverlayStrict", (b) => b.hideOverlayStrict()],
    ["saveFullExport", (b) => b.saveFullExport({ defaultPath: "a.zip", files: [] })],
  ])("%s has no plain-browser answer and fails", async (_name, call) => {
    const b = await freshBridge();
    await expect(call(b)).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });

  it("showOverlay, hideOverlay and updateOverlay log the failure of the missing shell and carry on", async () => {
    const b = await freshBridge();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(b.showOverlay()).resolves.toBeUndefined();
    await expect(b.hideOverlay()).resolves.toBeUndefined();
    expect(b.updateOverlay({ state: "listening" })).toBeUndefined();
    await settle();
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      "[overlay-ipc] show_overlay failed:",
      "[overlay-ipc] hide_overlay failed:",
      "[overlay-ipc] update_overlay_state failed:",
    ]);
    expect(errors.mock.calls[0]![1]).toBeInstanceOf(Error);
  });
});

describe("feedback ticket id check", () => {
  const valid = ["FB-12345678", "FB-PREVIEW-00000001", `FB-${"A".repeat(32)}`, `FB-${"-".repeat(8)}`];
  const invalid = [
    "FB-1234567",
    `FB-${"A".repeat(33)}`,
    "fb-12345678",
    "Fb-12345678",
    "FB-abcdefgh",
    "FB-ABCD_EFG",
    " FB-12345678",
    "FB-12345678\n",
    "",
  ];

  it.each(invalid)("throws at once for %j, in a plain browser and in the shell", (id) => {
    expect(() => bridge.getFeedbackTicket("u", id)).toThrow("反馈工单号无效");
    expect(() => bridge.withdrawFeedbackTicket("u", id)).toThrow("反馈工单号无效");
    const shell = installNativeShell();
    expect(() => bridge.getFeedbackTicket("u", id)).toThrow("反馈工单号无效");
    expect(() => bridge.withdrawFeedbackTicket("u", id)).toThrow("反馈工单号无效");
    expect(shell.calls).toEqual([]);
  });

  it.each(valid)("passes %j on unchanged", async (id) => {
    await expect(bridge.getFeedbackTicket("u", id)).resolves.toHaveProperty("ticketId", id);
    const shell = installNativeShell().answer("withdraw_feedback_ticket", { ticketId: id });
    await bridge.withdrawFeedbackTicket("u", id);
    expect(shell.calls).toEqual([{ command: "withdraw_feedback_ticket", args: { baseUrl: "u", ticketId: id } }]);
  });
});

describe("overlay queue", () => {
  let shell: FakeNativeShell;
  let b: Bridge;

  beforeEach(async () => {
    b = await freshBridge();
    shell = installNativeShell("overlay");
  });

  it("runs a queued hide after a failed show, and logs the show's failure", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const nextShow = shell.hold("show_overlay");
    const shown = b.showOverlay();
    const hidden = b.hideOverlay();
    await settle();
    expect(shell.commands()).toEqual(["show_overlay"]);

    nextShow().reject("window not found");
    await expect(shown).resolves.toBeUndefined();
    await expect(hidden).resolves.toBeNull();
    expect(shell.commands()).toEqual(["show_overlay", "hide_overlay"]);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors).toHaveBeenCalledWith("[overlay-ipc] show_overlay failed:", "window not found");
  });

  it("starts each call only after the one before it has settled", async () => {
    const nextUpdate = shell.hold("update_overlay_state");
    b.updateOverlay({ state: "listening" });
    b.updateOverlay({ state: "thinking" });
    const hidden = b.hideOverlayStrict();
    await settle();
    expect(shell.calls).toEqual([{ command: "update_overlay_state", args: { data: { state: "listening" } } }]);

    nextUpdate().resolve(null);
    await settle();
    expect(shell.commands()).toEqual(["update_overlay_state", "update_overlay_state"]);
    expect(shell.calls[1]!.args).toEqual({ data: { state: "thinking" } });

    nextUpdate().resolve(null);
    await expect(hidden).resolves.toBeNull();
    expect(shell.commands()).toEqual(["update_overlay_state", "update_overlay_state", "hide_overlay"]);
  });

  it("updateOverlayStrict rejects with the native error text and the calls after it still run in order", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const nextUpdate = shell.hold("update_overlay_state");
    const strict = b.updateOverlayStrict({ state: "final" });
    const after = b.showOverlay();
    const last = b.hideOverlayStrict();
    await settle();
    nextUpdate().reject("window not found");
    await expect(strict).rejects.toBe("window not found");
    await expect(after).resolves.toBeNull();
    await expect(last).resolves.toBeNull();
    expect(shell.commands()).toEqual(["update_overlay_state", "show_overlay", "hide_overlay"]);
    expect(errors).not.toHaveBeenCalled();
  });

  it("hideOverlayStrict rejects; updateOverlay logs its failure and hands nothing back", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.fail("hide_overlay", "overlay window unavailable").fail("update_overlay_state", "bad overlay data");
    await expect(b.hideOverlayStrict()).rejects.toBe("overlay window unavailable");
    expect(b.updateOverlay({ state: "error" })).toBeUndefined();
    await settle();
    expect(errors).toHaveBeenCalledWith("[overlay-ipc] update_overlay_state failed:", "bad overlay data");
  });

  it("hands the caller the native result", async () => {
    shell.answer("show_overlay", { shown: true });
    await expect(b.showOverlay()).resolves.toEqual({ shown: true });
  });
});

describe("OverlayCallQueue", () => {
  it("keeps going after a task that throws before returning a promise", async () => {
    const queue = new OverlayCallQueue();
    const order: string[] = [];
    const failing = queue.enqueue<never>(() => {
      order.push("first");
      throw new Error("boom");
    });
    const next = queue.enqueue(async () => {
      order.push("second");
      return 2;
    });
    await expect(failing).rejects.toThrow("boom");
    await expect(next).resolves.toBe(2);
    expect(order).toEqual(["first", "second"]);
  });

  it("does not start a task during enqueue", async () => {
    const queue = new OverlayCallQueue();
    const task = vi.fn(async () => "done");
    const result = queue.enqueue(task);
    expect(task).not.toHaveBeenCalled();
    await expect(result).resolves.toBe("done");
    expect(task).toHaveBeenCalledTimes(1);
  });
});

describe("event wrappers", () => {
  it.each<[string, (b: Bridge) => Promise<void>, string, unknown]>([
    [
      "requestOverlayCancel",
      (b) => b.requestOverlayCancel({ inputSessionId: "s1", meetingId: "m1" }),
      "overlay-cancel",
      { inputSessionId: "s1", meetingId: "m1" },
    ],
    ["requestOverlayComplete", (b) => b.requestOverlayComplete(), "overlay-complete", undefined],
    [
      "requestRecorderSettingsRefresh",
      (b) => b.requestRecorderSettingsRefresh(),
      "recorder-settings-refresh",
      undefined,
    ],
    ["requestRecorderOverlayRefresh", (b) => b.requestRecorderOverlayRefresh(), "recorder-overlay-refresh", undefined],
    ["requestRecorderReconnect", (b) => b.requestRecorderReconnect(), "recorder-reconnect", undefined],
    [
      "publishMeetingRuntimeState",
      (b) => b.publishMeetingRuntimeState({ meetingId: "m1", elapsedMs: 5 }),
      "meeting-runtime-state",
      { meetingId: "m1", elapsedMs: 5 },
    ],
    [
      "emitMeetingControl",
      (b) => b.emitMeetingControl("pause", "m1"),
      "meeting-control",
      { action: "pause", meetingId: "m1" },
    ],
  ])("%s emits inside the shell and resolves at once outside it", async (_name, call, event, payload) => {
    await expect(call(bridge)).resolves.toBeUndefined();

    const shell = installNativeShell();
    await expect(call(bridge)).resolves.toBeUndefined();
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]!.command).toBe("plugin:event|emit");
    expect(shell.calls[0]!.args).toStrictEqual({ event, payload });
    expect(wire(shell.calls[0]!.args)).toBe(wire({ event, payload }));
  });

  type Receives = "payload" | "event";
  it.each<[string, string, Receives, (b: Bridge, handler: (value: unknown) => void) => unknown]>([
    ["onOverlayState", "overlay-state", "payload", (b, h) => b.onOverlayState(h)],
    ["onOverlayCancel", "overlay-cancel", "payload", (b, h) => b.onOverlayCancel(h)],
    ["onOverlayComplete", "overlay-complete", "event", (b, h) => b.onOverlayComplete(h)],
    ["onPTTToggle", "ptt-toggle", "payload", (b, h) => b.onPTTToggle(h)],
    ["onRecorderSettingsRefresh", "recorder-settings-refresh", "event", (b, h) => b.onRecorderSettingsRefresh(h)],
    ["onRecorderOverlayRefresh", "recorder-overlay-refresh", "event", (b, h) => b.onRecorderOverlayRefresh(h)],
    ["onRecorderReconnect", "recorder-reconnect", "event", (b, h) => b.onRecorderReconnect(h)],
    ["onMeetingControlStop", "meeting-control-stop", "event", (b, h) => b.onMeetingControlStop(h)],
    ["onMeetingRuntimeState", "meeting-runtime-state", "payload", (b, h) => b.onMeetingRuntimeState(h)],
    ["onMeetingControl", "meeting-control", "payload", (b, h) => b.onMeetingControl(h)],
    ["onToggleHandsFree", "toggle-hands-free", "payload", (b, h) => b.onToggleHandsFree(h)],
    ["onActiveAppContext", "active-app-context", "payload", (b, h) => b.onActiveAppContext(h)],
    ["onPTTDown", "ptt-down", "payload", (b, h) => b.onPTTDown(h)],
    ["onPTTUp", "ptt-up", "payload", (b, h) => b.onPTTUp(h)],
    ["onPTTTimeoutWarning", "ptt-timeout-warning", "payload", (b, h) => b.onPTTTimeoutWarning(h)],
    ["onUpdateStatus", "update-status", "payload", (b, h) => b.onUpdateStatus(h)],
  ])("%s listens to %s and hands on the %s", async (_name, event, receives, register) => {
    const shell = installNativeShell();
    const handler = vi.fn();
    register(bridge, handler);
    expect(shell.listenerCount(event)).toBe(1);
    const payload = { marker: event };
    shell.dispatch(event, payload);
    const expected = receives === "payload" ? payload : { event, id: expect.any(Number), payload };
    expect(handler).toHaveBeenCalledExactlyOnceWith(expected);
  });

  it("promise-form listeners resolve with the unlisten function", async () => {
    const shell = installNativeShell();
    const handler = vi.fn();
    const unlisten = await bridge.onOverlayState(handler);
    const stopSnapshots = await bridge.onMeetingRuntimeState(handler);
    unlisten();
    stopSnapshots();
    shell.dispatch("overlay-state", { state: "final" });
    shell.dispatch("meeting-runtime-state", {});
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listenerCount("overlay-state")).toBe(0);
  });

  it("in a plain browser the listeners register nothing and hand out a no-op", async () => {
    const handler = vi.fn();
    const unsubscribe = bridge.onPTTToggle(handler);
    expect(typeof unsubscribe).toBe("function");
    expect(unsubscribe()).toBeUndefined();
    const unlisten = await bridge.onOverlayState(handler);
    expect(unlisten()).toBeUndefined();
    await expect(bridge.onMeetingRuntimeState(handler)).resolves.toBeTypeOf("function");
  });

  it("removes a function-form listener unsubscribed before its registration finished", async () => {
    const shell = installNativeShell();
    const handler = vi.fn();
    const unsubscribe = bridge.onRecorderSettingsRefresh(handler);
    unsubscribe();
    // The removal waits for the registration's promise.
    expect(shell.listenerCount("recorder-settings-refresh")).toBe(1);
    await settle();
    expect(shell.listenerCount("recorder-settings-refresh")).toBe(0);
    shell.dispatch("recorder-settings-refresh");
    expect(handler).not.toHaveBeenCalled();
    unsubscribe();
    await settle();
  });

  it("overlay-cancel without a payload reaches the handler as an empty object", () => {
    const shell = installNativeShell();
    const handler = vi.fn();
    bridge.onOverlayCancel(handler);
    shell.dispatch("overlay-cancel", null);
    shell.dispatch("overlay-cancel", { inputSessionId: "s1" });
    expect(handler.mock.calls).toEqual([[{}], [{ inputSessionId: "s1" }]]);
  });

  it("event-object listeners see no payload for events sent without one", () => {
    const shell = installNativeShell();
    const handler = vi.fn();
    bridge.onMeetingControlStop(handler);
    shell.dispatch("meeting-control-stop", null);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0]![0]).toStrictEqual({ event: "meeting-control-stop", id: expect.any(Number) });
  });

  it("a listener registered after an event was sent does not receive it", () => {
    const shell = installNativeShell();
    shell.dispatch("ptt-toggle", { source: "macos_single_key" });
    const handler = vi.fn();
    bridge.onPTTToggle(handler);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("current window", () => {
  it.each([
    ["minimize", () => bridge.minimize(), "plugin:window|minimize"],
    ["maximize", () => bridge.maximize(), "plugin:window|toggle_maximize"],
    ["close", () => bridge.close(), "plugin:window|close"],
  ] as const)("%s acts on the calling window without waiting", (_name, call, command) => {
    expect(call()).toBeUndefined();

    const shell = installNativeShell("meeting");
    shell.hold(command);
    expect(call()).toBeUndefined();
    expect(shell.calls).toEqual([{ command, args: {} }]);
  });
});

describe("NativeBridge object", () => {
  const exportNames = [
    "isNativeRuntime",
    "listen",
    "emit",
    "storeGet",
    "storeSet",
    "storeDelete",
    "historyList",
    "historyCount",
    "historyAdd",
    "historyUpdate",
    "historyDelete",
    "historySetFavorite",
    "pasteText",
    "copyText",
    "getActiveAppContext",
    "getProbeResult",
    "getClientRuntimeInfo",
    "takePendingVoiceTrigger",
    "takeEarlyCapture",
    "dropEarlyCapture",
    "ackVoiceTriggerWake",
    "setNativeRecordingActive",
    "setVoiceRuntimeState",
    "getOverlayState",
    "showOverlay",
    "hideOverlay",
    "updateOverlay",
    "updateOverlayStrict",
    "hideOverlayStrict",
    "prepareMeetingWindow",
    "showMeetingWindow",
    "hideMeetingWindow",
    "destroyEmptyMeetingWindow",
    "meetingCreatePlaceholder",
    "meetingDiscardPlaceholder",
    "meetingCheckpoint",
    "meetingTransition",
    "meetingList",
    "meetingGet",
    "meetingDelete",
    "meetingMarkIncompleteRecoverable",
    "meetingSetAudioCaptureEnabled",
    "meetingDeleteWithAudio",
    "meetingAudioBegin",
    "meetingAudioAppend",
    "meetingAudioFinish",
    "meetingAudioAbort",
    "meetingAudioDeleteSegment",
    "meetingAudioExportSegment",
    "inputJournalCreateSession",
    "inputJournalAppendEvent",
    "inputJournalAppendAudioChunk",
    "inputJournalFinalizeSession",
    "inputJournalMarkRecoverable",
    "inputJournalStatus",
    "inputJournalListRecoverable",
    "inputJournalRequestPermanentDeletion",
    "syncTranscriptSession",
    "syncPendingTranscriptDeletions",
    "saveTextExport",
    "saveFullExport",
    "saveExportBundle",
    "saveAudioFile",
    "savePcmAsWav",
    "readAudioFile",
    "deleteAudioFile",
    "getAutoLaunch",
    "setAutoLaunch",
    "getUpdateStatus",
    "checkForUpdates",
    "downloadUpdate",
    "installDownloadedUpdate",
    "collectSettings",
    "getDiagnosticsPreview",
    "createDiagnosticsZip",
    "copyDiagnosticsZip",
    "readLogFile",
    "openLogFolder",
    "submitFeedback",
    "getFeedbackTicket",
    "withdrawFeedbackTicket",
    "requestOverlayCancel",
    "requestOverlayComplete",
    "requestRecorderSettingsRefresh",
    "requestRecorderOverlayRefresh",
    "requestRecorderReconnect",
    "publishMeetingRuntimeState",
    "emitMeetingControl",
    "onOverlayState",
    "onOverlayCancel",
    "onOverlayComplete",
    "onPTTToggle",
    "onRecorderSettingsRefresh",
    "onRecorderOverlayRefresh",
    "onRecorderReconnect",
    "onMeetingControlStop",
    "onMeetingRuntimeState",
    "onMeetingControl",
    "onToggleHandsFree",
    "onActiveAppContext",
    "onPTTDown",
    "onPTTUp",
    "onPTTTimeoutWarning",
    "onUpdateStatus",
    "minimize",
    "maximize",
    "close",
  ];

  it("lists 105 distinct names", () => {
    expect(new Set(exportNames).size).toBe(107);
  });

  it("is frozen and carries every export of the module, and nothing else", () => {
    const { NativeBridge } = bridge;
    expect(Object.isFrozen(NativeBridge)).toBe(true);
    expect(Object.keys(NativeBridge).sort()).toEqual([...exportNames].sort());
    // The permission and workspace wrappers are exported beside the object, not in it.
    const permissionWrappers = [
      "getMacosPermissions",
      "requestAccessibilityAccess",
      "requestListenEventAccess",
      "openMacosPrivacySettings",
    ];
    const workspaceWrappers = [
      "setTrustedBackendUrl",
      "hasWorkspaceTokenNative",
      "setWorkspaceTokenNative",
      "deleteWorkspaceTokenNative",
      "requestWorkspaceStreamTicket",
      "getWorkspaceStatus",
      "enrollWorkspaceNative",
      "getTestAudioB64",
    ];
    // So are the main window's own wrappers (start-up gate, history, exports).
    const rootWrappers = ["getVoiceTriggerStatusNative", "revealFileInFolder", "onHistoryUpdated"];
    // And the message dialog of the permanent-deletion confirmation and the
    // save dialog of the diagnostics package.
    const dialogWrappers = ["showMessageDialog", "showSaveDialog"];
    // And the overlay window's runtime host wrappers.
    const voiceRuntimeWrappers = ["emitHistoryUpdated", "answerOverlayPing", "onOverlayPing"];
    // So are the wrappers of the settings pages and the trigger-key setup.
    const settingsWrappers = [
      "getVoiceTriggerOptionsNative",
      "beginVoiceTriggerTestNative",
      "commitVoiceTriggerKeyNative",
      "cancelVoiceTriggerTestNative",
      "getVoiceTriggerDesktopNative",
      "createGnomeTriggerShortcutNative",
      "quitMurla",
      "restartMurla",
      "onVoiceTriggerTestCount",
      "onExportProgress",
    ];
    // And the voice runtime's list of sessions still to upload.
    const transcriptSyncWrappers = ["listPendingTranscriptUploads"];
    const moduleExports = Object.keys(bridge).filter((name) => name !== "NativeBridge");
    expect(moduleExports.sort()).toEqual(
      [
        ...exportNames,
        ...permissionWrappers,
        ...workspaceWrappers,
        ...rootWrappers,
        ...dialogWrappers,
        ...voiceRuntimeWrappers,
        ...settingsWrappers,
        ...transcriptSyncWrappers,
      ].sort(),
    );
    for (const name of exportNames) {
      expect(NativeBridge[name as keyof typeof NativeBridge]).toBe(bridge[name as keyof Bridge]);
      expect(typeof NativeBridge[name as keyof typeof NativeBridge]).toBe("function");
    }
  });

  it("refuses changes", () => {
    const target = bridge.NativeBridge as unknown as Record<string, unknown>;
    expect(() => {
      target.storeGet = () => null;
    }).toThrow(TypeError);
    expect(bridge.NativeBridge.storeGet).toBe(bridge.storeGet);
  });
});
