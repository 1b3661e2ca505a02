// How well a captured energy envelope follows a WAV file's: the WAV (16-bit
// mono PCM) is reduced to the RMS of 10 ms frames like the capture, cut into
// pieces of half a second, and the pieces are placed in the capture (which
// started before the playback) one after the other.
//
// A loaded machine can drop whole capture blocks, which makes the capture
// shorter than the speech: at any frame of a piece (its first included) the
// offset may step back by whole blocks (BLOCK_SAMPLES each); the speech frames
// in between are missing from the capture and left out of the comparison, at
// most a tenth of the speech in all. A stall can also put silence into the
// capture: the offset may step forward over quiet frames of the capture only,
// between pieces or inside one (half a second in all). A piece holds at most
// one such change, and each costs a little, so that one is taken only where
// it makes the piece follow clearly better. The placement with the best mean
// Pearson correlation of the pieces that hold speech is kept; "correlation"
// is that of all placed frames together, "pieces" that of each piece that
// holds speech. The same is done with the WAV's envelope stretched in time:
// when the capture's blocks are really at 16 kHz, the unstretched envelope
// (stretch 1) matches best, judged on every piece of speech but the worst.
//
// "follows" is the verdict the capture test takes: the whole correlates above
// 0.8, every piece of speech but one above 0.5 (a stall can leave a hole), the
// capture is not near silence, and the speech matched at its own pace.
//
//   node envelope_match.mjs [--fixture] FILE.wav ENVELOPE.json BLOCK_SAMPLES
//   -> {"follows":true,"correlation":0.93,"pieces":[0.98,0.91,...],"offsetMs":420,"droppedMs":40,"insertedMs":0,"stretch":1,...}
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

// A piece: half a second of 10 ms frames.
const PIECE_FRAMES = 50;
// Quiet frames a stall may add, in all (half a second).
const MAX_INSERTED = 50;
// A piece holds speech when its loudest frame reaches a tenth of the speech's.
const SPEECH_SHARE = 0.1;
// What a drop or a stall costs the total of the pieces' correlations: a
// placement takes one only where it makes a piece follow clearly better, not
// to shave noise off a quiet stretch.
const CHANGE_COST = 0.02;
// The speech at its own pace first: a stretch wins only by matching better.
const STRETCHES = [1, 0.9, 0.95, 1.05, 1.1];

// The RMS of each 10 ms frame of a 16-bit mono PCM WAV file's bytes.
export function wavEnvelope(wav) {
  let offset = 12;
  let rate = 0;
  let pcm = null;
  while (offset + 8 <= wav.length) {
    const id = wav.toString("latin1", offset, offset + 4);
    const size = wav.readUInt32LE(offset + 4);
    if (id === "fmt ") rate = wav.readUInt32LE(offset + 12);
    if (id === "data")
      pcm = new Int16Array(wav.buffer.slice(wav.byteOffset + offset + 8, wav.byteOffset + offset + 8 + size));
    offset += 8 + size + (size % 2);
  }
  if (!pcm || rate === 0) throw new Error("not a PCM WAV file");
  const frame = Math.round(rate / 100);
  const envelope = [];
  for (let i = 0; i + frame <= pcm.length; i += frame) {
    let sum = 0;
    for (let j = i; j < i + frame; j++) sum += pcm[j] * pcm[j];
    envelope.push(Math.sqrt(sum / frame));
  }
  return envelope;
}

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

// Pearson's r from sums over n pairs; 0 when either side is flat.
function correlationOfSums(n, sx, sy, sxx, syy, sxy) {
  const vx = n * sxx - sx * sx;
  const vy = n * syy - sy * sy;
  return vx <= 0 || vy <= 0 ? 0 : (n * sxy - sx * sy) / Math.sqrt(vx * vy);
}

