// Continuing a stored meeting in a new segment (`startRecoveredMeeting`, and
// `continueRecording` after a pause): identify the meeting and the claim to
// take, reserve the capture, claim the stored meeting, start the segment on a
// new connection, and store that the meeting records. Every stored change is
// guarded by the expected status and the claim id, so a meeting changed by
// someone else meanwhile (the meetings page) fails the start and shows what
// the store holds. A failure puts the stored meeting back in its initial
// status; when even that cannot be stored, the claim is left as an orphan
// that the next continue of the same meeting picks up.

import { ignoreFailure } from "../../shell/best-effort";
import type { CaptureSink } from "../capture";
import type { StreamHandlers } from "../stream/client";
import type { MeetingSegmentStartedEvent } from "../stream/events";
import type {
  MeetingIds,
  MeetingSessionControllerOptions,
  MeetingStreamClient,
  MeetingTranscriptPipeline,
} from "./controller-deps";
import { requireMeetingCapabilities } from "./reconnect";
import type { MeetingSession } from "./session";
import type { MeetingDetail, MeetingStatus, MeetingStore } from "./types";
import { createWaiter, fail, MeetingError, withTimeout, type Waiter } from "./waiter";

/** A recovery whose rollback could not be stored; the next continue of the meeting picks it up. */
interface RecoveryOrphan {
  readonly meetingId: string;
  readonly claimId: string;
  readonly initialStatus: MeetingStatus;
}

/** The meeting a start continues and the claim it takes on it. */
interface Recovery {
  readonly meetingId: string;
  readonly inputSessionId: string;
  readonly claimId: string;
  /** The stored status the meeting goes back to when the start fails. */
  readonly initialStatus: MeetingStatus;
  /** The claim is an orphan's, taken over from an earlier start. */
  readonly orphaned: boolean;
  /** The controller was idle: the window is prepared and audio writing starts off. */
  readonly firstRun: boolean;
}

/** What a failing start has to undo. */
interface StartProgress {
  claimed: boolean;
  client: MeetingStreamClient | null;
  captureResumed: boolean;
}

export interface RecoveredStartHost {
  readonly options: Pick<
    MeetingSessionControllerOptions,
    "store" | "capture" | "streamLease" | "clock" | "window" | "prepareRecoveryCapture"
  >;
  readonly session: MeetingSession;
  readonly ids: MeetingIds;
  readonly transcripts: Pick<MeetingTranscriptPipeline, "resetForRecovery">;
  /** How long the service's start acknowledgement is awaited. */
  readonly ackTimeoutMs: number;
  readonly streamHandlers: StreamHandlers;
  readonly meetingSink: CaptureSink;
  /** Back to idle: the session and every collaborator's state of the meeting. */
  resetCompletedSession(): void;
  /** Stores the segment the service opened and starts its audio file. */
  openSegment(event: MeetingSegmentStartedEvent): Promise<void>;
}

function isTerminal(status: MeetingStatus): boolean {
  return status === "completed" || status === "failed";
}

