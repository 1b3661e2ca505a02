// One wrapper per native command that the web UI calls through the facade.
//
// Each wrapper fixes the command name and its argument keys (in the order
// given here). Most wrappers first ask whether the page runs inside the native
// shell and otherwise answer as a plain browser would, without touching the
// native side. The overlay, meeting store and journal wrappers have no such
// answer: they always call the native side, and so fail in a plain browser.
// Native failures reach the caller as the command's error text, unchanged.
// Structured inputs (records, queries, payloads) are typed by the modules that
// build them and are sent as they are.

import { OverlayCallQueue } from "./overlay-call-queue";
import {
  PREVIEW_CLIENT_VERSION,
  previewDiagnostics,
  previewNowSeconds,
  previewSettings,
  previewStoreGet,
  previewSystemLocale,
  previewUpdateStatus,
} from "./preview";
import type { CommandArgs, CommandName } from "./generated/command-contract";
import { invoke, isNativeRuntime } from "./primitives";
import type {
  AppContext,
  ClientRuntimeInfo,
  DiagnosticsPreview,
  FeedbackTicketReceipt,
  FeedbackTicketStatus,
  HistoryQuery,
  HistoryRecord,
  InjectResult,
  JournalAppendResult,
  JournalDurabilityStatus,
  JsonRecord,
  MeetingCheckpointResult,
  MeetingDetail,
  MeetingSessionRecord,
  OverlayState,
  ProbeResult,
  TogglePayload,
  UpdateStatus,
} from "./types";

// The argument object of command C, checked against the command table's
// contract: a wrong or missing key does not compile. It may be left out when
// every key of the command is optional.
type ArgsOf<C extends CommandName> = {} extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/** Calls the native command; the result type comes from the wrapper. */
function native<C extends CommandName, T = unknown>(command: C, ...args: ArgsOf<C>): Promise<T> {
  return invoke<T>(command, args[0] ?? {});
}

/** The native result inside the shell, the preview answer outside it. */
async function nativeOr<C extends CommandName, T>(
  command: C,
  args: CommandArgs[C],
  preview: () => T | Promise<T>,
): Promise<T> {
  if (isNativeRuntime()) return invoke<T>(command, args);
  return preview();
}

/** A command whose result is nothing; a plain browser does nothing. */
async function nativeOnly<C extends CommandName>(command: C, ...args: ArgsOf<C>): Promise<void> {
  if (isNativeRuntime()) await invoke(command, args[0] ?? {});
}

// Settings and history.

export function storeGet(key: string): Promise<unknown> {
  return nativeOr("store_get", { key }, () => previewStoreGet(key));
}

export async function storeSet(key: string, value: unknown): Promise<void> {
  if (isNativeRuntime()) {
    await native("store_set", { key, value });
    return;
  }
  previewSettings.set(key, value);
}

export async function storeDelete(key: string): Promise<void> {
  if (isNativeRuntime()) {
    await native("store_delete", { key });
    return;
  }
  previewSettings.delete(key);
}

export function historyList(query?: HistoryQuery): Promise<HistoryRecord[]> {
  return nativeOr("history_list", { query }, () => []);
}

export function historyCount(query?: HistoryQuery): Promise<number> {
  return nativeOr("history_count", { query }, () => 0);
}

/** Stores a finished dictation; a plain browser drops the record. */
export function historyAdd(record: object): Promise<void> {
  return nativeOnly("history_add", { record });
}

export function historyUpdate(id: string, patch: object): Promise<void> {
  return nativeOnly("history_update", { id, patch });
}

export function historyDelete(id: string): Promise<void> {
  return nativeOnly("history_delete", { id });
}

export function historySetFavorite(id: string, favorite: boolean): Promise<void> {
  return nativeOnly("history_set_favorite", { id, favorite });
}

// Dictation, insertion and trigger key.

/** Inserts the text into the target application; an absent target is sent as null. */
export function pasteText(text: string, target?: AppContext | null): Promise<InjectResult> {
  return nativeOr("paste_text", { text, target: target ?? null }, () => ({
    ok: false,
    strategy: "browser_preview",
    reason: "native_unavailable",
    detail: text.length > 0 ? "Preview copied no native text" : "No text",
  }));
}

/** Copies the text to the pasteboard; a plain browser uses its own clipboard when it has one. */
export async function copyText(text: string): Promise<void> {
  if (isNativeRuntime()) {
    await native("copy_text", { text });
    return;
  }
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === "function") await clipboard.writeText(text);
}

export function getActiveAppContext(): Promise<AppContext | null> {
  return nativeOr("get_active_app_context", {}, () => null);
}

