// How well a captured energy envelope follows a WAV file's: the WAV (16-bit
// mono PCM) is reduced to the RMS of 10 ms frames like the capture, then the
// Pearson correlation is taken at every offset of the WAV inside the capture
// (the capture started before the playback), keeping the best. The same is
// done with the WAV's envelope stretched in time: when the capture's blocks
// are really at 16 kHz, the unstretched envelope (stretch 1) matches best.
//
//   node envelope_match.mjs FILE.wav ENVELOPE.json
//   -> {"correlation":0.93,"offsetMs":420,"stretch":1,"peak":5123,...}
import { readFileSync } from "node:fs";

const [wavFile, envelopeFile] = process.argv.slice(2);
const wav = readFileSync(wavFile);
let offset = 12;
let rate = 0;
let pcm = null;
while (offset + 8 <= wav.length) {
  const id = wav.toString("latin1", offset, offset + 4);
  const size = wav.readUInt32LE(offset + 4);
  if (id === "fmt ") rate = wav.readUInt32LE(offset + 12);
  if (id === "data") pcm = new Int16Array(wav.buffer.slice(wav.byteOffset + offset + 8, wav.byteOffset + offset + 8 + size));
  offset += 8 + size + (size % 2);
}
if (!pcm || rate === 0) throw new Error("not a PCM WAV file");
const frame = Math.round(rate / 100);
const reference = [];
for (let i = 0; i + frame <= pcm.length; i += frame) {
  let sum = 0;
  for (let j = i; j < i + frame; j++) sum += pcm[j] * pcm[j];
  reference.push(Math.sqrt(sum / frame));
}
const captured = JSON.parse(readFileSync(envelopeFile, "utf8"));

function pearson(a, b) {
  const n = a.length;
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < n; i++) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < n; i++) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) ** 2;
    db += (b[i] - mb) ** 2;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

function stretched(envelope, factor) {
  const out = [];
  for (let i = 0; i * (1 / factor) <= envelope.length - 1; i++) {
    const pos = i / factor;
    const k = Math.floor(pos);
    const next = Math.min(k + 1, envelope.length - 1);
    out.push(envelope[k] + (envelope[next] - envelope[k]) * (pos - k));
  }
  return out;
}

function bestOffset(envelope) {
  let best = { correlation: -1, offsetMs: -1 };
  for (let lag = 0; lag + envelope.length <= captured.length; lag++) {
    const c = pearson(envelope, captured.slice(lag, lag + envelope.length));
    if (c > best.correlation) best = { correlation: c, offsetMs: lag * 10 };
  }
  return best;
}

const best = bestOffset(reference);
let stretch = 1;
let stretchCorrelation = best.correlation;
for (const factor of [0.9, 0.95, 1.05, 1.1]) {
  const c = bestOffset(stretched(reference, factor)).correlation;
  if (c > stretchCorrelation) {
    stretch = factor;
    stretchCorrelation = c;
  }
}
const peak = captured.length ? Math.max(...captured) : 0;
console.log(
  JSON.stringify({
    correlation: Number(best.correlation.toFixed(3)),
    offsetMs: best.offsetMs,
    stretch,
    peak,
    frames: captured.length,
    wavFrames: reference.length,
  }),
);
