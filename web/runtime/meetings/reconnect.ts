// Reconnect after network loss: a recording meeting whose connection is lost
// becomes reconnecting, keeps buffering captured audio and tries new
// connections, spaced by growing pauses, for at most 30 s. An accepted
// reconnect resends every frame the service has not acknowledged and the
// meeting records again; otherwise it pauses ("reconnect_timeout") or, when
// the lifecycle itself fails, becomes recoverable.

import { ignoreFailure } from "../../shell/best-effort";
import type { CapturedFrame } from "../capture";
import type { StreamHandlers } from "../stream/client";
import type { MeetingReconnectAcceptedEvent, StreamReadyEvent } from "../stream/events";
import type { MeetingStreamClient, MeetingStreamLease } from "./controller-deps";
import type { MeetingSession } from "./session";
import type { MeetingClock, MeetingStatus, MeetingStore } from "./types";
import { createWaiter, delay, fail, MeetingError, withTimeout, type Waiter } from "./waiter";

export const DEFAULT_RECONNECT_BUFFER_MS = 30_000;
export const DEFAULT_RECONNECT_DELAYS_MS: readonly number[] = [250, 500, 1_000, 2_000];
export const DEFAULT_RECONNECT_ACK_TIMEOUT_MS = 2_000;

/** The pause before attempt `attempt` (1-based): none before the first, then the delays, the last one repeated. */
export function reconnectDelayMs(attempt: number, delays: readonly number[] = DEFAULT_RECONNECT_DELAYS_MS): number {
  if (attempt < 2 || delays.length === 0) return 0;
  return delays[Math.min(attempt - 2, delays.length - 1)] ?? 0;
}

/** What the reconnect lifecycle needs of the meeting controller. */
export interface MeetingReconnectHost {
  readonly clock: MeetingClock;
  readonly store: Pick<MeetingStore, "transition" | "get">;
  readonly streamLease: Pick<MeetingStreamLease, "createReconnectClient" | "replace">;
  readonly bufferMs?: number;
  readonly delaysMs?: readonly number[];
  readonly ackTimeoutMs?: number;
  /** The meeting whose connection is restored. */
  readonly session: MeetingSession;
  readonly streamHandlers: StreamHandlers;
  /** Takes the acceptance's last frame as acknowledged; answers the frames to send again, in order. */
  acceptReconnect(lastFrameSeq: number): Promise<CapturedFrame[]>;
  /** The queued pause of the controller. */
  pause(reason: string): Promise<void>;
}

/** The meeting protocol needs both capabilities on every connection. */
export function requireMeetingCapabilities(ready: StreamReadyEvent): void {
  if (!ready.capabilities.meetingPromotionV1 || !ready.capabilities.sequencedAudioV1)
    fail("meeting_protocol_unsupported");
}

/** Rejects with "meeting_reconnect_cancelled" as soon as the cancellation settles. */
function unlessCancelled<T>(promise: Promise<T>, cancellation: Promise<void>): Promise<T> {
  return Promise.race([promise, cancellation.then(() => fail("meeting_reconnect_cancelled"))]);
}

export class MeetingReconnect {
  private loop: Promise<void> | null = null;
  private cancellation: Waiter<void> | null = null;
  private candidate: MeetingStreamClient | null = null;
  private deadlineTimer: unknown = null;
  private cancelled = false;
  private pendingReconnect: Waiter<MeetingReconnectAcceptedEvent> | null = null;

  private readonly bufferMs: number;
  private readonly delaysMs: readonly number[];
  private readonly ackTimeoutMs: number;

  constructor(private readonly host: MeetingReconnectHost) {
    this.bufferMs = host.bufferMs ?? DEFAULT_RECONNECT_BUFFER_MS;
    this.delaysMs = host.delaysMs ?? DEFAULT_RECONNECT_DELAYS_MS;
    this.ackTimeoutMs = host.ackTimeoutMs ?? DEFAULT_RECONNECT_ACK_TIMEOUT_MS;
  }

  /** Whether a lifecycle is running. */
  get running(): boolean {
    return this.loop !== null;
  }

  /**
   * Starts the lifecycle for a lost connection of a recording meeting.
   * Settles once the lifecycle has entered its loop; rejects when it failed before.
   */
  handleDisconnect(_reason: string): Promise<void> {
    const { session } = this.host;
    const state = session.state;
    if (session.disposeRequested || state === null || state.status !== "recording" || this.loop !== null)
      return Promise.resolve();
    session.apply({ type: "connectionLost", meetingId: state.meetingId });
    this.cancelled = false;
    const cancellation = createWaiter<void>();
    this.cancellation = cancellation;
    const entered = createWaiter<void>();
    const loop = this.run(state.meetingId, cancellation, entered).then(
      () => entered.resolve(),
      (error: unknown) => entered.reject(error instanceof Error ? error : new Error(String(error))),
    );
    const tracked = loop.finally(() => {
      if (this.loop === tracked) this.loop = null;
    });
    this.loop = tracked;
    return entered.promise;
  }

  /** The service accepted the reconnect. */
  accept(event: MeetingReconnectAcceptedEvent): void {
    this.pendingReconnect?.resolve(event);
  }

  /** Ends the running lifecycle: its waits end and the client being tried is closed. */
  cancel(): void {
    this.cancelled = true;
    this.clearDeadline();
    this.cancellation?.resolve();
    const candidate = this.candidate;
    this.candidate = null;
    if (candidate !== null) {
      try {
        candidate.close();
      } catch {
        // A client that cannot close is going away anyway.
      }
    }
  }

