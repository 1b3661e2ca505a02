// The steps of the voice road in the page's performance timeline: the latest
// moment of each step as the mark "murla:<step>" (marking a step again
// replaces its mark, so the timeline never grows). The benchmarks read them
// to split the road from the tap to the inserted text into its parts; nothing
// in the product reads them.

export type VoiceStep =
  | "trigger-heard"
  | "trigger-taken"
  | "capture-open"
  | "capture-running"
  | "stop-begun"
  | "capture-stopped"
  | "audio-finalized"
  | "stream-stop-sent"
  | "final-received"
  | "asr-final-journaled"
  | "journal-finalized"
  | "history-added"
  | "paste-called"
  | "paste-answered";

export function markVoiceStep(step: VoiceStep): void {
  const timeline = globalThis.performance;
  if (timeline === undefined || typeof timeline.mark !== "function") return;
  const name = `murla:${step}`;
  try {
    timeline.clearMarks(name);
    timeline.mark(name);
  } catch {
    // A timeline that refuses marks only loses the benchmark's breakdown.
  }
}