export function getProbeResult(): Promise<ProbeResult> {
  return nativeOr("get_probe_result", {}, () => ({}));
}

export function getClientRuntimeInfo(): Promise<ClientRuntimeInfo> {
  return nativeOr("get_client_runtime_info", {}, () => ({
    clientVersion: PREVIEW_CLIENT_VERSION,
    platform: "browser",
    systemLocale: previewSystemLocale(),
  }));
}

/** Marks the voice runtime ready and takes the pending toggle, if any. */
export function takePendingVoiceTrigger(): Promise<TogglePayload | null> {
  return nativeOr("take_pending_voice_trigger", {}, () => null);
}

/** The early capture's audio before the page's first samples (base64 of 16 kHz mono s16). */
export function takeEarlyCapture(headPcmBase64: string): Promise<{ pcmBase64: string }> {
  // A plain browser records nothing natively.
  return nativeOr("take_early_capture", { headPcmBase64 }, () => Promise.reject("early_capture_missing"));
}

export function dropEarlyCapture(): Promise<void> {
  return nativeOnly("drop_early_capture");
}

export function ackVoiceTriggerWake(): Promise<void> {
  return nativeOnly("ack_voice_trigger_wake");
}

export function setNativeRecordingActive(active: boolean): Promise<void> {
  return nativeOnly("set_recording_active", { active });
}

export function setVoiceRuntimeState(state: string): Promise<void> {
  return nativeOnly("set_voice_runtime_state", { state });
}

export function getOverlayState(): Promise<OverlayState> {
  return nativeOr("get_overlay_state", {}, () => ({ state: "waiting" }));
}

// Overlay: one serial queue per window. These always call the native side.

const overlayQueue = new OverlayCallQueue();

function queued<C extends CommandName, T = unknown>(command: C, ...args: ArgsOf<C>): Promise<T> {
  return overlayQueue.enqueue(() => native<C, T>(command, ...args));
}

function logOverlayFailure(command: string): (error: unknown) => undefined {
  return (error) => {
    console.error(`[overlay-ipc] ${command} failed:`, error);
    return undefined;
  };
}

/** Shows the overlay; a failure is logged and the promise resolves with nothing. */
export function showOverlay(): Promise<unknown> {
  return queued("show_overlay").catch(logOverlayFailure("show_overlay"));
}

/** Hides the overlay; a failure is logged and the promise resolves with nothing. */
export function hideOverlay(): Promise<unknown> {
  return queued("hide_overlay").catch(logOverlayFailure("hide_overlay"));
}

/** Queues a merge of `data` into the overlay state; a failure is logged. */
export function updateOverlay(data: object): void {
  void queued("update_overlay_state", { data }).catch(logOverlayFailure("update_overlay_state"));
}

/** Like `updateOverlay`, but the caller gets the result or the failure. */
export function updateOverlayStrict(data: object): Promise<unknown> {
  return queued("update_overlay_state", { data });
}

/** Like `hideOverlay`, but the caller gets the result or the failure. */
export function hideOverlayStrict(): Promise<unknown> {
  return queued("hide_overlay");
}

// Meeting window.

export function prepareMeetingWindow(meetingId: string): Promise<void> {
  return nativeOnly("prepare_meeting_window", { meetingId });
}

export function showMeetingWindow(meetingId: string): Promise<void> {
  return nativeOnly("show_meeting_window", { meetingId });
}

export function hideMeetingWindow(): Promise<void> {
  return nativeOnly("hide_meeting_window");
}

/** Whether the meeting window was destroyed; a plain browser answers false. */
export function destroyEmptyMeetingWindow(meetingId: string): Promise<boolean> {
  return nativeOr("destroy_empty_meeting_window", { meetingId }, () => false);
}

// Meeting store: always native.

export function meetingCreatePlaceholder(session: object, segment: object): Promise<MeetingDetail> {
  return native("meeting_create_placeholder", { session, segment });
}

export function meetingDiscardPlaceholder(meetingId: string): Promise<boolean> {
  return native("meeting_discard_placeholder", { meetingId });
}

export function meetingCheckpoint(input: object): Promise<MeetingCheckpointResult> {
  return native("meeting_checkpoint", { input });
}

export function meetingTransition(input: object): Promise<MeetingSessionRecord> {
  return native("meeting_transition", { input });
}

export function meetingList(query?: object): Promise<MeetingSessionRecord[]> {
  return native("meeting_list", { query });
}

export function meetingGet(meetingId: string): Promise<MeetingDetail | null> {
  return native("meeting_get", { meetingId });
}

export function meetingDelete(meetingId: string): Promise<boolean> {
  return native("meeting_delete", { meetingId });
}

