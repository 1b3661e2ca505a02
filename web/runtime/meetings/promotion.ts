// Promotion of a long dictation into a meeting without interrupting the
// microphone, and local meeting mode when the speech service cannot take the
// meeting over: the dictation stream keeps running and its transcripts are
// journaled and checkpointed as the meeting's text. Plugged into the meeting
// session controller through its `createPromotion` option; the runtime only
// drives it when automatic promotion is switched on.

import { ignoreFailure } from "../../shell/best-effort";
import { errorText } from "../../shell/error-text";
import type { MeetingPromotionAcceptedEvent } from "../stream";
import type {
  MeetingLegacyTranscript,
  MeetingPromotionCore,
  MeetingPromotionHandlers,
  MeetingPromotionResult,
} from "./controller-deps";
import { localTranscriptSignature } from "./persistence";
import type { MeetingDetail, MeetingSegmentRecord, MeetingStatus } from "./types";
import { createWaiter, fail, withTimeout, type Waiter } from "./waiter";

export interface MeetingPromotion extends MeetingPromotionHandlers {
  /** Hands a promotion acceptance of the stream to the waiting promotion; false when none waits. */
  acceptPromotion(event: MeetingPromotionAcceptedEvent): boolean;
}

export interface MeetingPromotionHooks {
  /** Pauses the meeting (the controller's queued pause). */
  pause(reason: string): Promise<void>;
}

interface DrainedSnapshot {
  readonly text: string;
  readonly revision: number;
  readonly durationSec: number;
}

interface LocalFailure {
  readonly error: unknown;
  readonly revision: number;
  readonly signature: string;
}

const segmentAt = (detail: MeetingDetail | null, index: number) =>
  detail?.segments.find((segment) => segment.segmentIndex === index);
const lastSegmentOf = (detail: MeetingDetail | null): MeetingSegmentRecord | undefined => detail?.segments.at(-1);

