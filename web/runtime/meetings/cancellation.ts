// Permanent cancellation of the running meeting: every activity of the
// meeting stops, the journal deletes its input session, the meeting is
// deleted with its audio files, and the meeting window and overlay are
// cleaned up. Each step is done once: a retry after a failure goes on where
// the failed attempt ended, and never asks the journal twice.

import type { MeetingInputDeletionStatus, MeetingWindowPort } from "./controller-deps";
import type { MeetingSession } from "./session";
import type { MeetingRuntimeSnapshot } from "./session-state";
import { fail, MeetingError } from "./waiter";

export interface PermanentCancellationHost {
  /** The meeting to delete; it carries the cancellation's flag. */
  readonly session: MeetingSession;
  /** Runs the work on the controller's control chain, even while a cancellation is requested. */
  enqueue<T>(work: () => Promise<T>): Promise<T>;
  /** Stops reconnects, waiters, queues, capture, stream, audio writer and checkpoint writer. */
  stopActivity(): Promise<void>;
  deleteWithAudio(meetingId: string): Promise<boolean>;
  /** Back to idle, keeping the cancellation's own state. */
  reset(): void;
  readonly window: Pick<MeetingWindowPort, "publish" | "hide">;
}

/** The interface clean-up still to do after the data is gone. */
interface WindowCleanup {
  readonly meetingId: string;
  readonly inputSessionId: string;
  readonly deletionStatus: MeetingInputDeletionStatus;
  publishPending: boolean;
  hidePending: boolean;
}

export interface PermanentDeletionIdentityFilter {
  readonly meetingId?: string | null;
  readonly inputSessionId?: string | null;
}

/** What the closed meeting window shows once the meeting is gone. */
export function closedMeetingSnapshot(meetingId: string): MeetingRuntimeSnapshot {
  return {
    meetingId,
    status: "completed",
    durationSec: 0,
    segmentIndex: 0,
    savingState: "saved",
    networkState: "connected",
    transcript: "",
    transcriptRevision: 0,
    audioCaptureEnabled: false,
  };
}

/** The journal confirmed that the input session is deleted locally and its cloud deletion is pending. */
function isCommittedDeletion(status: MeetingInputDeletionStatus | null | undefined, inputSessionId: string): boolean {
  return (
    status?.sessionId === inputSessionId &&
    status.state === "deleting" &&
    status.syncState === "pending" &&
    status.deletionState === "local_deleted_cloud_pending"
  );
}

export class PermanentCancellation {
  private promise: Promise<MeetingInputDeletionStatus> | null = null;
  private inputDeletionStatus: MeetingInputDeletionStatus | null = null;
  private cleanup: WindowCleanup | null = null;

  constructor(private readonly host: PermanentCancellationHost) {}

  get hasPendingCleanup(): boolean {
    return this.cleanup !== null;
  }

  /** The identity of the pending clean-up, else of the current meeting; null when none or the filter differs. */
  identity(filter: PermanentDeletionIdentityFilter = {}): { meetingId: string; inputSessionId?: string } | null {
    const { state, inputSessionId } = this.host.session;
    const source =
      this.cleanup !== null
        ? { meetingId: this.cleanup.meetingId, inputSessionId: this.cleanup.inputSessionId }
        : state !== null
          ? { meetingId: state.meetingId, inputSessionId }
          : null;
    if (source === null) return null;
    if (filter.meetingId && filter.meetingId !== source.meetingId) return null;
    if (filter.inputSessionId && filter.inputSessionId !== source.inputSessionId) return null;
    return source.inputSessionId
      ? { meetingId: source.meetingId, inputSessionId: source.inputSessionId }
      : { meetingId: source.meetingId };
  }

  cancel(
    meetingId: string,
    deleteInputSession: (inputSessionId: string) => Promise<MeetingInputDeletionStatus>,
  ): Promise<MeetingInputDeletionStatus> {
    const { session } = this.host;
    const state = session.state;
    const currentId = this.cleanup?.meetingId ?? state?.meetingId;
    if (currentId === undefined) return Promise.reject(new MeetingError("meeting_not_prepared"));
    if (meetingId !== currentId) return Promise.reject(new MeetingError("meeting_permanent_cancel_identity_mismatch"));
    if (this.promise !== null) return this.promise;

    let work: () => Promise<MeetingInputDeletionStatus>;
    const cleanup = this.cleanup;
    if (cleanup !== null) {
      work = () => this.runCleanup(cleanup);
    } else {
      const inputSessionId = session.inputSessionId;
      if (state === null || !inputSessionId) return Promise.reject(new MeetingError("meeting_not_prepared"));
      work = () => this.runCancel(meetingId, inputSessionId, deleteInputSession);
    }
    session.markCancelRequested(true);
    const promise = this.host.enqueue(work).finally(() => {
      if (this.promise === promise) this.promise = null;
    });
    this.promise = promise;
    return promise;
  }

  /** Forgets everything (the controller was reset without keeping the cancellation). */
  clear(): void {
    this.host.session.markCancelRequested(false);
    this.promise = null;
    this.inputDeletionStatus = null;
    this.cleanup = null;
  }

  private async runCancel(
    meetingId: string,
    inputSessionId: string,
    deleteInputSession: (inputSessionId: string) => Promise<MeetingInputDeletionStatus>,
  ): Promise<MeetingInputDeletionStatus> {
    const { state } = this.host.session;
    if (state === null || state.meetingId !== meetingId || this.host.session.inputSessionId !== inputSessionId) {
      fail("meeting_permanent_cancel_identity_lost");
    }
    await this.host.stopActivity();
    if (!isCommittedDeletion(this.inputDeletionStatus, inputSessionId)) {
      const status = await deleteInputSession(inputSessionId);
      if (!isCommittedDeletion(status, inputSessionId)) fail("meeting_input_permanent_deletion_not_committed");
      this.inputDeletionStatus = status;
    }
    const deletionStatus = this.inputDeletionStatus as MeetingInputDeletionStatus;
    // False when the meeting is already gone; the clean-up runs either way.
    await this.host.deleteWithAudio(meetingId);
    const cleanup: WindowCleanup = {
      meetingId,
      inputSessionId,
      deletionStatus,
      publishPending: true,
      hidePending: true,
    };
    this.cleanup = cleanup;
    this.host.reset();
    return this.runCleanup(cleanup);
  }

  private async runCleanup(cleanup: WindowCleanup): Promise<MeetingInputDeletionStatus> {
    if (cleanup !== this.cleanup) fail("meeting_permanent_cleanup_identity_lost");
    this.host.session.markCancelRequested(true);
    let publishFailure: unknown = null;
    let hideFailure: unknown = null;
    if (cleanup.publishPending) {
      try {
        await this.host.window.publish(closedMeetingSnapshot(cleanup.meetingId));
        cleanup.publishPending = false;
      } catch (error) {
        publishFailure = error;
      }
    }
    if (cleanup.hidePending) {
      try {
        await this.host.window.hide();
        cleanup.hidePending = false;
      } catch (error) {
        hideFailure = error;
      }
    }
    this.host.session.markCancelRequested(false);
    if (!cleanup.publishPending || !cleanup.hidePending) {
      this.cleanup = null;
      this.inputDeletionStatus = null;
      return cleanup.deletionStatus;
    }
    if (publishFailure !== null) throw publishFailure;
    if (hideFailure !== null) throw hideFailure;
    fail("meeting_permanent_cleanup_failed");
  }
}
