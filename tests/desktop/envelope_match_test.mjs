// The envelope matcher of the capture test on recorded captures and on
// captures made wrong on purpose from a recorded one. The recorded ones
// (fixtures/capture_envelope_*.json) hold the speech's envelope as the test
// computes it from its WAV ("reference"), the captured envelope and the
// capture's block size; the loaded ones are captures that an earlier form of
// the matcher failed ("note" says how and why).
//
//   node --test tests/desktop/envelope_match_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { matchEnvelope } from "./envelope_match.mjs";

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures");
const recorded = readdirSync(fixtures)
  .filter((name) => /^capture_envelope_.*\.json$/.test(name))
  .sort()
  .map((name) => ({ name, ...JSON.parse(readFileSync(path.join(fixtures, name), "utf8")) }));
// A quiet machine's worklet capture: the base of the made-up cases.
const quiet = recorded.find((r) => r.name === "capture_envelope_quiet_worklet.json");

// A seeded generator, so that every run makes the same cases.
function random(seed) {
  let state = seed;
  return () => (state = (state * 16807) % 2147483647) / 2147483647;
}
// The envelope as a capture at factor times the true rate would give it.
function resampled(envelope, factor) {
  const out = [];
  for (let i = 0; i / factor <= envelope.length - 1; i++) {
    const pos = i / factor;
    const k = Math.floor(pos);
    const next = Math.min(k + 1, envelope.length - 1);
    out.push(Math.round(envelope[k] + (envelope[next] - envelope[k]) * (pos - k)));
  }
  return out;
}
// Chunks of size frames in a random order.
function shuffled(envelope, size, next) {
  const chunks = [];
  for (let i = 0; i < envelope.length; i += size) chunks.push(envelope.slice(i, i + size));
  for (let i = chunks.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [chunks[i], chunks[j]] = [chunks[j], chunks[i]];
  }
  return chunks.flat();
}
// frames taken out at each of the positions (in the original's frames).
function withDrops(envelope, positions, frames) {
  const out = [...envelope];
  for (const at of [...positions].sort((a, b) => b - a)) out.splice(at, frames);
  return out;
}
// count places spread evenly over length frames from first.
function spread(count, first, length) {
  return Array.from({ length: count }, (_, i) => first + Math.round((length * (i + 0.5)) / count));
}
// Where the capture's speech is: its first and last loud frame.
function speechSpan(envelope) {
  const peak = Math.max(...envelope);
  const loud = envelope.map((v) => v > peak * 0.05);
  return [loud.indexOf(true), loud.lastIndexOf(true)];
}

test("the recorded captures are there", () => {
  assert.ok(quiet, "fixtures/capture_envelope_quiet_worklet.json");
  assert.ok(
    recorded.some((r) => r.name.includes("loaded")),
    "a capture recorded on a loaded machine",
  );
});

test("recorded captures follow the speech", async (t) => {
  for (const r of recorded) {
    await t.test(r.name, () => {
      const match = matchEnvelope(r.reference, r.captured, r.blockSamples);
      assert.equal(match.follows, true, JSON.stringify(match));
      assert.equal(match.stretch, 1);
    });
  }
});

test("captures changed the ways a loaded machine changes them still follow", async (t) => {
  const { reference, captured, blockSamples } = quiet;
  const [first, last] = speechSpan(captured);
  const length = last - first;
  const fallbackBlock = 1365;
  const blockFrames = Math.round(fallbackBlock / 160);
  const quietStart = Math.max(0, first - 20);
  const cases = [
    {
      // Single fallback-sized blocks inside pieces of speech, 5% in all.
      name: "fallback blocks dropped inside pieces",
      captured: withDrops(captured, [first + Math.round(length * 0.3), first + Math.round(length * 0.62)], blockFrames),
      blockSamples: fallbackBlock,
    },
    {
      name: "worklet blocks dropped here and there",
      captured: withDrops(
        captured,
        [0.15, 0.4, 0.55, 0.8].map((share) => first + Math.round(length * share)),
        2,
      ),
      blockSamples,
    },
    {
      // Five blocks at a time in three places: just under a tenth in all.
      // (The same spread evenly over the speech looks like a faster rate.)
      name: "worklet blocks dropped up to a tenth of the speech",
      captured: withDrops(captured, spread(3, first, length), 10),
      blockSamples,
    },
    {
      name: "two blocks dropped at once",
      captured: withDrops(captured, [first + Math.round(length * 0.45)], 2 * blockFrames),
      blockSamples: fallbackBlock,
    },
    {
      // Silence the playback put in while it stalled, in the middle of a word.
      name: "a stall's silence inside the speech",
      captured: [
        ...captured.slice(0, first + Math.round(length * 0.55)),
        ...Array(20).fill(0),
        ...captured.slice(first + Math.round(length * 0.55)),
      ],
      blockSamples,
    },
    {
      name: "a stall's silence before the speech",
      captured: [...captured.slice(0, quietStart), ...Array(30).fill(0), ...captured.slice(quietStart)],
      blockSamples,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const match = matchEnvelope(reference, c.captured, c.blockSamples);
      assert.equal(match.follows, true, JSON.stringify(match));
      assert.ok(match.droppedMs <= Math.ceil(reference.length / 10) * 10);
    });
  }
});

test("captures that do not follow the speech fail", async (t) => {
  const { reference, captured, blockSamples } = quiet;
  const next = random(7);
  const peak = Math.max(...captured);
  const [first, last] = speechSpan(captured);
  const length = last - first;
  const cases = [
    // Blocks of 44.1 kHz taken for 48 kHz ones, and the other way round.
    { name: "too fast a rate", captured: resampled(captured, 44100 / 48000) },
    { name: "too slow a rate", captured: resampled(captured, 48000 / 44100) },
    // A twentieth off, each way: what a stretch must still show.
    { name: "a twentieth too fast", captured: resampled(captured, 0.95) },
    { name: "a twentieth too slow", captured: resampled(captured, 1.05) },
    { name: "silence", captured: captured.map(() => Math.round(20 * next())) },
    { name: "noise as loud as the speech", captured: captured.map(() => Math.round(peak * next())) },
    { name: "time-reversed", captured: [...captured].reverse() },
    { name: "shuffled in tenths of a second", captured: shuffled(captured, 10, next) },
    { name: "shuffled in quarters of a second", captured: shuffled(captured, 25, next) },
    // On when the speech is and off between its words, flat in between.
    {
      name: "the speech's timing at a flat gain",
      captured: captured.map((v) => (v > peak * 0.05 ? Math.round(peak / 2) : 0)),
    },
    {
      // Three blocks at a time all through the speech: twice the tenth.
      name: "more dropped than a tenth of the speech",
      captured: withDrops(captured, spread(10, first, length), 3 * (blockSamples / 160)),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const match = matchEnvelope(reference, c.captured, blockSamples);
      assert.equal(match.follows, false, JSON.stringify(match));
    });
  }
});
