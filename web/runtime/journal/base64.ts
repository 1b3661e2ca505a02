// Standard base64 with padding, as the journal's audio chunk command reads it.

// String.fromCharCode takes its bytes as arguments; this keeps each call well
// under the engines' argument limits.
const BYTES_PER_CALL = 0x2000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let start = 0; start < bytes.length; start += BYTES_PER_CALL) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BYTES_PER_CALL));
  }
  return btoa(binary);
}
