// What the meetings page does with stored meetings: their merged transcript,
// the text and audio exports, finishing a recoverable meeting, and the
// permanent deletion of a meeting together with its input session.

import type { JournalDurabilityStatus } from "../../runtime/journal";
import type {
  MeetingDetail,
  MeetingSegmentRecord,
  MeetingSessionRecord,
  MeetingStatus,
  MeetingStore,
} from "../../runtime/meetings";
import { meetingAudioExportSegment } from "../../shell/native-bridge";
import { saveTextFile, type ExportFilter, type ExportResult } from "../export";

export type MeetingTextFormat = "txt" | "markdown";

/** Statuses in which a stored meeting may be deleted or claimed for deletion. */
export const DELETABLE_MEETING_STATUSES: readonly MeetingStatus[] = ["recoverable", "completed", "failed"];
export const PERMANENT_DELETION_PENDING_REASON = "permanent_deletion_pending";

const isBlank = (text: string) => text.trim() === "";

/** A segment's text: its stable text with the draft merged in without repeating their overlap. */
export function mergeSegmentText(segment: Pick<MeetingSegmentRecord, "stableText" | "draftText" | "status">): string {
  const stable = segment.stableText;
  const draft = segment.draftText;
  if (isBlank(stable)) return draft;
  if (isBlank(draft) || segment.status === "final" || stable.includes(draft)) return stable;
  if (draft.includes(stable)) return draft;
  for (let n = Math.min(stable.length, draft.length); n >= 1; n -= 1) {
    if (stable.endsWith(draft.slice(0, n))) return stable + draft.slice(n);
  }
  return stable + draft;
}

/** The meeting's segments in ascending index, merged, blank ones left out, joined by a blank line. */
export function meetingTranscript(detail: MeetingDetail): string {
  return [...detail.segments]
    .sort((a, b) => a.segmentIndex - b.segmentIndex)
    .map(mergeSegmentText)
    .filter((text) => !isBlank(text))
    .join("\n\n");
}

/**
 * The name proposed to the save dialog: "murla-", the local date as
 * YYYY-MM-DD, "-meeting-", the last 12 hexadecimal digits of the meeting id
 * ("meeting" when it has none), and the extension. Only ASCII letters,
 * digits, "-" and "." occur in it.
 */
export function meetingExportFileName(
  meetingId: string | null | undefined,
  format: MeetingTextFormat,
  now: Date = new Date(),
): string {
  const two = (value: number) => String(value).padStart(2, "0");
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const hex = (meetingId ?? "").replace(/[^0-9a-fA-F]/g, "").toLowerCase();
  const tail = hex === "" ? "meeting" : hex.slice(-12);
  return `murla-${date}-meeting-${tail}.${format === "markdown" ? "md" : "txt"}`;
}

export function formatZhDateTime(ms: number): string {
  return new Date(ms).toLocaleString("zh-CN");
}

/** The file content of a text export. */
export function meetingExportContent(detail: MeetingDetail, format: MeetingTextFormat): string {
  const transcript = meetingTranscript(detail);
  if (format !== "markdown") return transcript;
  const title = detail.session.title.trim() === "" ? "会议记录" : detail.session.title.trim();
  return [
    `# ${title}`,
    "",
    `- 开始时间：${formatZhDateTime(detail.session.startedAt)}`,
    `- 时长：${Math.round(detail.session.durationSec)} 秒`,
    "",
    "## 转写",
    "",
    transcript,
  ].join("\n");
}

const MARKDOWN_FILTERS: readonly ExportFilter[] = Object.freeze([
  Object.freeze({ name: "Markdown", extensions: Object.freeze(["md"]) }),
]);
const TEXT_FILTERS: readonly ExportFilter[] = Object.freeze([
  Object.freeze({ name: "纯文本", extensions: Object.freeze(["txt"]) }),
]);

export interface MeetingTextExportDeps {
  readonly save: (defaultPath: string, content: string, filters: readonly ExportFilter[]) => Promise<ExportResult>;
  readonly now: () => Date;
}

const defaultTextExportDeps: MeetingTextExportDeps = { save: saveTextFile, now: () => new Date() };

/** Saves the transcript as plain text or Markdown through the native save dialog. */
export function exportMeetingText(
  detail: MeetingDetail,
  format: MeetingTextFormat,
  deps: MeetingTextExportDeps = defaultTextExportDeps,
): Promise<ExportResult> {
  return deps.save(
    meetingExportFileName(detail.session.id, format, deps.now()),
    meetingExportContent(detail, format),
    format === "markdown" ? MARKDOWN_FILTERS : TEXT_FILTERS,
  );
}

/** Saves a copy of one segment's audio; the chosen path, or null when the dialog was cancelled. */
export async function exportMeetingSegmentAudio(
  detail: MeetingDetail,
  segmentIndex: number,
  exportSegment: (meetingId: string, segmentIndex: number) => Promise<string | null> = meetingAudioExportSegment,
): Promise<string | null> {
  const segment = detail.segments.find((item) => item.segmentIndex === segmentIndex);
  if (segment?.audioFilePath === undefined || segment.audioFilePath === "") throw new Error("meeting_audio_not_found");
  return exportSegment(detail.session.id, segmentIndex);
}

export interface MeetingPageStoreDeps {
  readonly store: MeetingStore;
  readonly now: () => number;
}