export function meetingMarkIncompleteRecoverable(nowMs: number): Promise<MeetingSessionRecord[]> {
  return native("meeting_mark_incomplete_recoverable", { nowMs });
}

export function meetingSetAudioCaptureEnabled(
  meetingId: string,
  enabled: boolean,
  updatedAt: number,
): Promise<MeetingSessionRecord> {
  return native("meeting_set_audio_capture_enabled", { meetingId, enabled, updatedAt });
}

export function meetingDeleteWithAudio(meetingId: string): Promise<boolean> {
  return native("meeting_delete_with_audio", { meetingId });
}

// Meeting audio.

/** Opens the segment's audio file; resolves with the path of the partial file. */
export function meetingAudioBegin(meetingId: string, segmentIndex: number, sampleRate: number): Promise<string> {
  return nativeOr(
    "meeting_audio_begin",
    { meetingId, segmentIndex, sampleRate },
    () => `preview://${meetingId}-${segmentIndex}.wav.partial`,
  );
}

export function meetingAudioAppend(meetingId: string, segmentIndex: number, pcmBase64: string): Promise<void> {
  return nativeOnly("meeting_audio_append", { meetingId, segmentIndex, pcmBase64 });
}

/** Completes the segment's audio file; resolves with the path of the finished file. */
export function meetingAudioFinish(meetingId: string, segmentIndex: number): Promise<string> {
  return nativeOr(
    "meeting_audio_finish",
    { meetingId, segmentIndex },
    () => `preview://${meetingId}-${segmentIndex}.wav`,
  );
}

export function meetingAudioAbort(meetingId: string, segmentIndex: number): Promise<void> {
  return nativeOnly("meeting_audio_abort", { meetingId, segmentIndex });
}

export function meetingAudioDeleteSegment(meetingId: string, segmentIndex: number): Promise<boolean> {
  return nativeOr("meeting_audio_delete_segment", { meetingId, segmentIndex }, () => false);
}

/** Saves a copy of the segment's audio; resolves with the chosen path, or null when cancelled. */
export function meetingAudioExportSegment(meetingId: string, segmentIndex: number): Promise<string | null> {
  return nativeOr("meeting_audio_export_segment", { meetingId, segmentIndex }, () => null);
}

// Input journal and transcript synchronisation: always native.

export function inputJournalCreateSession(input: object): Promise<null> {
  return native("input_journal_create_session", { input });
}

export function inputJournalAppendEvent(input: object): Promise<JournalAppendResult> {
  return native("input_journal_append_event", { input });
}

export function inputJournalAppendAudioChunk(input: object): Promise<null> {
  return native("input_journal_append_audio_chunk", { input });
}

export function inputJournalFinalizeSession(
  sessionId: string,
  endedAt: number,
  activeElapsedMs: number,
): Promise<null> {
  return native("input_journal_finalize_session", { input: { sessionId, endedAt, activeElapsedMs } });
}

export function inputJournalMarkRecoverable(sessionId: string, reasonCode: string, updatedAt: number): Promise<null> {
  return native("input_journal_mark_recoverable", { input: { sessionId, reasonCode, updatedAt } });
}

export function inputJournalStatus(sessionId: string): Promise<JournalDurabilityStatus> {
  return native("input_journal_status", { sessionId });
}

export function inputJournalListRecoverable(): Promise<JournalDurabilityStatus[]> {
  return native("input_journal_list_recoverable");
}

export function inputJournalRequestPermanentDeletion(
  sessionId: string,
  updatedAt: number,
): Promise<JournalDurabilityStatus> {
  return native("input_journal_request_permanent_deletion", { sessionId, updatedAt });
}

export function syncTranscriptSession(baseUrl: string, sessionId: string): Promise<JournalDurabilityStatus> {
  return native("sync_transcript_session", { baseUrl, sessionId });
}

export function syncPendingTranscriptDeletions(baseUrl: string): Promise<JournalDurabilityStatus[]> {
  return native("sync_pending_transcript_deletions", { baseUrl });
}

// Export, recordings, start at login and updates.

/** Resolves with the saved path, or null when the user cancels. */
export function saveTextExport(payload: object): Promise<string | null> {
  return nativeOr("save_text_export", { payload }, () => null);
}

/**
 * The full export archive: resolves with the saved path, or null when the user
 * cancels. Always native, so it fails in a plain browser.
 */
export function saveFullExport(payload: object): Promise<string | null> {
  return native("save_full_export", { payload });
}

/** Resolves with the saved path, or null when the user cancels. */
export function saveExportBundle(payload: object): Promise<string | null> {
  return nativeOr("save_export_bundle", { payload }, () => null);
}

