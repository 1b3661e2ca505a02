// The voice engine page's recognition test: the built-in clip streamed once,
// without pacing, to the backend's speech service, with AI polishing off.

import {
  StreamClient,
  streamApiConfigFor,
  type StreamSocketFactory,
  type StreamTicketProvider,
} from "../../runtime/stream";

/** The WAV header in front of the clip's PCM. */
export const WAV_HEADER_BYTES = 44;
/** 100 ms of 16 kHz mono 16-bit PCM. */
export const SLICE_BYTES = 3200;
export const RECOGNITION_TEST_LIMIT_MS = 30000;
export const RECOGNITION_TEST_TIMEOUT = "识别测试超时";

export interface RecognitionResult {
  readonly text: string;
  readonly asrMs: number;
  /** Seconds of audio sent. */
  readonly durationSec: number;
}

export interface RecognitionTestOptions {
  readonly ticketProvider?: StreamTicketProvider;
  readonly socketFactory?: StreamSocketFactory;
  readonly limitMs?: number;
  readonly newSessionId?: () => string;
}

/** The bytes of standard base64 text. */
export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Streams the clip's PCM to the backend at `baseUrl` and waits for its final text. */
export function runRecognitionTest(
  baseUrl: string,
  clipBase64: string,
  options: RecognitionTestOptions = {},
): Promise<RecognitionResult> {
  const pcm = base64Bytes(clipBase64).subarray(WAV_HEADER_BYTES);
  const durationSec = pcm.length / 2 / 16000;
  const client = new StreamClient({
    api: streamApiConfigFor(baseUrl),
    ...(options.ticketProvider ? { ticketProvider: options.ticketProvider } : {}),
    ...(options.socketFactory ? { socketFactory: options.socketFactory } : {}),
  });
  const newSessionId = options.newSessionId ?? (() => crypto.randomUUID());
  return new Promise<RecognitionResult>((resolve, reject) => {
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      client.close();
      settle();
    };
    const timer = setTimeout(
      () => finish(() => reject(new Error(RECOGNITION_TEST_TIMEOUT))),
      options.limitMs ?? RECOGNITION_TEST_LIMIT_MS,
    );
    client
      .connect({
        onTranscript: () => {},
        onFinal: (event) => finish(() => resolve({ text: event.text, asrMs: event.timings.asrMs, durationSec })),
        onError: (message) => finish(() => reject(new Error(message))),
      })
      .then(() => {
        if (done) return;
        const sessionId = newSessionId();
        client.start(sessionId, { disableAi: true, source: "settings-test" });
        for (let offset = 0; offset < pcm.length; offset += SLICE_BYTES)
          client.sendAudio(pcm.subarray(offset, offset + SLICE_BYTES));
        client.stop(sessionId);
      })
      .catch((error: unknown) => finish(() => reject(error)));
  });
}