/** The stored meeting must hold this status and claim. */
async function requireStoredClaim(
  store: Pick<MeetingStore, "get">,
  meetingId: string,
  status: MeetingStatus,
  claimId: string,
): Promise<MeetingDetail> {
  const detail = await store.get(meetingId);
  if (detail === null) fail("meeting_not_found");
  const stored = detail.session;
  if (isTerminal(stored.status)) fail(`meeting_recovery_terminal_${stored.status}`);
  if (stored.status !== status || stored.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
  return detail;
}

export class RecoveredStart {
  private orphan: RecoveryOrphan | null = null;
  private pendingStart: Waiter<MeetingSegmentStartedEvent> | null = null;
  /**
   * The segment a start is opening. The start stores it itself once the
   * meeting records; the service's own announcement of it is not stored
   * meanwhile, since its checkpoint would carry the claim's `reconnecting`
   * over the `recording` the start has just stored.
   */
  private openingSegmentIndex: number | null = null;
  private running: Promise<void> | null = null;

  constructor(private readonly host: RecoveredStartHost) {}

  /** A running start, up to the storing of its segment (settles, never fails); null otherwise. */
  get inFlight(): Promise<void> | null {
    return this.running;
  }

  /** Whether a failed rollback left this meeting claimed; its live statuses then count as resumable. */
  isOrphaned(meetingId: string): boolean {
    return this.orphan?.meetingId === meetingId;
  }

  /** Whether the service's announcement of this segment belongs to the running start. */
  isOpening(segmentIndex: number): boolean {
    return segmentIndex === this.openingSegmentIndex;
  }

  /** The service accepted the start-segment message. */
  accept(event: MeetingSegmentStartedEvent): void {
    this.pendingStart?.resolve(event);
  }

  rejectWaiter(code: string): void {
    this.pendingStart?.reject(new MeetingError(code));
  }

  reset(): void {
    this.pendingStart = null;
    this.orphan = null;
  }

  async run(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    const run = this.steps(meetingId, segmentIndex, startOffsetMs);
    const settled = run.catch(() => undefined);
    this.running = settled;
    try {
      await run;
    } finally {
      if (this.running === settled) this.running = null;
    }
  }

  private async steps(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    const { session } = this.host;
    const { capture } = this.host.options;
    const [recovery, stored] = await this.identify(meetingId);
    const progress: StartProgress = { claimed: false, client: null, captureResumed: false };
    let started: MeetingSegmentStartedEvent | null;
    let done = false;
    try {
      await this.reserve(recovery);
      await this.claim(recovery, stored, progress);
      const shown = await this.showStarting(recovery, segmentIndex);
      started = await this.start(recovery, segmentIndex, startOffsetMs, progress);
      await this.storeRecording(recovery, startOffsetMs, shown, progress);
      done = true;
    } catch (error) {
      const failed = progress.client;
      if (failed !== null) await ignoreFailure(() => failed.close());
      if (progress.captureResumed) await ignoreFailure(() => capture.pause());
      throw await this.rollBack(error, recovery, progress.claimed);
    } finally {
      this.pendingStart = null;
      this.openingSegmentIndex = null;
      if (!done) session.releaseReservation();
    }
    // The started segment is stored now, so that switching the audio file on
    // right away writes into this segment and not into the one before it.
    const opened = started;
    if (opened !== null)
      await ignoreFailure(() => this.host.openSegment({ ...opened, type: "meeting_segment_started" }));
  }

  /** The stored meeting must be one to continue, and the claim to take is a new one or its orphan's. */
  private async identify(meetingId: string): Promise<[Recovery, MeetingDetail]> {
    const { session, options } = this.host;
    // A finished meeting stays shown until the next start replaces it.
    if (session.status === "completed") this.host.resetCompletedSession();
    const firstRun = session.state === null;

    const detail = await options.store.get(meetingId);
    if (detail === null) fail("meeting_not_found");
    session.assertNotShuttingDown();
    const orphan = this.orphan?.meetingId === meetingId ? this.orphan : null;
    const storedStatus = detail.session.status;
    const resumable =
      storedStatus === "recoverable" ||
      storedStatus === "paused" ||
      (orphan !== null && (storedStatus === "recording" || storedStatus === "reconnecting"));
    if (!resumable) fail("meeting_not_recoverable");
    if (session.state !== null && session.state.meetingId !== meetingId) fail("meeting_already_prepared");
    const inputSessionId = detail.session.inputSessionId;
    if (!inputSessionId) fail("meeting_input_session_missing");

    if (orphan === null) {
      if (detail.session.recoveryClaimId !== undefined) fail("meeting_recovery_claim_lost");
      const recovery = {
        meetingId,
        inputSessionId,
        claimId: this.host.ids.recoveryClaim(),
        initialStatus: storedStatus,
        orphaned: false,
        firstRun,
      };
      return [recovery, detail];
    }
    const sameClaim = detail.session.recoveryClaimId === orphan.claimId;
    const liveStatus = storedStatus === "recording" || storedStatus === "reconnecting";
    if (!sameClaim || (!liveStatus && storedStatus !== orphan.initialStatus)) {
      this.orphan = null;
      session.applyPersistedTruth(detail);
      fail("meeting_recovery_claim_lost");
    }
    const recovery = {
      meetingId,
      inputSessionId,
      claimId: orphan.claimId,
      initialStatus: orphan.initialStatus,
      orphaned: true,
      firstRun,
    };
    return [recovery, detail];
  }

  /** The capture owner's meeting-recovery reservation for the input session. */
  private async reserve(recovery: Recovery): Promise<void> {
    const { session, options } = this.host;
    session.holdReservation(await options.prepareRecoveryCapture(recovery.inputSessionId));
    session.assertNotShuttingDown();
  }

  /** Claims the stored meeting (`reconnecting` with the claim id), then brings the stream and persistence to rest. */
  private async claim(recovery: Recovery, detail: MeetingDetail, progress: StartProgress): Promise<void> {
    const { session, options } = this.host;
    const { store, streamLease } = options;
    const { meetingId, claimId, initialStatus } = recovery;
    if (recovery.orphaned && detail.session.status !== initialStatus) {
      const back = await store.transition({
        meetingId,
        expectedStatus: detail.session.status,
        expectedRecoveryClaimId: claimId,
        status: initialStatus,
        recoveryClaimId: claimId,
        durationSec: detail.session.durationSec,
        updatedAt: options.clock.now(),
        recoveryReason: "recovery_retry",
      });
      if (back.status !== initialStatus || back.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
      detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
    }

    const claim = await store.transition({
      meetingId,
      expectedStatus: initialStatus,
      ...(recovery.orphaned ? { expectedRecoveryClaimId: claimId } : {}),
      status: "reconnecting",
      recoveryClaimId: claimId,
      durationSec: detail.session.durationSec,
      updatedAt: options.clock.now(),
      recoveryReason: "recovery_starting",
    });
    if (isTerminal(claim.status)) fail(`meeting_recovery_terminal_${claim.status}`);
    if (claim.status !== "reconnecting" || claim.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
    progress.claimed = true;

    await this.holdClaimedStatus(recovery);
    await streamLease.quiesceForRecovery();
    // Everything said so far is stored, and the pipeline starts afresh.
    await this.host.transcripts.resetForRecovery("reconnecting");
    await this.holdClaimedStatus(recovery);
    session.resetForRecovery();
    session.assertNotShuttingDown();
  }

  /**
   * The claimed meeting must still hold the claim and be `reconnecting`. A
   * checkpoint changes the stored status but leaves the claim: a transcript of
   * the connection before the claim (the final of a paused segment, say) that
   * is stored after it carries the status the meeting had then. Such a status
   * is put back to `reconnecting` under the claim.
   */
  private async holdClaimedStatus(recovery: Recovery): Promise<void> {
    const { store, clock } = this.host.options;
    const { meetingId, claimId } = recovery;
    const detail = await store.get(meetingId);
    if (detail === null) fail("meeting_not_found");
    const stored = detail.session;
    if (isTerminal(stored.status)) fail(`meeting_recovery_terminal_${stored.status}`);
    if (stored.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
    if (stored.status === "reconnecting") return;
    const held = await store.transition({
      meetingId,
      expectedStatus: stored.status,
      expectedRecoveryClaimId: claimId,
      status: "reconnecting",
      recoveryClaimId: claimId,
      durationSec: stored.durationSec,
      updatedAt: clock.now(),
      recoveryReason: "recovery_starting",
    });
    if (isTerminal(held.status)) fail(`meeting_recovery_terminal_${held.status}`);
    if (held.status !== "reconnecting" || held.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
  }

  /** The meeting shows as reconnecting while it connects; answers the detail shown. */
  private async showStarting(recovery: Recovery, segmentIndex: number): Promise<MeetingDetail> {
    const { session, options } = this.host;
    const { store, window } = options;
    const { meetingId } = recovery;
    session.continueInputSession(recovery.inputSessionId);
    let detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
    session.takeDetail(detail);
    if (recovery.firstRun && detail.session.audioCaptureEnabled) {
      // A new run writes no audio until the user switches it on again.
      await store.setAudioCaptureEnabled(meetingId, false, options.clock.now());
      detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
      session.takeDetail(detail);
    }

    session.startingSegment(meetingId, detail.session.durationSec, segmentIndex);
    if (recovery.firstRun) await window.prepare(meetingId);
    // Shown while it connects: the overlay is on screen before the
    // microphone opens (a hidden web view's request for it waits until the
    // view is shown).
    await session.publishQuietly();
    return detail;
  }

  /** Starts the segment on a new connection; answers the service's acknowledgement. */
  private async start(
    recovery: Recovery,
    segmentIndex: number,
    startOffsetMs: number,
    progress: StartProgress,
  ): Promise<MeetingSegmentStartedEvent> {
    const { session, options } = this.host;
    const { meetingId } = recovery;
    const firstFrameSeq = options.capture.nextFrameSeq();
    const client = options.streamLease.createReconnectClient();
    progress.client = client;
    requireMeetingCapabilities(await client.connect(this.host.streamHandlers));
    session.assertNotShuttingDown();
    const startWaiter = createWaiter<MeetingSegmentStartedEvent>();
    this.pendingStart = startWaiter;
    this.openingSegmentIndex = segmentIndex;
    client.startRecoveredMeeting(meetingId, segmentIndex, startOffsetMs, firstFrameSeq);
    const accepted = await withTimeout(
      startWaiter.promise,
      this.host.ackTimeoutMs,
      "meeting_start_timeout",
      options.clock,
    );
    if (
      accepted.meetingId !== meetingId ||
      accepted.segmentIndex !== segmentIndex ||
      accepted.firstFrameSeq !== firstFrameSeq
    ) {
      fail("meeting_start_mismatch");
    }
    session.assertNotShuttingDown();
    return accepted;
  }

  /** Stores that the meeting records, hands it the capture and the connection, then releases the claim. */
  private async storeRecording(
    recovery: Recovery,
    startOffsetMs: number,
    shown: MeetingDetail,
    progress: StartProgress,
  ): Promise<void> {
    const { session, options } = this.host;
    const { store, streamLease, capture, window } = options;
    const { meetingId, claimId } = recovery;
    const recording = await store.transition({
      meetingId,
      expectedStatus: "reconnecting",
      expectedRecoveryClaimId: claimId,
      status: "recording",
      recoveryClaimId: claimId,
      durationSec: startOffsetMs / 1000,
      updatedAt: options.clock.now(),
    });
    if (isTerminal(recording.status)) fail(`meeting_recovery_terminal_${recording.status}`);
    if (recording.status !== "recording" || recording.recoveryClaimId !== claimId)
      fail("meeting_recovery_transition_rejected");
    await requireStoredClaim(store, meetingId, "recording", claimId);

    streamLease.replace(progress.client as MeetingStreamClient);
    await capture.resume(this.host.meetingSink, session.reservation);
    progress.captureResumed = true;
    await requireStoredClaim(store, meetingId, "recording", claimId);
    session.segmentStartRecorded();
    await window.show(meetingId);
    await requireStoredClaim(store, meetingId, "recording", claimId);
    await session.publish();

    const released = await store.transition({
      meetingId,
      expectedStatus: "recording",
      expectedRecoveryClaimId: claimId,
      status: "recording",
      durationSec: startOffsetMs / 1000,
      updatedAt: options.clock.now(),
    });
    if (released.status !== "recording" || released.recoveryClaimId !== undefined) fail("meeting_recovery_claim_lost");
    session.takeStoredSession(released, shown);
    this.orphan = null;
  }

  /** Puts the claimed meeting back in its initial status; answers the failure to report. */
  private async rollBack(error: unknown, recovery: Recovery, claimed: boolean): Promise<unknown> {
    const { session, options } = this.host;
    const { store } = options;
    const { meetingId, claimId, initialStatus } = recovery;
    let detail = await store.get(meetingId).catch(() => null);
    let rollbackFailed = false;
    const holdsClaim = (d: MeetingDetail | null): boolean => d?.session.recoveryClaimId === claimId;
    const inRecoveryStatus = (d: MeetingDetail | null): boolean =>
      d !== null &&
      (d.session.status === "recording" || d.session.status === "reconnecting" || d.session.status === initialStatus);
    if (claimed && detail !== null && !isTerminal(detail.session.status)) {
      const claimedHere = holdsClaim(detail) && inRecoveryStatus(detail);
      const unclaimedWhileDisposing =
        session.disposeRequested &&
        detail.session.status === "recording" &&
        detail.session.recoveryClaimId === undefined;
      if (claimedHere || unclaimedWhileDisposing) {
        try {
          const answer = await store.transition({
            meetingId,
            expectedStatus: detail.session.status,
            ...(claimedHere ? { expectedRecoveryClaimId: claimId } : {}),
            status: initialStatus,
            durationSec: detail.session.durationSec,
            updatedAt: options.clock.now(),
            recoveryReason: "recovery_start_failed",
          });
          if (!isTerminal(answer.status) && (answer.status !== initialStatus || answer.recoveryClaimId !== undefined))
            rollbackFailed = true;
        } catch {
          rollbackFailed = true;
        }
        detail = await store.get(meetingId).catch(() => detail);
      }
    }
    if (detail !== null) {
      if (rollbackFailed && holdsClaim(detail) && inRecoveryStatus(detail)) {
        this.orphan = { meetingId, claimId, initialStatus };
      } else {
        this.orphan = null;
      }
      session.applyPersistedTruth(detail, rollbackFailed ? "recovery_rollback_failed" : undefined);
    }
    return rollbackFailed ? new MeetingError("meeting_recovery_rollback_failed") : error;
  }
}