export function saveAudioFile(id: string, wavBase64: string): Promise<string> {
  return nativeOr("save_audio_file", { id, wavBase64 }, () => "");
}

/** Saves PCM as a WAV recording; without a sample rate the native default applies. */
export function savePcmAsWav(id: string, pcmBase64: string, sampleRate?: number | null): Promise<string> {
  return nativeOr("save_pcm_as_wav", { id, pcmBase64, sampleRate: sampleRate ?? null }, () => "");
}

/**
 * No native command reads a saved recording back, so this answers null in
 * both modes and no recording can be played through it.
 */
export async function readAudioFile(_path: string): Promise<string | null> {
  return null;
}

/**
 * No native command deletes a single saved recording, so this does nothing in
 * both modes; recordings go by the start-up sweep.
 */
export async function deleteAudioFile(_path: string): Promise<void> {}

export function getAutoLaunch(): Promise<boolean> {
  return nativeOr("get_auto_launch", {}, () => false);
}

export function setAutoLaunch(enable: boolean): Promise<void> {
  return nativeOnly("set_auto_launch", { enable });
}

export function getUpdateStatus(): Promise<UpdateStatus> {
  return nativeOr("get_update_status", {}, previewUpdateStatus);
}

export function checkForUpdates(): Promise<UpdateStatus> {
  return nativeOr("check_for_updates", {}, previewUpdateStatus);
}

/** Downloads the update image; resolves with its path. */
export function downloadUpdate(url: string, sha512: string, size: number): Promise<string> {
  return nativeOr("download_update", { url, sha512, size }, () => "");
}

export function installDownloadedUpdate(filePath: string, sha512: string, size: number): Promise<unknown> {
  return nativeOr("install_downloaded_update", { filePath, sha512, size }, () => false);
}

// Diagnostics and feedback.

/** The stored values of the settings that are safe to share. */
export function collectSettings(): Promise<JsonRecord> {
  return nativeOr("collect_settings", {}, () => ({}));
}

export function getDiagnosticsPreview(data: object): Promise<DiagnosticsPreview> {
  return nativeOr("get_diagnostics_preview", { data }, previewDiagnostics);
}

/** Writes a diagnostics archive; resolves with its path. */
export function createDiagnosticsZip(data: object): Promise<string> {
  return nativeOr("create_diagnostics_zip", { data }, () => "");
}

export function copyDiagnosticsZip(source: string, destination: string): Promise<void> {
  return nativeOnly("copy_diagnostics_zip", { source, destination });
}

/** "1" to "3" read a rotated log file, anything else the current one; null when it does not exist. */
export function readLogFile(logType: string): Promise<string | null> {
  return nativeOr("read_log_file", { logType }, () => null);
}

export function openLogFolder(): Promise<void> {
  return nativeOnly("open_log_folder");
}

export function submitFeedback(baseUrl: string, data: object): Promise<FeedbackTicketReceipt> {
  return nativeOr("submit_feedback", { baseUrl, data }, () => ({
    ticketId: "FB-PREVIEW-00000001",
    status: "submitted",
    createdAt: previewNowSeconds(),
  }));
}

const FEEDBACK_TICKET_ID = /^FB-[A-Z0-9-]{8,32}$/;

/** Throws at once, before anything is sent, when the id is not a feedback ticket id. */
function checkedTicketId(ticketId: string): string {
  if (typeof ticketId !== "string" || !FEEDBACK_TICKET_ID.test(ticketId)) throw new Error("反馈工单号无效");
  return ticketId;
}

function previewTicket(ticketId: string, status: string): FeedbackTicketStatus {
  const now = previewNowSeconds();
  return { ticketId, category: "ui", severity: "suggestion", status, createdAt: now, updatedAt: now, attachments: [] };
}

/** Reads a feedback ticket; a malformed id throws "反馈工单号无效" from the call itself. */
export function getFeedbackTicket(baseUrl: string, ticketId: string): Promise<FeedbackTicketStatus> {
  const id = checkedTicketId(ticketId);
  return nativeOr("get_feedback_ticket", { baseUrl, ticketId: id }, () => previewTicket(id, "submitted"));
}

/** Withdraws a feedback ticket; a malformed id throws "反馈工单号无效" from the call itself. */
export function withdrawFeedbackTicket(baseUrl: string, ticketId: string): Promise<FeedbackTicketStatus> {
  const id = checkedTicketId(ticketId);
  return nativeOr("withdraw_feedback_ticket", { baseUrl, ticketId: id }, () => previewTicket(id, "withdrawn"));
}
