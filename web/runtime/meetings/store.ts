// The meeting store adapter: the one web entry to the meeting data. Inside
// the native shell each call goes to its native command; in a plain browser
// it goes to an in-memory store that applies the same kind of guards, so the
// pages and the meeting controller run without the native side. The choice is
// made on every call.

import {
  isNativeRuntime,
  meetingCheckpoint,
  meetingCreatePlaceholder,
  meetingDelete,
  meetingDeleteWithAudio,
  meetingDiscardPlaceholder,
  meetingGet,
  meetingList,
  meetingMarkIncompleteRecoverable,
  meetingSetAudioCaptureEnabled,
  meetingTransition,
} from "../../shell/native-bridge";
import {
  ACTIVE_MEETING_STATUSES,
  type MeetingCheckpointInput,
  type MeetingCheckpointResult,
  type MeetingDetail,
  type MeetingListQuery,
  type MeetingSegmentRecord,
  type MeetingSessionRecord,
  type MeetingStatusUpdate,
  type MeetingStore,
} from "./types";

// The native side answers with exactly the records of ./types; the wrappers
// type them loosely, so they are narrowed here.
const nativeMeetingStore: MeetingStore = Object.freeze({
  async createPlaceholder(session: MeetingSessionRecord, segment: MeetingSegmentRecord): Promise<MeetingDetail> {
    return (await meetingCreatePlaceholder(session, segment)) as unknown as MeetingDetail;
  },
  discardPlaceholder: (meetingId: string): Promise<boolean> => meetingDiscardPlaceholder(meetingId),
  async checkpoint(input: MeetingCheckpointInput): Promise<MeetingCheckpointResult> {
    return (await meetingCheckpoint(input)) as unknown as MeetingCheckpointResult;
  },
  async transition(update: MeetingStatusUpdate): Promise<MeetingSessionRecord> {
    return (await meetingTransition(update)) as unknown as MeetingSessionRecord;
  },
  async list(query?: MeetingListQuery | null): Promise<MeetingSessionRecord[]> {
    return (await meetingList(query ?? undefined)) as unknown as MeetingSessionRecord[];
  },
  async get(meetingId: string): Promise<MeetingDetail | null> {
    return ((await meetingGet(meetingId)) as unknown as MeetingDetail | null) ?? null;
  },
  delete: (meetingId: string): Promise<boolean> => meetingDelete(meetingId),
  deleteWithAudio: (meetingId: string): Promise<boolean> => meetingDeleteWithAudio(meetingId),
  async markIncompleteRecoverable(nowMs: number): Promise<MeetingSessionRecord[]> {
    return (await meetingMarkIncompleteRecoverable(nowMs)) as unknown as MeetingSessionRecord[];
  },
  async setAudioCaptureEnabled(meetingId: string, enabled: boolean, updatedAt: number): Promise<MeetingSessionRecord> {
    return (await meetingSetAudioCaptureEnabled(meetingId, enabled, updatedAt)) as unknown as MeetingSessionRecord;
  },
});

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

interface PreviewEntry {
  session: MeetingSessionRecord;
  /** Ascending segment index. */
  segments: MeetingSegmentRecord[];
}

const TERMINAL_FOR_CHECKPOINTS = new Set<string>(["completed", "recoverable", "failed"]);
const FINAL_FOR_TRANSITIONS = new Set<string>(["completed", "failed"]);

/** Copies a record without the keys whose value is undefined, so absent stays absent. */
function copyRecord<T extends object>(record: T): T {
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) if (value !== undefined) copy[key] = value;
  return copy as T;
}

function copyDetail(entry: PreviewEntry): MeetingDetail {
  return { session: copyRecord(entry.session), segments: entry.segments.map(copyRecord) };
}

function byIndex(a: MeetingSegmentRecord, b: MeetingSegmentRecord): number {
  return a.segmentIndex - b.segmentIndex;
}

function newestFirst(a: MeetingSessionRecord, b: MeetingSessionRecord): number {
  return b.startedAt - a.startedAt;
}

/**
 * The in-memory meeting store of a plain browser. Every record handed in or
 * out is a copy, so callers never share objects with it. Its failures are
 * plain English texts; the native store words and orders its own checks.
 */