function bestPlacement(envelope, captured, blockFrames) {
  const M = captured.length;
  const pieces = [];
  for (let start = 0; start < envelope.length; start += PIECE_FRAMES) {
    // A short remainder joins the piece before it.
    const end = envelope.length - start < PIECE_FRAMES * 1.5 ? envelope.length : start + PIECE_FRAMES;
    pieces.push({ start, frames: envelope.slice(start, end) });
    if (end === envelope.length) break;
  }
  const loudest = Math.max(...envelope);
  for (const piece of pieces) piece.speech = Math.max(...piece.frames) >= loudest * SPEECH_SHARE;
  const speechPieces = pieces.filter((piece) => piece.speech).length;
  const failed = {
    mean: -Infinity,
    correlation: -1,
    pieces: [],
    offsetMs: -1,
    droppedMs: 0,
    insertedMs: 0,
    changes: 0,
  };
  const maxDrop = Math.ceil(envelope.length / 10);
  // The change a piece may hold, as the step of the offset inside it: none,
  // back by one whole block or more (a drop), or forward over 1 to
  // MAX_INSERTED quiet frames (a stall).
  const shifts = [0];
  for (let n = 1; Math.round(n * blockFrames) <= maxDrop; n++) shifts.push(-Math.round(n * blockFrames));
  const firstStall = shifts.length;
  for (let q = 1; q <= MAX_INSERTED; q++) shifts.push(q);
  const dropOf = (shift) => (shift < 0 ? -shift : 0);
  const stallOf = (shift) => (shift > 0 ? shift : 0);

  // Running sums of the capture, and of its quiet frames.
  const quietLevel = Math.max(200, Math.max(0, ...captured) * 0.05);
  const cSum = new Float64Array(M + 1);
  const cSq = new Float64Array(M + 1);
  const quietBefore = new Int32Array(M + 1);
  for (let i = 0; i < M; i++) {
    cSum[i + 1] = cSum[i] + captured[i];
    cSq[i + 1] = cSq[i] + captured[i] * captured[i];
    quietBefore[i + 1] = quietBefore[i] + (captured[i] < quietLevel ? 1 : 0);
  }
  // quietRun[i]: how many quiet frames the capture has from frame i on.
  const quietRun = new Int32Array(M + 1);
  for (let i = M - 1; i >= 0; i--) quietRun[i] = captured[i] < quietLevel ? quietRun[i + 1] + 1 : 0;

  // For each piece of speech, lag and change: the best correlation of the
  // piece with the change at any of its frames, and that frame k. lag is
  // where the piece's first frame falls in the capture. With a drop the
  // capture's frames lag .. lag+length-drop are compared with the piece's
  // frames less the dropped ones; with a stall the piece's frames from k on
  // are compared with the capture's after the quiet frames.
  const D = shifts.length;
  for (const piece of pieces) {
    const r = piece.frames;
    const n = r.length;
    piece.best = null;
    if (!piece.speech || n > M) continue;
    const rSum = new Float64Array(n + 1);
    const rSq = new Float64Array(n + 1);
    for (let j = 0; j < n; j++) {
      rSum[j + 1] = rSum[j] + r[j];
      rSq[j + 1] = rSq[j] + r[j] * r[j];
    }
    // cross[(d + maxDrop) * (n + 1) + k]: the sum of r[j] * captured[d + j]
    // over j < k, for every diagonal d that a placement can use.
    const diagonals = M - n + 1 + 2 * maxDrop;
    const cross = new Float64Array(diagonals * (n + 1));
    for (let d = -maxDrop; d < M - n + 1 + maxDrop; d++) {
      const row = (d + maxDrop) * (n + 1);
      let s = 0;
      for (let j = 0; j < n; j++) {
        const c = d + j;
        if (c >= 0 && c < M) s += r[j] * captured[c];
        cross[row + j + 1] = s;
      }
    }
    const best = new Float64Array((M + 1) * D).fill(NaN);
    const at = new Int16Array((M + 1) * D);
    for (let lag = 0; lag <= M; lag++) {
      const rowHere = (lag + maxDrop) * (n + 1);
      for (let di = 0; di < firstStall; di++) {
        const shift = shifts[di];
        let top = -Infinity;
        let topAt = 0;
        const drop = -shift;
        const kept = n - drop;
        if (kept < 2 || lag + kept > M) continue;
        const sy = cSum[lag + kept] - cSum[lag];
        const syy = cSq[lag + kept] - cSq[lag];
        const rowBack = (lag - drop + maxDrop) * (n + 1);
        for (let k = 0; k + drop <= n && (drop > 0 || k === 0); k++) {
          // Frames before k at lag + j, frames from k + drop at lag + j - drop.
          const sx = rSum[k] + rSum[n] - rSum[k + drop];
          const sxx = rSq[k] + rSq[n] - rSq[k + drop];
          const sxy = cross[rowHere + k] + cross[rowBack + n] - cross[rowBack + k + drop];
          const v = correlationOfSums(kept, sx, sy, sxx, syy, sxy);
          if (v > top) {
            top = v;
            topAt = k;
          }
        }
        best[lag * D + di] = top;
        at[lag * D + di] = topAt;
      }
      // Stalls: at each frame k past the first, forward over as many of the
      // quiet frames there as the budget allows; frames before k at lag + j,
      // the rest at lag + j + q.
      for (let k = 1; k < n; k++) {
        const most = Math.min(quietRun[lag + k], MAX_INSERTED, M - lag - n);
        for (let q = 1; q <= most; q++) {
          const rowOn = (lag + q + maxDrop) * (n + 1);
          const sy = cSum[lag + n + q] - cSum[lag] - (cSum[lag + k + q] - cSum[lag + k]);
          const syy = cSq[lag + n + q] - cSq[lag] - (cSq[lag + k + q] - cSq[lag + k]);
          const sxy = cross[rowHere + k] + cross[rowOn + n] - cross[rowOn + k];
          const v = correlationOfSums(n, rSum[n], sy, rSq[n], syy, sxy);
          const i = lag * D + firstStall + q - 1;
          if (!(best[i] >= v)) {
            best[i] = v;
            at[i] = k;
          }
        }
      }
    }
    piece.best = best;
    piece.at = at;
  }
  const score = (p, lag, di) => {
    const piece = pieces[p];
    if (lag < 0 || lag + piece.frames.length + shifts[di] > M) return null;
    // A stall inside a piece needs quiet frames to step over: it is judged
    // only in pieces of speech, where the frames are compared.
    if (!piece.speech) return shifts[di] > 0 ? null : 0;
    if (piece.best === null) return null;
    const v = piece.best[lag * D + di];
    return Number.isNaN(v) ? null : v;
  };

  // States: where the next piece's first frame falls without any change
  // (0..M), and the frames dropped so far (0..maxDrop).
  const W = maxDrop + 1;
  const S = (M + 1) * W;
  const newLayer = () => ({
    total: new Float64Array(S).fill(-Infinity),
    inserted: new Int16Array(S),
    from: new Int32Array(S).fill(-1),
    lag: new Int32Array(S),
    drop: new Int16Array(S),
  });
  const layers = [];
  // A piece placed at lag with the change shifts[di], after the state `from`.
  const offer = (layer, p, lag, di, dropped, inserted, total, from) => {
    const s = score(p, lag, di);
    if (s === null) return;
    const next = lag + pieces[p].frames.length + shifts[di];
    const d = dropped + dropOf(shifts[di]);
    if (d > maxDrop || inserted + stallOf(shifts[di]) > MAX_INSERTED) return;
    const i = next * W + d;
    const sum = total + s - (di > 0 ? CHANGE_COST : 0);
    if (layer.total[i] < sum) {
      layer.total[i] = sum;
      layer.inserted[i] = inserted + stallOf(shifts[di]);
      layer.from[i] = from;
      layer.lag[i] = lag;
      layer.drop[i] = di;
    }
  };
  let layer = newLayer();
  for (let lag = 0; lag + envelope.length - maxDrop <= M; lag++) {
    for (let di = 0; di < D; di++) offer(layer, 0, lag, di, 0, 0, 0, -1);
  }
  layers.push(layer);
  for (let p = 1; p < pieces.length; p++) {
    const prev = layer;
    // First forward over quiet frames only (silence the playback or the
    // engine put in while it stalled): the best way to each lag.
    const start = { total: new Float64Array(S).fill(-Infinity), inserted: new Int16Array(S), from: new Int32Array(S) };
    for (let i = 0; i < S; i++) {
      if (prev.total[i] === -Infinity) continue;
      const natural = Math.floor(i / W);
      const dropped = i % W;
      for (let step = 0; prev.inserted[i] + step <= MAX_INSERTED && natural + step <= M; step++) {
        if (quietBefore[natural + step] - quietBefore[natural] !== step) break;
        const j = (natural + step) * W + dropped;
        const sum = prev.total[i] - (step > 0 ? CHANGE_COST : 0);
        if (start.total[j] < sum) {
          start.total[j] = sum;
          start.inserted[j] = prev.inserted[i] + step;
          start.from[j] = i;
        }
      }
    }
    layer = newLayer();
    for (let j = 0; j < S; j++) {
      if (start.total[j] === -Infinity) continue;
      const lag = Math.floor(j / W);
      const dropped = j % W;
      for (let di = 0; di < D; di++) {
        offer(layer, p, lag, di, dropped, start.inserted[j], start.total[j], start.from[j]);
      }
    }
    layers.push(layer);
  }
  let last = -1;
  for (let i = 0; i < S; i++)
    if (layer.total[i] > -Infinity && (last < 0 || layer.total[i] > layer.total[last])) last = i;
  if (last < 0) return failed;
  // Back through the layers: each piece's lag, drop and the frame it is at.
  const placed = [];
  let changes = 0;
  for (let p = pieces.length - 1, i = last; p >= 0; i = layers[p].from[i], p--) {
    const lag = layers[p].lag[i];
    const di = layers[p].drop[i];
    const piece = pieces[p];
    const k = piece.speech ? piece.at[lag * D + di] : 0;
    const n = piece.frames.length;
    const drop = dropOf(shifts[di]);
    const q = stallOf(shifts[di]);
    if (shifts[di] !== 0) changes++;
    const ref = [...piece.frames.slice(0, k), ...piece.frames.slice(k + drop)];
    const cap = [...captured.slice(lag, lag + k), ...captured.slice(lag + k + q, lag + n - drop + q)];
    placed[p] = { ref, cap, lag };
  }
  return {
    mean: layer.total[last] / speechPieces,
    correlation: pearson(
      placed.flatMap((x) => x.ref),
      placed.flatMap((x) => x.cap),
    ),
    pieces: pieces.flatMap((piece, p) =>
      piece.speech ? [Number(pearson(placed[p].ref, placed[p].cap).toFixed(3))] : [],
    ),
    offsetMs: placed[0].lag * 10,
    droppedMs: (last % W) * 10,
    insertedMs: layer.inserted[last] * 10,
    changes,
  };
}

