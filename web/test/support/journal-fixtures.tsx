// Shared pieces of the journal tests: frames with recognisable bytes, and
// readers for the audio chunks the spool handed to the native commands.

import type { FakeNativeShell } from "./fake-native-shell";
import type { AppendRecoveryAudioChunkInput, JournalDurabilityStatus, RecoveryAudioFrame } from "../../runtime/journal";

export const SESSION_A = "5b0f3c1e-8a7d-4c2b-9e61-0d4f2a7b8c91";
export const SESSION_B = "c2e9a4d7-1f3b-4e8a-b6c5-7d2e9f0a1b34";

/** A fresh session's status of SESSION_A, with `fields` changed. */
export function journalStatus(fields: Partial<JournalDurabilityStatus> = {}): JournalDurabilityStatus {
  return {
    sessionId: SESSION_A,
    state: "recording",
    startedAt: 1,
    endedAt: null,
    activeElapsedMs: 0,
    highestLocalSeq: 0,
    highestRemoteAckSeq: 0,
    syncState: "pending",
    deletionState: "retained",
    ...fields,
  };
}

/** Byte `index` of frame `seq`: differs between neighbouring frames and positions. */
export function frameByte(seq: number, index: number): number {
  return (seq * 31 + index) & 0xff;
}

export function frame(seq: number, byteLength: number): RecoveryAudioFrame {
  const pcm = new Uint8Array(byteLength);
  for (let i = 0; i < byteLength; i += 1) pcm[i] = frameByte(seq, i);
  return { seq, byteLength, pcm: pcm.buffer };
}

/** The chunk inputs sent so far, in call order. */
export function sentChunks(shell: FakeNativeShell): AppendRecoveryAudioChunkInput[] {
  return shell.calls
    .filter((call) => call.command === "input_journal_append_audio_chunk")
    .map((call) => call.args.input as AppendRecoveryAudioChunkInput);
}

// Samples are compared as binary strings (one character per byte): a plain
// string comparison, where comparing 32,768-element arrays is slow.

/** The bytes a chunk's payload carries, decoded by the platform's own base64 reader. */
export function chunkBytes(chunk: AppendRecoveryAudioChunkInput): string {
  return atob(chunk.pcmBase64);
}

/** The bytes that frames `first` to `last` of the given sizes concatenate to. */
export function expectedBytes(sizes: readonly number[], first: number, last: number): string {
  const parts: string[] = [];
  for (let seq = first; seq <= last; seq += 1) {
    const size = sizes[seq - 1] ?? 0;
    for (let i = 0; i < size; i += 1) parts.push(String.fromCharCode(frameByte(seq, i)));
  }
  return parts.join("");
}

/** A promise's outcome once every queued reaction has run: "pending", "resolved" or the rejection. */
export function outcome(promise: Promise<unknown>): () => unknown {
  let state: unknown = "pending";
  promise.then(
    () => {
      state = "resolved";
    },
    (error: unknown) => {
      state = { rejected: error };
    },
  );
  return () => state;
}