export class PreviewMeetingStore implements MeetingStore {
  readonly #meetings = new Map<string, PreviewEntry>();

  async createPlaceholder(session: MeetingSessionRecord, segment: MeetingSegmentRecord): Promise<MeetingDetail> {
    if (segment.meetingId !== session.id) throw new Error("Segment meetingId must match session id");
    if (this.#meetings.has(session.id)) throw new Error(`Meeting already exists: ${session.id}`);
    const entry: PreviewEntry = { session: copyRecord(session), segments: [copyRecord(segment)] };
    this.#meetings.set(session.id, entry);
    return copyDetail(entry);
  }

  async discardPlaceholder(meetingId: string): Promise<boolean> {
    const entry = this.#meetings.get(meetingId);
    if (!entry || entry.session.status !== "promoting") return false;
    this.#meetings.delete(meetingId);
    return true;
  }

  async checkpoint(input: MeetingCheckpointInput): Promise<MeetingCheckpointResult> {
    const entry = this.#entry(input.meetingId);
    const byId = entry.segments.find((segment) => segment.id === input.segmentId);
    const atIndex = entry.segments.find((segment) => segment.segmentIndex === input.segmentIndex);
    if (byId && (byId.meetingId !== input.meetingId || byId.segmentIndex !== input.segmentIndex)) {
      throw new Error("Segment identity does not match checkpoint");
    }
    if (atIndex && atIndex.id !== input.segmentId) throw new Error("Segment index already belongs to another id");
    const existing = byId ?? atIndex;
    const session = entry.session;
    if (TERMINAL_FOR_CHECKPOINTS.has(session.status) && input.sessionStatus !== session.status) {
      return {
        applied: false,
        transcriptRevision: existing?.transcriptRevision ?? input.transcriptRevision,
        lastCheckpointAt: session.lastCheckpointAt,
      };
    }
    if (existing && existing.transcriptRevision > input.transcriptRevision) {
      return {
        applied: false,
        transcriptRevision: existing.transcriptRevision,
        lastCheckpointAt: session.lastCheckpointAt,
      };
    }
    const texts = {
      startedAt: input.startedAt,
      startOffsetMs: input.startOffsetMs,
      endOffsetMs: input.endOffsetMs,
      stableText: input.stableText,
      draftText: input.draftText,
      transcriptRevision: input.transcriptRevision,
      status: input.status,
    };
    if (existing) {
      const updated = copyRecord({
        ...existing,
        ...texts,
        audioFilePath: input.audioFilePath ?? existing.audioFilePath,
        updatedAt: input.checkpointAt,
      });
      entry.segments[entry.segments.indexOf(existing)] = updated;
    } else {
      entry.segments.push(
        copyRecord({
          id: input.segmentId,
          meetingId: input.meetingId,
          segmentIndex: input.segmentIndex,
          ...texts,
          audioFilePath: input.audioFilePath,
          createdAt: input.checkpointAt,
          updatedAt: input.checkpointAt,
        }),
      );
      entry.segments.sort(byIndex);
    }
    entry.session = {
      ...session,
      status: input.sessionStatus,
      durationSec: input.durationSec,
      lastCheckpointAt: input.checkpointAt,
      updatedAt: input.checkpointAt,
    };
    return { applied: true, transcriptRevision: input.transcriptRevision, lastCheckpointAt: input.checkpointAt };
  }

  async transition(update: MeetingStatusUpdate): Promise<MeetingSessionRecord> {
    const entry = this.#entry(update.meetingId);
    const session = entry.session;
    const refused =
      (update.expectedStatus !== undefined && update.expectedStatus !== session.status) ||
      (update.expectedStatus !== undefined &&
        update.expectedRecoveryClaimId === undefined &&
        session.recoveryClaimId !== undefined) ||
      (update.expectedRecoveryClaimId !== undefined && update.expectedRecoveryClaimId !== session.recoveryClaimId) ||
      (FINAL_FOR_TRANSITIONS.has(session.status) && update.status !== session.status);
    if (refused) return copyRecord(session);
    entry.session = copyRecord({
      ...session,
      status: update.status,
      durationSec: update.durationSec,
      updatedAt: update.updatedAt,
      endedAt: update.endedAt,
      recoveryReason: update.recoveryReason,
      recoveryClaimId: update.recoveryClaimId,
    });
    return copyRecord(entry.session);
  }

  async list(query?: MeetingListQuery | null): Promise<MeetingSessionRecord[]> {
    const offset = Math.max(0, query?.offset ?? 0);
    // Absent and null read alike, as the native reader takes them.
    const limit = query?.limit == null ? undefined : Math.max(0, query.limit);
    const sessions = [...this.#meetings.values()]
      .map((entry) => entry.session)
      .filter((session) => query?.status == null || session.status === query.status)
      .sort(newestFirst)
      .slice(offset, limit === undefined ? undefined : offset + limit);
    return sessions.map(copyRecord);
  }

  async get(meetingId: string): Promise<MeetingDetail | null> {
    const entry = this.#meetings.get(meetingId);
    return entry ? copyDetail(entry) : null;
  }

  async delete(meetingId: string): Promise<boolean> {
    return this.#meetings.delete(meetingId);
  }

  async deleteWithAudio(meetingId: string): Promise<boolean> {
    return this.#meetings.delete(meetingId);
  }

  async markIncompleteRecoverable(nowMs: number): Promise<MeetingSessionRecord[]> {
    const changed: MeetingSessionRecord[] = [];
    for (const entry of this.#meetings.values()) {
      if (!ACTIVE_MEETING_STATUSES.includes(entry.session.status)) continue;
      const session: Mutable<MeetingSessionRecord> = { ...entry.session };
      session.status = "recoverable";
      session.recoveryReason = "app_restarted";
      delete session.recoveryClaimId;
      session.updatedAt = nowMs;
      entry.session = session;
      entry.segments = entry.segments.map((segment) =>
        segment.status === "draft" || segment.status === "finalizing"
          ? { ...segment, status: "interrupted", updatedAt: nowMs }
          : segment,
      );
      changed.push(session);
    }
    return changed.sort(newestFirst).map(copyRecord);
  }

  async setAudioCaptureEnabled(meetingId: string, enabled: boolean, updatedAt: number): Promise<MeetingSessionRecord> {
    const entry = this.#entry(meetingId);
    entry.session = { ...entry.session, audioCaptureEnabled: enabled, updatedAt };
    return copyRecord(entry.session);
  }

  #entry(meetingId: string): PreviewEntry {
    const entry = this.#meetings.get(meetingId);
    if (!entry) throw new Error(`Meeting not found: ${meetingId}`);
    return entry;
  }
}

let previewStore: PreviewMeetingStore | null = null;

/** The plain browser's one in-memory store, shared by everything on the page. */
function sharedPreviewStore(): PreviewMeetingStore {
  previewStore ??= new PreviewMeetingStore();
  return previewStore;
}

function current(): MeetingStore {
  return isNativeRuntime() ? nativeMeetingStore : sharedPreviewStore();
}

/**
 * The page's shared meeting store: every call goes to the native commands
 * inside the native shell and to the page's in-memory store in a plain
 * browser, decided at that call.
 */
export const meetingStore: MeetingStore = Object.freeze({
  createPlaceholder: (session: MeetingSessionRecord, segment: MeetingSegmentRecord) =>
    current().createPlaceholder(session, segment),
  discardPlaceholder: (meetingId: string) => current().discardPlaceholder(meetingId),
  checkpoint: (input: MeetingCheckpointInput) => current().checkpoint(input),
  transition: (update: MeetingStatusUpdate) => current().transition(update),
  list: (query?: MeetingListQuery | null) => current().list(query),
  get: (meetingId: string) => current().get(meetingId),
  delete: (meetingId: string) => current().delete(meetingId),
  deleteWithAudio: (meetingId: string) => current().deleteWithAudio(meetingId),
  markIncompleteRecoverable: (nowMs: number) => current().markIncompleteRecoverable(nowMs),
  setAudioCaptureEnabled: (meetingId: string, enabled: boolean, updatedAt: number) =>
    current().setAudioCaptureEnabled(meetingId, enabled, updatedAt),
});
