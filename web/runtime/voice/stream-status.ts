// The stream connection status of this window: one value, with listeners
// that run only when it changes.

export type StreamConnectionStatus = "disconnected" | "connecting" | "connected" | "error";

export interface StreamStatusCell {
  get(): StreamConnectionStatus;
  set(status: StreamConnectionStatus): void;
  subscribe(listener: (status: StreamConnectionStatus) => void): () => void;
}

export function createStreamStatusCell(): StreamStatusCell {
  let status: StreamConnectionStatus = "disconnected";
  const listeners = new Set<(status: StreamConnectionStatus) => void>();
  return {
    get: () => status,
    set(next) {
      if (next === status) return;
      status = next;
      for (const listener of [...listeners]) {
        try {
          listener(next);
        } catch (error) {
          console.error("[voice-runtime] stream status listener failed:", error);
        }
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const windowStatus = createStreamStatusCell();

/** The status cell the runtimes of this window report to. */
export const windowStreamStatus: StreamStatusCell = windowStatus;

export function getStreamStatus(): StreamConnectionStatus {
  return windowStatus.get();
}

export function subscribeStreamStatus(listener: (status: StreamConnectionStatus) => void): () => void {
  return windowStatus.subscribe(listener);
}
