// The ready sound: one short, quiet tone played when the microphone has
// really started to deliver audio, so that the user knows they can speak.
// It has an audio context of its own (the capture's listens only and has no
// output), made for the tone and closed once it has been heard.

import { audioContextClass } from "./capture";

export const READY_SOUND = Object.freeze({
  /** A sine at A5. */
  frequencyHz: 880,
  /** Rise, hold and fall together. */
  durationMs: 120,
  rampMs: 15,
  /** About -18 dBFS: heard, never loud. */
  gain: 0.12,
  /**
   * How long the context stays open after the tone's end: "ended" comes when
   * its last sample is rendered, while the output still holds up to its
   * latency of the tone, which closing the context would cut off.
   */
  drainMs: 1000,
});

/**
 * Plays the tone; settles when it has been scheduled (or could not be). A
 * failure is no failure of the dictation: it is only logged.
 */
export async function playReadySound(): Promise<void> {
  const Context = audioContextClass();
  if (Context === undefined) return;
  let context: AudioContext;
  try {
    context = new Context({ latencyHint: "interactive" });
  } catch (error) {
    console.warn("[audio-diag] ready sound: no audio context:", error);
    return;
  }
  try {
    // The times below count from when the context really runs.
    if (context.state === "suspended") await context.resume();
    const oscillator = context.createOscillator();
    oscillator.type = "sine";
    oscillator.frequency.value = READY_SOUND.frequencyHz;
    const envelope = context.createGain();
    const start = context.currentTime;
    const ramp = READY_SOUND.rampMs / 1000;
    const end = start + READY_SOUND.durationMs / 1000;
    envelope.gain.setValueAtTime(0, start);
    envelope.gain.linearRampToValueAtTime(READY_SOUND.gain, start + ramp);
    envelope.gain.setValueAtTime(READY_SOUND.gain, end - ramp);
    envelope.gain.linearRampToValueAtTime(0, end);
    oscillator.connect(envelope);
    envelope.connect(context.destination);
    oscillator.onended = () => {
      setTimeout(() => {
        context.close().catch(() => undefined);
      }, READY_SOUND.drainMs);
    };
    oscillator.start(start);
    oscillator.stop(end);
  } catch (error) {
    console.warn("[audio-diag] ready sound failed:", error);
    context.close().catch(() => undefined);
  }
}