export function createMeetingPromotion(core: MeetingPromotionCore, hooks: MeetingPromotionHooks): MeetingPromotion {
  const { options, session, ids, ackTimeoutMs } = core;
  const { store, clock, capture } = options;
  const now = () => clock.now();

  let activePromotion: Promise<MeetingPromotionResult> | null = null;
  let pendingPromotion: Waiter<MeetingPromotionAcceptedEvent> | null = null;
  let localQueue: Promise<unknown> = Promise.resolve();
  let localTranscriptFailure: LocalFailure | null = null;
  let localCheckpointFailure: Omit<LocalFailure, "error"> | null = null;
  let localRecoveryOrphan: { meetingId: string; claimId: string } | null = null;
  // The journal's idempotency record of the local transcript key.
  let localRecord: { eventId: string; signature: string; revision: number; persisted: boolean } | null = null;
  const createEventId = options.createEventId ?? (() => crypto.randomUUID());

  const requireState = () => session.state ?? fail("meeting_not_prepared");
  const localStatus = (): MeetingStatus => (session.state?.status === "paused" ? "paused" : "meeting_local");

  /** Journals one local transcript revision once; true when it was appended now. */
  const journalLocalOnce = async (
    inputSessionId: string,
    text: string,
    revision: number,
    endOffsetMs: number,
  ): Promise<boolean> => {
    const signature = localTranscriptSignature(text, endOffsetMs);
    if (localRecord !== null) {
      if (revision < localRecord.revision) return false;
      if (revision === localRecord.revision) {
        if (signature !== localRecord.signature) fail("meeting_transcript_event_conflict");
        if (localRecord.persisted) return false;
      }
    }
    if (localRecord === null || revision > localRecord.revision)
      localRecord = { eventId: createEventId(), signature, revision, persisted: false };
    const record = localRecord;
    await options.journal.appendEvent({
      sessionId: inputSessionId,
      eventId: record.eventId,
      eventType: "transcript_revision",
      revision,
      text,
      endOffsetMs,
      createdAt: now(),
    });
    record.persisted = true;
    return true;
  };

  // ---------------------------------------------------------------- prepare

  const prepare = async (inputSessionId: string, draftText = ""): Promise<void> => {
    if (core.hasPendingPermanentCleanup()) fail("meeting_permanent_cleanup_pending");
    if (session.cancelRequested) fail("meeting_permanent_cancel_pending");
    let state = session.state;
    if (state?.status === "completed") {
      core.resetCompletedSession();
      state = null;
    }
    if (state !== null) {
      if (session.inputSessionId === inputSessionId) return;
      fail("meeting_already_prepared");
    }
    const at = now();
    const meetingId = ids.meeting();
    await store.createPlaceholder(
      {
        id: meetingId,
        title: "",
        status: "promoting",
        startedAt: at,
        durationSec: 0,
        lastCheckpointAt: at,
        audioCaptureEnabled: false,
        inputSessionId,
        createdAt: at,
        updatedAt: at,
      },
      {
        id: ids.segment(meetingId, 0),
        meetingId,
        segmentIndex: 0,
        startedAt: at,
        startOffsetMs: 0,
        stableText: "",
        draftText,
        transcriptRevision: 0,
        status: "draft",
        createdAt: at,
        updatedAt: at,
      },
    );
    session.prepare(meetingId, inputSessionId, draftText);
    await session.refreshDetail();
    await options.window.prepare(meetingId);
    await session.publish();
  };

  // ---------------------------------------------------------------- promote

  const continueLocally = async (
    meetingId: string,
    elapsedMs: number,
    reasonCode: string,
  ): Promise<MeetingPromotionResult> => {
    try {
      const inputSessionId = session.inputSessionId ?? fail("meeting_input_session_missing");
      const snapshot = (await options.drainInputSnapshot?.(inputSessionId)) as DrainedSnapshot | undefined;
      session.assertNotShuttingDown();
      const first = segmentAt(session.detail, 0) ?? fail("meeting_segment_not_found");
      const revision = Math.max(first.transcriptRevision, snapshot?.revision ?? 0);
      const endOffsetMs = Math.max(elapsedMs, Math.round((snapshot?.durationSec ?? 0) * 1000));
      const text = snapshot?.text ?? session.preparedDraft;
      await journalLocalOnce(inputSessionId, text, revision, endOffsetMs);
      await options.journal.markRecoverable(inputSessionId, reasonCode, now());
      session.assertNotShuttingDown();
      await store.checkpoint({
        meetingId,
        segmentId: first.id,
        segmentIndex: 0,
        startedAt: first.startedAt,
        stableText: first.stableText,
        draftText: text,
        transcriptRevision: revision,
        status: "draft",
        sessionStatus: localStatus(),
        startOffsetMs: 0,
        endOffsetMs,
        durationSec: endOffsetMs / 1000,
        checkpointAt: now(),
      });
      session.assertNotShuttingDown();
      await session.refreshDetail();
      session.apply({ type: "promotionContinuedLocally", meetingId, reason: reasonCode });
      session.enterLocalMode();
      options.streamLease.activateMeetingHandlers(meetingId);
      await ignoreFailure(() => options.window.show(meetingId));
      await ignoreFailure(() => session.publish());
      return { mode: "local", reasonCode };
    } catch (error) {
      if (!session.disposeRequested) throw error;
      const stored = await store.get(meetingId).catch(() => null);
      const status = stored?.session.status;
      if (
        stored !== null &&
        (status === "promoting" || status === "meeting_local") &&
        stored.session.recoveryClaimId === undefined
      ) {
        await ignoreFailure(() =>
          store.transition({
            meetingId,
            expectedStatus: status,
            status: "recoverable",
            durationSec: stored.session.durationSec,
            updatedAt: now(),
            recoveryReason: "promotion_disposed",
          }),
        );
      }
      session.leaveLocalMode();
      const truth = await store.get(meetingId).catch(() => null);
      if (truth !== null) session.applyPersistedTruth(truth);
      return fail("meeting_disposed");
    }
  };

  const runPromotion = async (inputSessionId: string, elapsedMs: number): Promise<MeetingPromotionResult> => {
    const state = session.state;
    if (state === null || session.inputSessionId !== inputSessionId || state.status !== "promoting")
      fail("meeting_promotion_unavailable");
    const meetingId = state.meetingId;
    let barrier: ReturnType<NonNullable<typeof capture.beginPromotionBarrier>> | null = null;
    try {
      if (!capture.beginPromotionBarrier || !capture.completePromotionBarrier) fail("meeting_promotion_unavailable");
      barrier = capture.beginPromotionBarrier();
      const waiter = createWaiter<MeetingPromotionAcceptedEvent>();
      pendingPromotion = waiter;
      if (options.isPromotionSupported?.() !== true) fail("meeting_protocol_unsupported");
      const client = options.streamLease.current();
      if (!client.promoteToMeeting) fail("meeting_protocol_unsupported");
      client.promoteToMeeting(inputSessionId, meetingId, elapsedMs);
      const accepted = await withTimeout(waiter.promise, ackTimeoutMs, "meeting_promotion_timeout", clock);
      if (accepted.boundaryFrameSeq !== barrier.boundaryFrameSeq) fail("promotion_boundary_mismatch");
      session.assertNotShuttingDown();
      const first = segmentAt(await session.refreshDetail(), 0) ?? fail("meeting_segment_not_found");
      await store.checkpoint({
        meetingId,
        segmentId: first.id,
        segmentIndex: 0,
        startedAt: first.startedAt,
        stableText: first.stableText,
        draftText: session.preparedDraft,
        transcriptRevision: first.transcriptRevision,
        status: "draft",
        sessionStatus: "recording",
        startOffsetMs: 0,
        endOffsetMs: elapsedMs,
        durationSec: accepted.durationSec,
        checkpointAt: now(),
      });
      session.assertNotShuttingDown();
      await session.refreshDetail();
      session.apply({ type: "promotionAccepted", meetingId });
      await session.publish();
      capture.completePromotionBarrier(barrier, core.meetingSink);
      barrier = null;
      options.streamLease.activateMeetingHandlers(meetingId);
      session.leaveLocalMode();
      return { mode: "online" };
    } catch (error) {
      if (barrier !== null) await ignoreFailure(() => capture.rollbackPromotionBarrier?.(barrier!));
      if (session.disposeRequested || errorText(error) === "meeting_disposed") fail("meeting_disposed");
      return continueLocally(meetingId, elapsedMs, errorText(error));
    } finally {
      pendingPromotion = null;
    }
  };

  const promote = (inputSessionId: string, elapsedMs: number): Promise<MeetingPromotionResult> => {
    if (activePromotion !== null) return activePromotion;
    const running = runPromotion(inputSessionId, elapsedMs).finally(() => {
      if (activePromotion === running) activePromotion = null;
    });
    activePromotion = running;
    return running;
  };

  // ------------------------------------------------------ local transcripts

  const writeLocalTranscript = async (transcript: MeetingLegacyTranscript): Promise<void> => {
    const state = session.state;
    if (state === null) return;
    if (!(state.status === "meeting_local" || (state.status === "paused" && session.localMode))) return;
    const detail = session.detail;
    if (transcript.revision < (state.transcriptRevision ?? segmentAt(detail, 0)?.transcriptRevision ?? 0)) return;
    const endOffsetMs = Math.round(transcript.durationSec * 1000);
    const signature = localTranscriptSignature(transcript.text, endOffsetMs);
    const retry =
      localTranscriptFailure?.revision === transcript.revision && localTranscriptFailure.signature === signature;
    const inputSessionId = session.inputSessionId ?? fail("meeting_input_session_missing");
    let appended: boolean;
    try {
      appended = await journalLocalOnce(inputSessionId, transcript.text, transcript.revision, endOffsetMs);
    } catch (error) {
      // A stop or a finalisation drains these transcripts itself.
      if (session.state?.status !== "finalizing") void hooks.pause("storage_failure").catch(() => undefined);
      throw error;
    }
    if (!appended && !retry) return;
    const segment = lastSegmentOf(detail) ?? fail("meeting_segment_not_found");
    const sessionStatus = localStatus();
    session.checkpointWriter.writeStable({
      meetingId: state.meetingId,
      segmentId: segment.id,
      segmentIndex: segment.segmentIndex,
      startedAt: segment.startedAt,
      stableText: transcript.text,
      draftText: "",
      transcriptRevision: transcript.revision,
      status: "draft",
      sessionStatus,
      startOffsetMs: segment.startOffsetMs,
      endOffsetMs,
      durationSec: transcript.durationSec,
      checkpointAt: now(),
    });
    session.apply({
      type: "localTranscriptPersisted",
      meetingId: state.meetingId,
      text: transcript.text,
      revision: transcript.revision,
      durationSec: transcript.durationSec,
    });
    try {
      await session.checkpointWriter.flush("rotation", sessionStatus);
    } catch (error) {
      localCheckpointFailure = { revision: transcript.revision, signature };
      throw error;
    }
    await session.refreshDetail();
    await session.publish();
    if (localTranscriptFailure !== null && transcript.revision >= localTranscriptFailure.revision)
      localTranscriptFailure = null;
  };

  const handleLegacyTranscript = (transcript: MeetingLegacyTranscript): Promise<void> => {
    if (session.disposeRequested) return Promise.resolve();
    const run = localQueue.then(() => writeLocalTranscript(transcript));
    localQueue = run.catch((error: unknown) => {
      localTranscriptFailure = {
        error,
        revision: transcript.revision,
        signature: localTranscriptSignature(transcript.text, Math.round(transcript.durationSec * 1000)),
      };
    });
    return localQueue.then(() => undefined);
  };

  /** Fails with the last local transcript failure unless its checkpoint alone failed and will be flushed. */
  const requireLocalTranscriptsSettled = (): void => {
    const failure = localTranscriptFailure;
    if (failure === null) return;
    const sameAsCheckpoint =
      localCheckpointFailure?.revision === failure.revision && localCheckpointFailure.signature === failure.signature;
    if (!sameAsCheckpoint) throw failure.error;
  };

  // ------------------------------------------------- continue after a pause

  /** The stored meeting must be local or paused and hold `claimId`; else the stored truth wins. */
  const requireClaimed = (
    detail: MeetingDetail | null,
    claimId: string,
    statuses: readonly MeetingStatus[],
  ): MeetingDetail => {
    if (detail === null) fail("meeting_not_found");
    const { status, recoveryClaimId } = detail.session;
    if (statuses.includes(status) && recoveryClaimId === claimId) return detail;
    localRecoveryOrphan = null;
    session.applyPersistedTruth(detail);
    if (status === "completed" || status === "failed") fail(`meeting_recovery_terminal_${status}`);
    return fail("meeting_recovery_claim_lost");
  };

  const continueLocal = async (): Promise<void> => {
    const state = requireState();
    const meetingId = state.meetingId;
    let claimId: string;
    const orphan = localRecoveryOrphan?.meetingId === meetingId ? localRecoveryOrphan : null;
    if (orphan !== null) {
      claimId = orphan.claimId;
      const detail = requireClaimed(await store.get(meetingId), claimId, ["meeting_local", "paused"]);
      if (detail.session.status === "meeting_local") {
        await store.transition({
          meetingId,
          expectedStatus: "meeting_local",
          expectedRecoveryClaimId: claimId,
          status: "paused",
          recoveryClaimId: claimId,
          durationSec: detail.session.durationSec,
          updatedAt: now(),
          recoveryReason: "local_recovery_retry",
        });
        requireClaimed(await store.get(meetingId), claimId, ["paused"]);
      }
    } else {
      await localQueue;
      await session.checkpointWriter.drainForRecovery("paused");
      requireLocalTranscriptsSettled();
      localTranscriptFailure = null;
      localCheckpointFailure = null;
      claimId = ids.recoveryClaim();
    }
    const durationSec = session.detail?.session.durationSec ?? state.durationSec ?? 0;
    const claim = await store.transition({
      meetingId,
      expectedStatus: "paused",
      ...(orphan !== null ? { expectedRecoveryClaimId: claimId } : {}),
      status: "meeting_local",
      recoveryClaimId: claimId,
      durationSec,
      updatedAt: now(),
    });
    if (claim.status !== "meeting_local" || claim.recoveryClaimId !== claimId)
      requireClaimed(await store.get(meetingId), claimId, ["meeting_local"]);
    let released = false;
    try {
      await capture.resumeCurrentSink();
      requireClaimed(await store.get(meetingId), claimId, ["meeting_local"]);
      const release = await store.transition({
        meetingId,
        expectedStatus: "meeting_local",
        expectedRecoveryClaimId: claimId,
        status: "meeting_local",
        durationSec,
        updatedAt: now(),
      });
      released = true;
      if (release.status !== "meeting_local" || release.recoveryClaimId !== undefined)
        fail("meeting_recovery_claim_lost");
      localRecoveryOrphan = null;
      session.apply({ type: "continueLocalRequested", meetingId });
      await session.refreshDetail();
      await session.publish();
    } catch (error) {
      capture.pause();
      const stored = await store.get(meetingId).catch(() => null);
      const record = stored?.session;
      const holdsClaim =
        record !== undefined &&
        (record.status === "meeting_local" || record.status === "paused") &&
        record.recoveryClaimId === claimId;
      const releasedLocal = released && record?.status === "meeting_local" && record.recoveryClaimId === undefined;
      if (record !== undefined && (holdsClaim || releasedLocal)) {
        const rolledBack = await store
          .transition({
            meetingId,
            expectedStatus: record.status,
            ...(holdsClaim ? { expectedRecoveryClaimId: claimId } : {}),
            status: "paused",
            durationSec: record.durationSec,
            updatedAt: now(),
            recoveryReason: session.disposeRequested ? "local_resume_disposed" : "local_resume_failed",
          })
          .catch(() => null);
        if (rolledBack === null || rolledBack.status !== "paused" || rolledBack.recoveryClaimId !== undefined) {
          const after = await store.get(meetingId).catch(() => null);
          if (after?.session.status === "meeting_local" && after.session.recoveryClaimId === claimId) {
            localRecoveryOrphan = { meetingId, claimId };
            session.applyPersistedTruth(after, "local_resume_rollback_failed");
            fail("local_resume_rollback_failed");
          }
          if (after?.session.status === "completed" || after?.session.status === "failed")
            fail(`meeting_recovery_terminal_${after.session.status}`);
          fail("meeting_recovery_claim_lost");
        }
        const after = await store.get(meetingId).catch(() => null);
        if (after !== null) session.applyPersistedTruth(after);
      }
      throw error;
    }
  };

  // ---------------------------------------------------------- stop locally

  const stopLocal = async (): Promise<void> => {
    const state = requireState();
    const meetingId = state.meetingId;
    const inputSessionId = session.inputSessionId ?? fail("meeting_input_session_missing");
    core.cancelReconnect();
    const durationSec = () => session.state?.durationSec ?? session.detail?.session.durationSec ?? 0;
    try {
      await options.finalizeLocalInput(inputSessionId, async () => {
        await localQueue;
        const status = session.state?.status ?? state.status;
        await session.checkpointWriter.flush("stop", status);
        requireLocalTranscriptsSettled();
        await session.checkpointWriter.seal(status);
      });
      session.apply({ type: "stopRequested", meetingId });
      await store.transition({ meetingId, status: "finalizing", durationSec: durationSec(), updatedAt: now() });
      session.apply({ type: "finalizationCompleted", meetingId });
      const at = now();
      const answer = await store.transition({
        meetingId,
        status: "completed",
        durationSec: durationSec(),
        updatedAt: at,
        endedAt: at,
      });
      if (answer.status !== "completed") fail("meeting_terminal_transition_rejected");
      session.leaveLocalMode();
      await session.refreshDetail();
      await session.publish();
    } catch (error) {
      await ignoreFailure(() => session.checkpointWriter.seal(session.state?.status));
      await ignoreFailure(() => core.markRecoverable(inputSessionId, "", "local_finalization_failed"));
      throw error;
    }
  };

  return {
    prepare,
    promote,
    handleLegacyTranscript,
    continueLocal,
    stopLocal,
    whenPromotionSettled: () =>
      activePromotion === null
        ? Promise.resolve()
        : activePromotion.then(
            () => undefined,
            () => undefined,
          ),
    acceptPromotion(event) {
      const waiter = pendingPromotion;
      if (waiter === null) return false;
      waiter.resolve(event);
      return true;
    },
  };
}
