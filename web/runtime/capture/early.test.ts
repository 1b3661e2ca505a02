// The join of the early audio ahead of the page's capture: the order of what
// the consumer receives when the native side answers audio, answers nothing,
// answers too late, and when the capture stops before its head is complete.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createEarlyJoin,
  EARLY_BLOCK_SAMPLES,
  EARLY_HEAD_SAMPLES,
  EARLY_TAKE_TIMEOUT_MS,
  type EarlyAudioSource,
} from "./early";

/** A page block of 20 ms whose samples count on from `first`. */
function block(first: number, samples = 320): ArrayBuffer {
  const pcm = new Int16Array(samples);
  for (let i = 0; i < samples; i++) pcm[i] = first + i;
  return pcm.buffer;
}

function ramp(first: number, length: number): Int16Array {
  return Int16Array.from({ length }, (_, i) => first + i);
}

/** Every sample the consumer received, in order, and the size of each block. */
function recorder() {
  const samples: number[] = [];
  const sizes: number[] = [];
  return {
    samples,
    sizes,
    consumer: (pcm: ArrayBuffer) => {
      const view = new Int16Array(pcm);
      sizes.push(view.length);
      samples.push(...view);
    },
  };
}

function source(answer: (head: Int16Array) => Promise<Int16Array>) {
  const heads: Int16Array[] = [];
  const drops = { count: 0 };
  const early: EarlyAudioSource = {
    take: (head) => {
      heads.push(head);
      return answer(head);
    },
    drop: () => {
      drops.count += 1;
      return Promise.resolve();
    },
  };
  return { early, heads, drops };
}

const HEAD_BLOCKS = EARLY_HEAD_SAMPLES / 320;
// The page's capture began 1000 samples after the tap; its samples count on from 1000.
const PAGE_START = 1000;

afterEach(() => {
  vi.useRealTimers();
});

describe("createEarlyJoin", () => {
  const cases = [
    {
      name: "the early audio goes first, then the held blocks, without a gap or a repeat",
      answer: () => Promise.resolve(ramp(0, PAGE_START)),
      expectedFirst: 0,
      earlyBlocks: Math.ceil(PAGE_START / EARLY_BLOCK_SAMPLES),
    },
    {
      name: "no join found: the page's blocks alone, unchanged",
      answer: () => Promise.reject(new Error("early_capture_no_overlap")),
      expectedFirst: PAGE_START,
      earlyBlocks: 0,
    },
    {
      name: "nothing recorded (the early capture failed): the page's blocks alone",
      answer: () => Promise.reject(new Error("early_capture_failed: Connection refused")),
      expectedFirst: PAGE_START,
      earlyBlocks: 0,
    },
    {
      name: "an empty answer (the page began at the tap): the page's blocks alone",
      answer: () => Promise.resolve(new Int16Array(0)),
      expectedFirst: PAGE_START,
      earlyBlocks: 0,
    },
  ];

  it.each(cases)("$name", async ({ answer, expectedFirst, earlyBlocks }) => {
    const got = recorder();
    const { early, heads } = source(answer);
    const join = createEarlyJoin(early, got.consumer);
    // Held until the head is complete; one more block arrives while the answer is on its way.
    for (let i = 0; i < HEAD_BLOCKS; i++) join.consumer(block(PAGE_START + i * 320));
    expect(got.samples).toEqual([]);
    expect(heads).toHaveLength(1);
    expect(Array.from(heads[0]!)).toEqual(Array.from(ramp(PAGE_START, EARLY_HEAD_SAMPLES)));
    join.consumer(block(PAGE_START + HEAD_BLOCKS * 320));
    await join.finish();
    join.consumer(block(PAGE_START + (HEAD_BLOCKS + 1) * 320));

    const end = PAGE_START + (HEAD_BLOCKS + 2) * 320;
    expect(got.samples).toEqual(Array.from(ramp(expectedFirst, end - expectedFirst)));
    // Early audio in blocks of at most 20 ms, then the page's blocks as they were.
    expect(got.sizes.slice(0, earlyBlocks).every((size) => size > 0 && size <= EARLY_BLOCK_SAMPLES)).toBe(true);
    expect(got.sizes.slice(earlyBlocks)).toEqual(Array(HEAD_BLOCKS + 2).fill(320));
    expect(heads).toHaveLength(1);
  });

  it("does not keep the page's blocks waiting on a slow answer, and drops a late one", async () => {
    vi.useFakeTimers();
    const got = recorder();
    let answerLate: (early: Int16Array) => void = () => undefined;
    const { early } = source(() => new Promise((resolve) => (answerLate = resolve)));
    const join = createEarlyJoin(early, got.consumer);
    for (let i = 0; i < HEAD_BLOCKS; i++) join.consumer(block(PAGE_START + i * 320));
    const finished = join.finish();
    await vi.advanceTimersByTimeAsync(EARLY_TAKE_TIMEOUT_MS - 1);
    expect(got.samples).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await finished;
    expect(got.samples[0]).toBe(PAGE_START);
    expect(got.samples).toHaveLength(EARLY_HEAD_SAMPLES);
    answerLate(ramp(0, PAGE_START));
    await vi.runAllTimersAsync();
    join.consumer(block(PAGE_START + EARLY_HEAD_SAMPLES));
    expect(got.samples).toEqual(Array.from(ramp(PAGE_START, EARLY_HEAD_SAMPLES + 320)));
  });

  it("takes with the head it has when the capture stops early", async () => {
    const got = recorder();
    const { early, heads } = source(() => Promise.resolve(ramp(0, PAGE_START)));
    const join = createEarlyJoin(early, got.consumer);
    join.consumer(block(PAGE_START));
    join.consumer(block(PAGE_START + 320));
    expect(heads).toHaveLength(0);
    await join.finish();
    expect(heads.map((head) => head.length)).toEqual([640]);
    expect(got.samples).toEqual(Array.from(ramp(0, PAGE_START + 640)));
  });

  it("drops the early capture when the capture stops before its first block", async () => {
    const got = recorder();
    const { early, heads, drops } = source(() => Promise.resolve(ramp(0, 10)));
    const join = createEarlyJoin(early, got.consumer);
    await join.finish();
    expect(heads).toHaveLength(0);
    expect(drops.count).toBe(1);
    join.consumer(block(PAGE_START));
    expect(got.samples).toEqual(Array.from(ramp(PAGE_START, 320)));
  });
});
