// A step whose failure its caller does not act on: the caller goes on
// whatever the step did (a retry card, a clean-up after a failure already
// reported, a hand-over that has a fallback).

/** Runs `work` and settles once it has, letting a throw or a rejection go. */
export async function ignoreFailure(work: () => unknown): Promise<void> {
  try {
    await work();
  } catch {
    // Best effort: the failure is not the caller's to handle.
  }
}
