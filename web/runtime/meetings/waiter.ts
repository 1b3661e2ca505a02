// The meeting controller's errors, one-shot waiters and time limits (on its clock).

import type { MeetingClock } from "./types";

/** A failure of the meeting controller; the message is its snake_case code. */
export class MeetingError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = "MeetingError";
  }
}

export function fail(code: string): never {
  throw new MeetingError(code);
}

/** A promise with its resolve and reject; it settles once. */
export interface Waiter<T> {
  readonly promise: Promise<T>;
  resolve(value: T): void;
  reject(error: Error): void;
  readonly settled: boolean;
}

export function createWaiter<T>(): Waiter<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  let settled = false;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // A waiter nobody awaits any more must not surface as an unhandled rejection.
  promise.catch(() => undefined);
  return {
    promise,
    resolve(value) {
      if (settled) return;
      settled = true;
      resolve(value);
    },
    reject(error) {
      if (settled) return;
      settled = true;
      reject(error);
    },
    get settled() {
      return settled;
    },
  };
}

/** The promise, or a rejection with `code` once `ms` have passed on the clock. */
export function withTimeout<T>(promise: Promise<T>, ms: number, code: string, clock: MeetingClock): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = clock.setTimeout(() => reject(new Error(code)), ms);
    promise.then(
      (value) => {
        clock.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clock.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** Settles after `ms` on the clock, or at once when `cancel` settles first. */
export function delay(ms: number, clock: MeetingClock, cancel: Promise<unknown>): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = clock.setTimeout(resolve, ms);
    cancel.then(
      () => {
        clock.clearTimeout(timer);
        resolve();
      },
      () => {
        clock.clearTimeout(timer);
        resolve();
      },
    );
  });
}
