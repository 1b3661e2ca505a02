// Cost of the 16 kHz conversion: one 128-frame render quantum as the audio
// worklet converts it, and one 4096-frame block as the script-thread fallback
// does, each beside the plain 16-bit conversion of the same block without
// resampling (a 16 kHz input) as the baseline of the same run.
import { bench, describe } from "vitest";
import { createPcmConverter } from "./convert";

function speechLike(size: number, rate: number): Float32Array {
  const block = new Float32Array(size);
  for (let i = 0; i < size; i++)
    block[i] = 0.4 * Math.sin((2 * Math.PI * 220 * i) / rate) + 0.1 * Math.sin((2 * Math.PI * 3100 * i) / rate);
  return block;
}

for (const [label, size] of [
  ["worklet: one 128-frame render quantum", 128],
  ["fallback: one 4096-frame block", 4096],
] as const) {
  describe(label, () => {
    const baseline = createPcmConverter(16000);
    const at48 = createPcmConverter(48000);
    const at44 = createPcmConverter(44100);
    const block48 = speechLike(size, 48000);
    const block44 = speechLike(size, 44100);
    const block16 = speechLike(size, 16000);
    bench("baseline: 16-bit conversion without resampling", () => {
      baseline.convert(block16);
    });
    bench("48 kHz to 16 kHz", () => {
      at48.convert(block48);
    });
    bench("44.1 kHz to 16 kHz", () => {
      at44.convert(block44);
    });
  });
}