/** Completes a recoverable meeting as it stands, keeping its checkpoints. */
export async function finishRecoveredMeeting(
  detail: MeetingDetail,
  deps: MeetingPageStoreDeps,
): Promise<MeetingSessionRecord> {
  if (detail.session.status !== "recoverable") throw new Error("meeting_not_recoverable");
  const now = deps.now();
  const answer = await deps.store.transition({
    meetingId: detail.session.id,
    expectedStatus: "recoverable",
    status: "completed",
    durationSec: detail.session.durationSec,
    updatedAt: now,
    endedAt: now,
  });
  if (answer.status !== "completed") throw new Error("meeting_recovery_claim_lost");
  return answer;
}

/**
 * Deletes a stored meeting that no longer runs with every audio file of it:
 * also when no segment records one, since a segment an interruption cut off
 * may still have its unfinished file on disk.
 */
export function deleteStoredMeeting(detail: MeetingDetail, store: MeetingStore): Promise<boolean> {
  if (!DELETABLE_MEETING_STATUSES.includes(detail.session.status))
    return Promise.reject(new Error("meeting_not_deletable"));
  return store.deleteWithAudio(detail.session.id);
}

export interface MeetingClaimDeps extends MeetingPageStoreDeps {
  readonly createClaimId: () => string;
}

const GUARD_LOST = "meeting_delete_guard_lost";

/**
 * Claims the shown meeting for its permanent deletion, so that no continue
 * can take it meanwhile. Null when the meeting is gone; a meeting that
 * changed since it was shown is refused.
 */
export async function claimMeetingForDeletion(
  detail: MeetingDetail,
  deps: MeetingClaimDeps,
): Promise<MeetingDetail | null> {
  const stored = await deps.store.get(detail.session.id);
  if (stored === null) return null;
  const session = stored.session;
  if (
    !DELETABLE_MEETING_STATUSES.includes(session.status) ||
    session.inputSessionId !== detail.session.inputSessionId
  ) {
    throw new Error(GUARD_LOST);
  }
  if (session.recoveryReason === PERMANENT_DELETION_PENDING_REASON && session.recoveryClaimId !== undefined)
    return stored;
  if (
    session.recoveryClaimId !== undefined ||
    session.status !== detail.session.status ||
    session.recoveryClaimId !== detail.session.recoveryClaimId
  ) {
    throw new Error(GUARD_LOST);
  }
  const claimId = deps.createClaimId();
  const answer = await deps.store.transition({
    meetingId: session.id,
    expectedStatus: session.status,
    status: session.status,
    recoveryClaimId: claimId,
    durationSec: session.durationSec,
    updatedAt: deps.now(),
    ...(session.endedAt !== undefined ? { endedAt: session.endedAt } : {}),
    recoveryReason: PERMANENT_DELETION_PENDING_REASON,
  });
  if (
    answer.status !== session.status ||
    answer.recoveryClaimId !== claimId ||
    answer.recoveryReason !== PERMANENT_DELETION_PENDING_REASON
  ) {
    throw new Error(GUARD_LOST);
  }
  return { session: answer, segments: stored.segments };
}

export interface PermanentMeetingDeletionDeps extends MeetingClaimDeps {
  readonly confirm: () => Promise<boolean>;
  readonly journal: {
    getStatus(sessionId: string): Promise<JournalDurabilityStatus>;
    requestPermanentDeletion(sessionId: string, updatedAt: number): Promise<JournalDurabilityStatus>;
  };
}

/** The journal status of an input session whose local deletion is done and whose cloud deletion waits. */
function isLocallyDeleted(status: JournalDurabilityStatus, sessionId: string): boolean {
  return (
    status.sessionId === sessionId &&
    status.state === "deleting" &&
    status.syncState === "pending" &&
    status.deletionState === "local_deleted_cloud_pending"
  );
}

/**
 * Deletes a meeting and its input session for good, after the user
 * confirmed: claim the meeting, delete the journal session, then the meeting.
 * Null when not confirmed. A retry after the meeting is already gone answers
 * the journal's deletion status without asking the journal again.
 */
export async function permanentlyDeleteMeeting(
  detail: MeetingDetail,
  deps: PermanentMeetingDeletionDeps,
): Promise<JournalDurabilityStatus | null> {
  const confirmed = await deps.confirm().catch(() => false);
  if (!confirmed) return null;
  const inputSessionId = detail.session.inputSessionId;
  if (inputSessionId === undefined || inputSessionId === "") throw new Error("meeting_input_session_missing");
  const claimed = await claimMeetingForDeletion(detail, deps);
  if (claimed === null) {
    const status = await deps.journal.getStatus(inputSessionId);
    if (isLocallyDeleted(status, inputSessionId)) return status;
    throw new Error(GUARD_LOST);
  }
  const status = await deps.journal.requestPermanentDeletion(inputSessionId, deps.now());
  if (!isLocallyDeleted(status, inputSessionId)) throw new Error("meeting_input_permanent_deletion_not_committed");
  await deleteStoredMeeting(claimed, deps.store);
  return status;
}

/** The meeting's name: its trimmed title, else its start time. */
export function meetingDisplayName(session: MeetingSessionRecord): string {
  const title = session.title.trim();
  if (title !== "") return title;
  return new Date(session.startedAt).toLocaleString("zh-CN", {
    month: "long",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** "N 分钟", or "H 小时 M 分钟" from an hour on. */
export function formatMeetingMinutes(durationSec: number): string {
  const minutes = Math.max(0, Math.round(durationSec / 60));
  return minutes >= 60 ? `${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分钟` : `${minutes} 分钟`;
}

/** Duration, number of segments and the last checkpoint's time. */
export function meetingSummaryLine(detail: MeetingDetail): string {
  return `${formatMeetingMinutes(detail.session.durationSec)} · ${detail.segments.length} 段 · 最近保存 ${formatZhDateTime(detail.session.lastCheckpointAt)}`;
}
