// The voice-start gate: what the overlay's trigger poll does with a pending
// trigger of the key. A trigger is taken once; while a permanent deletion is
// unfinished it is acknowledged and dropped, so that no dictation starts.

export interface VoiceTriggerWakeSteps<T> {
  /** Takes the pending trigger; null or undefined when there is none. */
  readonly take: () => T | null | undefined | Promise<T | null | undefined>;
  /** The trigger is held back (taken but not acknowledged), for instance while the key is being tested. */
  readonly isSuppressed: (trigger: T) => boolean | Promise<boolean>;
  /** Tells the native side that the runtime took the trigger. */
  readonly acknowledge: (trigger: T) => unknown;
  /** A permanent deletion is unfinished. */
  readonly blocksVoiceStart: () => boolean;
  /** Starts (or toggles) the dictation; awaited. */
  readonly start: (trigger: T) => unknown;
}

/**
 * Runs one pending trigger through the gate; true when it started the
 * dictation. A failing step rejects with its error after the steps before it
 * have run: the caller's poll decides what to do with it.
 */
export async function runVoiceTriggerWake<T>(steps: VoiceTriggerWakeSteps<T>): Promise<boolean> {
  const trigger = await steps.take();
  if (trigger === null || trigger === undefined) return false;
  if (await steps.isSuppressed(trigger)) return false;
  await steps.acknowledge(trigger);
  if (steps.blocksVoiceStart()) return false;
  await steps.start(trigger);
  return true;
}
