// Permanent deletion of an input session or a meeting, guarded so that one
// deletion runs at a time, a failed one is kept for a retry, and dictation
// cannot start until it has fully finished (its data and the clean-up of the
// interface).

import { ignoreFailure } from "../../shell/best-effort";

/** What a permanent deletion is about; either id may be absent. */
export interface PermanentDeletionIdentity {
  readonly meetingId?: string;
  readonly inputSessionId?: string;
}

/** Two identities are the same when both ids are equal (absent equals absent). */
export function samePermanentDeletionIdentity(a: PermanentDeletionIdentity, b: PermanentDeletionIdentity): boolean {
  return a.inputSessionId === b.inputSessionId && a.meetingId === b.meetingId;
}

function copyIdentity(identity: PermanentDeletionIdentity): PermanentDeletionIdentity {
  return {
    ...(identity.meetingId === undefined ? {} : { meetingId: identity.meetingId }),
    ...(identity.inputSessionId === undefined ? {} : { inputSessionId: identity.inputSessionId }),
  };
}

function hasInputSession(
  identity: PermanentDeletionIdentity | null | undefined,
): identity is PermanentDeletionIdentity {
  return typeof identity?.inputSessionId === "string" && identity.inputSessionId !== "";
}

export interface PermanentDeletionCoordinatorOptions {
  /** Deletes the data for good; a rejection leaves the deletion pending. */
  readonly cancelPermanently: (identity: PermanentDeletionIdentity) => unknown;
  /** Offers a retry; `dataDeletionComplete` says whether only the interface clean-up is left. Its failures are ignored. */
  readonly showRetry: (identity: PermanentDeletionIdentity, dataDeletionComplete: boolean) => unknown;
  /** Cleans up the interface; a rejection or an answer of false leaves the deletion pending. */
  readonly clearRetry: () => boolean | Promise<boolean>;
}

/** A deletion that did not finish, kept for a retry. */
export interface PendingPermanentDeletion {
  readonly identity: PermanentDeletionIdentity;
  readonly dataDeletionComplete: boolean;
}

export interface PermanentDeletionCoordinatorApi {
  /**
   * Starts the deletion; true once everything, the interface clean-up
   * included, is done. False without an input session id or while another
   * identity's deletion is pending; a pending retry of this identity is
   * continued. While a deletion runs, the same identity gets its promise and
   * another identity false.
   */
  request(identity: PermanentDeletionIdentity): Promise<boolean>;
  /** Continues the pending deletion of this identity; false when it has none. */
  retry(identity: PermanentDeletionIdentity): Promise<boolean>;
  /** A deletion waits for a retry. */
  hasPending(): boolean;
  /** A deletion waits for a retry or is running: no dictation may start and no service may be switched. */
  blocksVoiceStart(): boolean;
}

interface InFlight {
  readonly identity: PermanentDeletionIdentity;
  readonly promise: Promise<boolean>;
}

async function succeeds(work: () => boolean | Promise<boolean>): Promise<boolean> {
  try {
    return (await work()) !== false;
  } catch {
    return false;
  }
}

/** The coordinator of permanent deletions; one per window that offers them. */
export class PermanentDeletionCoordinator implements PermanentDeletionCoordinatorApi {
  readonly #options: PermanentDeletionCoordinatorOptions;
  #pending: PendingPermanentDeletion | null = null;
  #inFlight: InFlight | null = null;

  constructor(options: PermanentDeletionCoordinatorOptions) {
    this.#options = options;
  }

  request(identity: PermanentDeletionIdentity): Promise<boolean> {
    if (!hasInputSession(identity)) return Promise.resolve(false);
    const pending = this.#pending;
    if (pending === null) return this.#run(identity, false);
    if (!samePermanentDeletionIdentity(pending.identity, identity)) return Promise.resolve(false);
    return this.#run(identity, pending.dataDeletionComplete);
  }

  retry(identity: PermanentDeletionIdentity): Promise<boolean> {
    const pending = this.#pending;
    if (pending === null || !samePermanentDeletionIdentity(pending.identity, identity)) return Promise.resolve(false);
    return this.#run(identity, pending.dataDeletionComplete);
  }

  hasPending(): boolean {
    return this.#pending !== null;
  }

  blocksVoiceStart(): boolean {
    return this.#pending !== null || this.#inFlight !== null;
  }

  /** The pending deletion, if any (for a window that shows it). */
  pending(): PendingPermanentDeletion | null {
    return this.#pending;
  }

  #run(identity: PermanentDeletionIdentity, dataAlreadyDeleted: boolean): Promise<boolean> {
    const inFlight = this.#inFlight;
    if (inFlight !== null) {
      return samePermanentDeletionIdentity(inFlight.identity, identity) ? inFlight.promise : Promise.resolve(false);
    }
    const target = copyIdentity(identity);
    const promise = this.#perform(target, dataAlreadyDeleted).finally(() => {
      if (this.#inFlight?.promise === promise) this.#inFlight = null;
    });
    this.#inFlight = { identity: target, promise };
    return promise;
  }

  async #perform(identity: PermanentDeletionIdentity, dataAlreadyDeleted: boolean): Promise<boolean> {
    // Let `#run` record the operation before any option runs, so that a
    // synchronous option already sees it in flight.
    await Promise.resolve();
    if (!dataAlreadyDeleted) {
      try {
        await this.#options.cancelPermanently(identity);
      } catch {
        return this.#keepPending(identity, false);
      }
    }
    if (await succeeds(() => this.#options.clearRetry())) {
      this.#pending = null;
      return true;
    }
    return this.#keepPending(identity, true);
  }

  async #keepPending(identity: PermanentDeletionIdentity, dataDeletionComplete: boolean): Promise<boolean> {
    this.#pending = { identity, dataDeletionComplete };
    await ignoreFailure(() => this.#options.showRetry(identity, dataDeletionComplete));
    return false;
  }
}

/** The same coordinator, for callers that build it by a function call. */
export function createPermanentDeletionCoordinator(
  options: PermanentDeletionCoordinatorOptions,
): PermanentDeletionCoordinator {
  return new PermanentDeletionCoordinator(options);
}

/**
 * The overlay's cancel button: continues the pending deletion when there is
 * one, else requests one. False without an input session id.
 */
export function requestOrRetryPermanentDeletion(
  identity: PermanentDeletionIdentity | null | undefined,
  coordinator: Pick<PermanentDeletionCoordinatorApi, "hasPending" | "request" | "retry">,
): Promise<boolean> {
  if (!hasInputSession(identity)) return Promise.resolve(false);
  return coordinator.hasPending() ? coordinator.retry(identity) : coordinator.request(identity);
}

/** The identity the resolver gives for this one; null without an input session id. */
export async function resolvePermanentDeletionTarget(
  identity: PermanentDeletionIdentity | null | undefined,
  resolver: (
    identity: PermanentDeletionIdentity,
  ) => PermanentDeletionIdentity | null | Promise<PermanentDeletionIdentity | null>,
): Promise<PermanentDeletionIdentity | null> {
  if (!hasInputSession(identity)) return null;
  return resolver(identity);
}
