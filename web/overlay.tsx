import "./shell/styles.css";
import { OverlayView } from "./overlay/OverlayView";
import { startRuntimeWindow } from "./runtime/window-role";
// The overlay hosts the voice runtime: its capture (with the "pcm-processor"
// audio worklet file) is part of this page's build.
import "./runtime/capture";
import { startVoiceRuntime, stopVoiceRuntime } from "./runtime/voice";
import { initBackendBaseUrl } from "./runtime/workspace";
import { answerOverlayPing, hideOverlayStrict, isNativeRuntime, onOverlayPing } from "./shell/native-bridge";

// The native window checks that this page is alive: every ping is answered.
onOverlayPing((seq) => {
  answerOverlayPing(seq).catch(() => undefined);
});

/** Requests the "murla-voice-runtime" lock and holds it until `release` is called; nothing without Web Locks. */
function holdVoiceRuntimeLock(): () => void {
  const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
  if (!locks || typeof locks.request !== "function") return () => undefined;
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  try {
    locks.request("murla-voice-runtime", { mode: "exclusive" }, () => held).catch(() => undefined);
  } catch {
    // A page that may not take locks (a frame of another document) runs without it.
  }
  return release;
}

async function bootOverlayWindow(): Promise<void> {
  // The lock is held for the life of the window; the runtime does not wait for it.
  const releaseLock = holdVoiceRuntimeLock();
  window.addEventListener("pagehide", () => {
    releaseLock();
    stopVoiceRuntime();
  });
  startRuntimeWindow("overlay", <OverlayView />);
  // Outside the native shell (a plain browser, a frame) there is no runtime to host.
  if (!isNativeRuntime()) return;
  // The window was shown by its creation; it stays hidden until a dictation.
  await hideOverlayStrict().catch((error: unknown) => console.error("[overlay-ipc] hide_overlay failed:", error));
  // The first trigger (possibly pending since launch) must use the stored backend address.
  await initBackendBaseUrl().catch((error: unknown) => console.error("[voice-runtime] backend address:", error));
  await startVoiceRuntime();
}

void bootOverlayWindow().catch((error: unknown) => console.error("[voice-runtime] start failed:", error));
