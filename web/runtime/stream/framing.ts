// Binary audio frames. PCM is 16000 Hz, one channel, signed 16-bit
// little-endian. With the sequenced protocol every frame starts with its
// sequence number as an 8-byte unsigned big-endian integer, so the server can
// acknowledge ranges and drop frames sent again after a reconnect.

/** A block of PCM bytes, as a buffer or a view on one (an Int16Array, say). */
export type PcmBuffer = ArrayBuffer | ArrayBufferView;

export const SEQUENCE_HEADER_BYTES = 8;

/** The bytes of the buffer, without copying. */
export function pcmBytes(pcm: PcmBuffer): Uint8Array {
  if (pcm instanceof ArrayBuffer) return new Uint8Array(pcm);
  return new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
}

/** The sequenced frame: the number (a safe integer of at least 1), then the PCM. */
export function encodeSequencedFrame(sequence: number, pcm: PcmBuffer): Uint8Array {
  if (!Number.isSafeInteger(sequence) || sequence < 1) throw new Error("Invalid frame sequence");
  const bytes = pcmBytes(pcm);
  const frame = new Uint8Array(SEQUENCE_HEADER_BYTES + bytes.byteLength);
  new DataView(frame.buffer).setBigUint64(0, BigInt(sequence), false);
  frame.set(bytes, SEQUENCE_HEADER_BYTES);
  return frame;
}