  rejectWaiter(code: string): void {
    this.pendingReconnect?.reject(new MeetingError(code));
  }

  /** Settles when no lifecycle runs any more. */
  async settled(): Promise<void> {
    while (this.loop !== null) await this.loop;
  }

  reset(): void {
    this.cancel();
    this.cancellation = null;
    this.pendingReconnect = null;
  }

  private isActive(cancellation: Waiter<void>): boolean {
    return !this.host.session.disposeRequested && !this.cancelled && this.cancellation === cancellation;
  }

  private clearDeadline(): void {
    if (this.deadlineTimer === null) return;
    this.host.clock.clearTimeout(this.deadlineTimer);
    this.deadlineTimer = null;
  }

  private async run(meetingId: string, cancellation: Waiter<void>, entered: Waiter<void>): Promise<void> {
    const { host } = this;
    const { session } = host;
    let marked = false;
    try {
      await this.move(meetingId, "recording", "reconnecting");
      marked = true;
      await session.checkpointWriter.flush("disconnect");
      await session.publishQuietly();
      this.deadlineTimer = host.clock.setTimeout(() => {
        this.deadlineTimer = null;
        this.cancelled = true;
        void host.pause("reconnect_timeout").catch(() => undefined);
      }, this.bufferMs);

      entered.resolve();
      let attempt = 0;
      while (this.isActive(cancellation) && session.status === "reconnecting") {
        attempt += 1;
        const pauseMs = reconnectDelayMs(attempt, this.delaysMs);
        if (pauseMs > 0) {
          await delay(pauseMs, host.clock, cancellation.promise);
          if (!this.isActive(cancellation)) break;
        }
        if (await this.attempt(meetingId, cancellation)) break;
        if (!this.isActive(cancellation)) break;
      }
      if (session.disposeRequested) fail("meeting_disposed");
    } catch (error) {
      if (marked)
        await this.rollback(
          meetingId,
          "reconnecting",
          session.disposeRequested ? "reconnect_disposed" : "reconnect_failed",
        );
      else if (!(error instanceof MeetingError))
        await ignoreFailure(() => session.refreshAndPublishPersistedTruth(meetingId));
      throw error;
    } finally {
      this.clearDeadline();
    }
  }

  /** One connection attempt; true once the meeting records again. */
  private async attempt(meetingId: string, cancellation: Waiter<void>): Promise<boolean> {
    const { host } = this;
    const { session } = host;
    let restored = false;
    let candidate: MeetingStreamClient | null = null;
    try {
      candidate = host.streamLease.createReconnectClient();
      this.candidate = candidate;
      requireMeetingCapabilities(await unlessCancelled(candidate.connect(host.streamHandlers), cancellation.promise));
      const waiter = createWaiter<MeetingReconnectAcceptedEvent>();
      this.pendingReconnect = waiter;
      candidate.reconnectMeeting(meetingId, session.lastAckedFrameSeq, session.nextSegmentIndex());
      const accepted = await withTimeout(
        unlessCancelled(waiter.promise, cancellation.promise),
        this.ackTimeoutMs,
        "meeting_reconnect_timeout",
        host.clock,
      );
      if (this.pendingReconnect === waiter) this.pendingReconnect = null;
      if (accepted.meetingId !== meetingId) fail("meeting_reconnect_mismatch");
      if (!this.isActive(cancellation)) fail("meeting_reconnect_cancelled");

      for (const frame of await host.acceptReconnect(accepted.lastFrameSeq)) candidate.sendAudio(frame.seq, frame.pcm);

      await this.move(meetingId, "reconnecting", "recording");
      restored = true;
      await session.refreshDetail();
      session.apply({ type: "connectionRestored", meetingId });
      host.streamLease.replace(candidate);
      this.candidate = null;
      await session.publishQuietly();
      this.cancelled = true;
      this.clearDeadline();
      return true;
    } catch {
      this.pendingReconnect = null;
      if (candidate !== null && this.candidate === candidate) {
        this.candidate = null;
        const failed = candidate;
        await ignoreFailure(() => failed.close());
      }
      if (restored) await this.rollback(meetingId, "recording", "reconnect_failed");
      return false;
    }
  }

  /** A guarded move from one status to another; someone else's change shows the stored meeting and fails. */
  private async move(meetingId: string, from: MeetingStatus, to: MeetingStatus): Promise<void> {
    const { host } = this;
    const answer = await host.store.transition({
      meetingId,
      expectedStatus: from,
      status: to,
      durationSec: host.session.currentDurationSec(),
      updatedAt: host.clock.now(),
    });
    if (answer.status !== to || answer.recoveryClaimId !== undefined) {
      await ignoreFailure(() => host.session.refreshAndPublishPersistedTruth(meetingId));
      fail("meeting_reconnect_transition_rejected");
    }
  }

  /** The lifecycle failed: a meeting still in `expected` without a claim becomes recoverable. */
  private async rollback(meetingId: string, expected: MeetingStatus, reason: string): Promise<void> {
    const { host } = this;
    await ignoreFailure(async () => {
      const detail = await host.store.get(meetingId);
      if (detail === null) return;
      if (detail.session.status === expected && detail.session.recoveryClaimId === undefined) {
        await host.store.transition({
          meetingId,
          expectedStatus: expected,
          status: "recoverable",
          durationSec: detail.session.durationSec,
          updatedAt: host.clock.now(),
          recoveryReason: reason,
        });
      }
      const stored = await host.store.get(meetingId);
      if (stored !== null) host.session.applyPersistedTruth(stored);
    });
  }
}
