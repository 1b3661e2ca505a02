// How well a captured energy envelope follows a WAV file's: the WAV (16-bit
// mono PCM) is reduced to the RMS of 10 ms frames like the capture, cut into
// pieces of half a second, and each piece is placed in the capture (which
// started before the playback). A loaded machine can drop whole capture
// blocks, which makes the capture shorter than the speech: from one piece to
// the next the offset may step back by whole blocks (BLOCK_SAMPLES each, at
// most a tenth of the speech in all). A stall can also put silence into the
// capture: the offset may step forward over quiet frames only (half a second
// in all). The placement with the best mean Pearson correlation of the
// pieces that hold speech is kept; "correlation" is that of all placed
// pieces together, "pieces" that of each piece that holds speech. The same is done with the WAV's envelope stretched in
// time: when the capture's blocks are really at 16 kHz, the unstretched
// envelope (stretch 1) matches best.
//
//   node envelope_match.mjs FILE.wav ENVELOPE.json BLOCK_SAMPLES
//   -> {"correlation":0.93,"pieces":[0.98,0.91,...],"offsetMs":420,"droppedMs":40,"insertedMs":0,"stretch":1,...}
import { readFileSync } from "node:fs";

const [wavFile, envelopeFile, blockArg] = process.argv.slice(2);
const blockFrames = Number(blockArg) / 160;
if (!(blockFrames > 0)) throw new Error("usage: envelope_match.mjs FILE.wav ENVELOPE.json BLOCK_SAMPLES");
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

const PIECE_FRAMES = 50;
// Quiet frames a stall may add, in all (half a second).
const MAX_INSERTED = 50;
// A piece holds speech when its loudest frame reaches a tenth of the speech's.
const SPEECH_SHARE = 0.1;

function bestPlacement(envelope) {
  const pieces = [];
  for (let start = 0; start < envelope.length; start += PIECE_FRAMES) {
    // A short remainder joins the piece before it.
    const end = envelope.length - start < PIECE_FRAMES * 1.5 ? envelope.length : start + PIECE_FRAMES;
    pieces.push({ start, frames: envelope.slice(start, end) });
    if (end === envelope.length) break;
  }
  const loudest = Math.max(...envelope);
  for (const piece of pieces) piece.speech = Math.max(...piece.frames) >= loudest * SPEECH_SHARE;
  const maxDrop = Math.ceil(envelope.length / 10);
  const steps = [];
  for (let n = 0; Math.round(n * blockFrames) <= maxDrop; n++) steps.push(Math.round(n * blockFrames));
  // quietBefore[i]: how many of the capture's first i frames are quiet.
  const quietLevel = Math.max(200, Math.max(0, ...captured) * 0.05);
  const quietBefore = [0];
  for (const v of captured) quietBefore.push(quietBefore[quietBefore.length - 1] + (v < quietLevel ? 1 : 0));
  const allQuiet = (from, to) => quietBefore[to] - quietBefore[from] === to - from;
  // For each piece, the best score of every (lag, dropped) placement, and how
  // it was reached. lag is where the piece's first frame falls in the capture.
  const key = (lag, dropped) => lag * (maxDrop + 1) + dropped;
  // A piece's score depends only on where it lies: each is taken once.
  const scores = pieces.map(() => new Map());
  const score = (p, lag) => {
    const piece = pieces[p];
    if (lag < 0 || lag + piece.frames.length > captured.length) return null;
    if (!piece.speech) return 0;
    if (!scores[p].has(lag)) scores[p].set(lag, pearson(piece.frames, captured.slice(lag, lag + piece.frames.length)));
    return scores[p].get(lag);
  };
  let layer = new Map();
  for (let lag = 0; lag + envelope.length - maxDrop <= captured.length; lag++) {
    const s = score(0, lag);
    if (s !== null) layer.set(key(lag, 0), { total: s, lag, dropped: 0, inserted: 0, from: null });
  }
  for (let p = 1; p < pieces.length; p++) {
    const next = new Map();
    for (const entry of layer.values()) {
      const natural = entry.lag + (pieces[p].start - pieces[p - 1].start);
      const offer = (lag, dropped, inserted) => {
        const s = score(p, lag);
        if (s === null) return;
        const k = key(lag, dropped);
        const total = entry.total + s;
        if (!next.has(k) || next.get(k).total < total) next.set(k, { total, lag, dropped, inserted, from: entry });
      };
      for (const step of steps) {
        const dropped = entry.dropped + step;
        if (dropped > maxDrop) break;
        offer(natural - step, dropped, entry.inserted);
      }
      // Forward over quiet frames only: silence the playback or the engine
      // put in while it stalled.
      for (let step = 1; entry.inserted + step <= MAX_INSERTED && natural + step <= captured.length; step++) {
        if (!allQuiet(natural, natural + step)) break;
        offer(natural + step, entry.dropped, entry.inserted + step);
      }
    }
    layer = next;
  }
  let best = null;
  for (const entry of layer.values()) if (best === null || entry.total > best.total) best = entry;
  const speechPieces = pieces.filter((piece) => piece.speech).length;
  if (best === null) return { mean: -Infinity, correlation: -1, pieces: [], offsetMs: -1, droppedMs: 0, insertedMs: 0 };
  const lags = [];
  for (let e = best; e !== null; e = e.from) lags.unshift(e.lag);
  const placed = pieces.map((piece, p) => captured.slice(lags[p], lags[p] + piece.frames.length));
  return {
    mean: best.total / speechPieces,
    correlation: pearson(envelope, placed.flat()),
    pieces: pieces.flatMap((piece, p) => (piece.speech ? [Number(pearson(piece.frames, placed[p]).toFixed(3))] : [])),
    offsetMs: lags[0] * 10,
    droppedMs: best.dropped * 10,
    insertedMs: best.inserted * 10,
  };
}

let best = null;
let stretch = 1;
for (const factor of [1, 0.9, 0.95, 1.05, 1.1]) {
  const placement = bestPlacement(factor === 1 ? reference : stretched(reference, factor));
  if (best === null || placement.mean > best.mean) {
    best = placement;
    stretch = factor;
  }
}
const peak = captured.length ? Math.max(...captured) : 0;
console.log(
  JSON.stringify({
    correlation: Number(best.correlation.toFixed(3)),
    pieces: best.pieces,
    offsetMs: best.offsetMs,
    droppedMs: best.droppedMs,
    insertedMs: best.insertedMs,
    stretch,
    peak,
    frames: captured.length,
    wavFrames: reference.length,
  }),
);