// What a stretch is judged by: the mean correlation of the pieces of speech
// but the worst one, less what its placement's drops and stalls cost (as in
// the placement itself). A stall's hole in one piece follows no pace, and a
// stretch that smears it over its neighbours must not win by that; the
// verdict lets one piece fail for the same reason. Nor may a stretch win by
// dropping blocks to catch up with speech at its own pace: on a loaded
// machine a tenth too fast, with 240 ms dropped, matched as well as the
// speech's own pace with one stall. A wrong rate puts every piece off, and
// needs a change in every piece to follow at the speech's pace, so it still
// shows.
function paceRank(placement) {
  const sorted = [...placement.pieces].sort((a, b) => a - b);
  if (sorted.length < 2) return placement.mean;
  const kept = sorted.slice(1);
  return (kept.reduce((sum, r) => sum + r, 0) - CHANGE_COST * placement.changes) / kept.length;
}

// How well the captured envelope follows the reference's (both of 10 ms
// frames), the capture's blocks being of blockSamples samples at 16 kHz.
export function matchEnvelope(reference, captured, blockSamples) {
  const blockFrames = blockSamples / 160;
  if (!(blockFrames > 0)) throw new Error("the block size must be positive");
  let best = null;
  let stretch = 1;
  let bestRank = -Infinity;
  for (const factor of STRETCHES) {
    const placement = bestPlacement(factor === 1 ? reference : stretched(reference, factor), captured, blockFrames);
    const rank = paceRank(placement);
    if (best === null || rank > bestRank) {
      best = placement;
      bestRank = rank;
      stretch = factor;
    }
  }
  const peak = captured.length ? Math.max(...captured) : 0;
  const match = {
    correlation: Number(best.correlation.toFixed(3)),
    pieces: best.pieces,
    offsetMs: best.offsetMs,
    droppedMs: best.droppedMs,
    insertedMs: best.insertedMs,
    stretch,
    peak,
    frames: captured.length,
    wavFrames: reference.length,
  };
  return { follows: followsSpeech(match), ...match };
}

export function followsSpeech(match) {
  const sorted = [...match.pieces].sort((a, b) => a - b);
  return match.correlation > 0.8 && sorted.length >= 2 && sorted[1] > 0.5 && match.peak > 300 && match.stretch === 1;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  // --fixture: the speech's envelope, the captured one and the block size as
  // one JSON object instead, for a recorded case of envelope_match_test.mjs.
  const fixture = process.argv[2] === "--fixture";
  const [wavFile, envelopeFile, blockArg] = process.argv.slice(fixture ? 3 : 2);
  if (!wavFile || !envelopeFile || !(Number(blockArg) > 0)) {
    console.error("usage: envelope_match.mjs [--fixture] FILE.wav ENVELOPE.json BLOCK_SAMPLES");
    process.exit(2);
  }
  const reference = wavEnvelope(readFileSync(wavFile));
  const captured = JSON.parse(readFileSync(envelopeFile, "utf8"));
  const blockSamples = Number(blockArg);
  if (fixture) {
    const rounded = reference.map((v) => Math.round(v));
    console.log(JSON.stringify({ blockSamples, reference: rounded, captured }));
  } else {
    console.log(JSON.stringify(matchEnvelope(reference, captured, blockSamples)));
  }
}
