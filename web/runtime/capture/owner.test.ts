// The capture owner: numbering for the owner's life, pause and resume, the
// promotion barrier, the meeting-recovery reservation, the capture sink
// queue and the session-relative numbering of a dictation's frames.
import { describe, expect, it, vi } from "vitest";
import {
  CaptureOwner,
  createCaptureSinkQueue,
  createHeldCaptureSinkQueue,
  PromotionBarrier,
  stopCaptureAndDrain,
  type CapturedFrame,
  type CaptureDevice,
  type CaptureSink,
} from "./owner";
import type { PcmConsumer } from "./capture";

/** A capture that the test feeds by hand; it keeps every consumer it was started with. */
function fakeDevice(startResult: () => Promise<void> = () => Promise.resolve()) {
  const consumers: PcmConsumer[] = [];
  const device: CaptureDevice & { consumers: PcmConsumer[]; stops: number; emit(bytes?: number): void } = {
    consumers,
    stops: 0,
    start: vi.fn(async (_deviceId: string | undefined, consumer: PcmConsumer) => {
      consumers.push(consumer);
      await startResult();
    }),
    stop() {
      device.stops += 1;
    },
    emit(bytes = 320) {
      consumers.at(-1)?.(new ArrayBuffer(bytes));
    },
  };
  return device;
}

function recordingSink(): CaptureSink & { seqs: number[]; frames: CapturedFrame[] } {
  const frames: CapturedFrame[] = [];
  return {
    frames,
    get seqs() {
      return frames.map((f) => f.seq);
    },
    accept(frame) {
      frames.push(frame);
    },
  };
}

const code = (fn: () => unknown) => {
  try {
    fn();
  } catch (error) {
    return (error as { code?: string }).code;
  }
  return "no error";
};
const asyncCode = (promise: Promise<unknown>) =>
  promise.then(
    () => "no error",
    (error: { code?: string }) => error.code ?? String(error),
  );

describe("frame numbering", () => {
  it("counts from 1 across dictations, pauses and sink changes, and drops blocks of an older capture", async () => {
    const device = fakeDevice();
    const owner = new CaptureOwner({ device });
    expect(owner.nextFrameSeq()).toBe(1);

    const first = recordingSink();
    await owner.start("mic-1", first);
    device.emit(320);
    device.emit(640);
    owner.pause();
    device.emit(); // from the torn-down capture
    await owner.resumeCurrentSink();
    device.emit();
    const staleConsumer = device.consumers[0]!;
    staleConsumer(new ArrayBuffer(2)); // the first capture's consumer, still firing late
    owner.stop();
    expect(first.seqs).toEqual([1, 2, 3]);
    expect(first.frames.map((f) => f.byteLength)).toEqual([320, 640, 320]);

    const second = recordingSink();
    expect(owner.nextFrameSeq()).toBe(4);
    await owner.start(undefined, second);
    device.emit();
    device.emit();
    expect(second.seqs).toEqual([4, 5]);
    expect(vi.mocked(device.start).mock.calls.map((c) => c[0])).toEqual(["mic-1", "mic-1", undefined]);
  });

  it("refuses a second start and clears the sink when the capture cannot start", async () => {
    let fail = false;
    const device = fakeDevice(() => (fail ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve()));
    const owner = new CaptureOwner({ device });
    await owner.start(undefined, recordingSink());
    expect(await asyncCode(owner.start(undefined, recordingSink()))).toBe("audio_capture_already_running");
    owner.stop();

    fail = true;
    await expect(owner.start(undefined, recordingSink())).rejects.toThrow("NotAllowedError");
    expect(owner.hasRunningCapture()).toBe(false);
    expect(await asyncCode(owner.resumeCurrentSink())).toBe("audio_capture_sink_missing");
  });

  it("keeps the paused state when a pause overtakes a start that then fails", async () => {
    let rejectStart: (e: Error) => void = () => undefined;
    const device = fakeDevice(() => new Promise((_, reject) => (rejectStart = reject)));
    const owner = new CaptureOwner({ device });
    const sink = recordingSink();
    const starting = owner.start(undefined, sink);
    owner.pause();
    rejectStart(new Error("audio_capture_stopped"));
    await expect(starting).rejects.toThrow("audio_capture_stopped");
    // The paused sink is still there for the resume.
    device.start = vi.fn(async (_id: string | undefined, consumer: PcmConsumer) => {
      device.consumers.push(consumer);
    });
    await owner.resumeCurrentSink();
    device.emit();
    expect(sink.seqs).toEqual([1]);
  });
});

describe("the meeting-recovery reservation", () => {
  it("shuts plain starts out until released and lets a resume with the token in", async () => {
    const device = fakeDevice();
    const owner = new CaptureOwner({ device, createNonce: () => "n-1" });
    const token = owner.acquireMeetingRecoveryReservation();
    expect(token).toEqual({ kind: "meeting-recovery", nonce: "n-1" });
    expect(Object.isFrozen(token)).toBe(true);
    expect(code(() => owner.acquireMeetingRecoveryReservation())).toBe("meeting_capture_reservation_unavailable");

    expect(await asyncCode(owner.start(undefined, recordingSink()))).toBe(
      "audio_capture_reserved_for_meeting_recovery",
    );
    expect(await asyncCode(owner.resume(recordingSink()))).toBe("meeting_capture_reservation_required");
    expect(await asyncCode(owner.resume(recordingSink(), { kind: "meeting-recovery", nonce: "n-1" }))).toBe(
      "meeting_capture_reservation_required",
    );
    expect(await asyncCode(owner.resumeCurrentSink())).toBe("meeting_capture_reservation_required");

    const meeting = recordingSink();
    await owner.resume(meeting, token);
    device.emit();
    expect(meeting.seqs).toEqual([1]);
    owner.pause();

    expect(code(() => owner.releaseMeetingRecoveryReservation({ kind: "meeting-recovery", nonce: "n-1" }))).toBe(
      "meeting_capture_reservation_mismatch",
    );
    owner.releaseMeetingRecoveryReservation(token);
    expect(await asyncCode(owner.resume(meeting, token))).toBe("meeting_capture_reservation_mismatch");
    await owner.start(undefined, recordingSink());
    expect(code(() => owner.acquireMeetingRecoveryReservation())).toBe("meeting_capture_owned_by_input");
  });
});

describe("the promotion barrier", () => {
  it("holds the hand-over's frames and replays them into the new sink", async () => {
    const device = fakeDevice();
    const owner = new CaptureOwner({ device });
    const dictation = recordingSink();
    expect(code(() => owner.beginPromotionBarrier())).toBe("promotion_barrier_unavailable");
    await owner.start(undefined, dictation);
    device.emit();
    const barrier = owner.beginPromotionBarrier();
    expect(barrier.boundaryFrameSeq).toBe(1);
    expect(code(() => owner.beginPromotionBarrier())).toBe("promotion_barrier_unavailable");
    device.emit(100);
    device.emit(200);
    expect(barrier.bufferedBytes).toBe(300);

    const meeting = recordingSink();
    expect(code(() => owner.completePromotionBarrier(new PromotionBarrier(0), meeting))).toBe(
      "promotion_barrier_mismatch",
    );
    owner.completePromotionBarrier(barrier, meeting);
    device.emit();
    expect(dictation.seqs).toEqual([1]);
    expect(meeting.seqs).toEqual([2, 3, 4]);
    expect(code(() => barrier.hold({ seq: 9, pcm: new ArrayBuffer(2), byteLength: 2 }))).toBe(
      "promotion_barrier_closed",
    );
  });

  it("overflows past 160000 bytes: the held frames and the new one go to the old sink in order", async () => {
    const device = fakeDevice();
    const owner = new CaptureOwner({ device });
    const dictation = recordingSink();
    await owner.start(undefined, dictation);
    const barrier = owner.beginPromotionBarrier();
    for (let i = 0; i < 5; i++) device.emit(32000); // exactly 160000 bytes held
    expect([barrier.bufferedBytes, barrier.overflowed, dictation.seqs]).toEqual([160000, false, []]);
    device.emit(2);
    expect(barrier.overflowed).toBe(true);
    expect(dictation.seqs).toEqual([1, 2, 3, 4, 5, 6]);
    expect(code(() => owner.completePromotionBarrier(barrier, recordingSink()))).toBe("promotion_barrier_overflow");
    device.emit();
    expect(dictation.seqs.at(-1)).toBe(7);
  });

  it("rolls back into the old sink, and a stop drops what it held", async () => {
    const device = fakeDevice();
    const owner = new CaptureOwner({ device });
    const dictation = recordingSink();
    await owner.start(undefined, dictation);
    const barrier = owner.beginPromotionBarrier();
    device.emit();
    owner.rollbackPromotionBarrier(new PromotionBarrier(0)); // not the open one: nothing
    owner.rollbackPromotionBarrier(barrier);
    device.emit();
    expect(dictation.seqs).toEqual([1, 2]);

    const dropped = owner.beginPromotionBarrier();
    device.emit();
    owner.stop();
    expect(dictation.seqs).toEqual([1, 2]);
    expect(dropped.bufferedBytes).toBe(0);
    expect(code(() => owner.completePromotionBarrier(dropped, recordingSink()))).toBe("promotion_barrier_mismatch");
  });

  it.each([-1, 1.5, Number.MAX_SAFE_INTEGER + 1])("refuses the boundary %d", (boundary) => {
    expect(code(() => new PromotionBarrier(boundary))).toBe("invalid_promotion_boundary");
  });

  it("counts frames at or below the boundary as taken without keeping them", () => {
    const barrier = new PromotionBarrier(3);
    expect(barrier.hold({ seq: 3, pcm: new ArrayBuffer(10), byteLength: 10 })).toBe(true);
    expect(barrier.bufferedBytes).toBe(0);
    const sink = recordingSink();
    barrier.complete(sink);
    expect(sink.seqs).toEqual([]);
  });
});

describe("the capture sink queue", () => {
  const frame = (seq: number): CapturedFrame => ({ seq, pcm: new ArrayBuffer(2), byteLength: 2 });

  it("processes frames one at a time in order", async () => {
    const log: string[] = [];
    const queue = createCaptureSinkQueue(
      async (f) => {
        log.push(`begin ${f.seq}`);
        await new Promise((r) => setTimeout(r, 5 - f.seq));
        log.push(`end ${f.seq}`);
        return true;
      },
      () => undefined,
    );
    [1, 2, 3].forEach((n) => queue.accept(frame(n)));
    await queue.drain();
    expect(log).toEqual(["begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"]);
  });

  it.each<[string, (seq: number) => Promise<boolean>]>([
    ["answers false", async (seq) => seq !== 2],
    [
      "fails",
      async (seq) => {
        if (seq === 2) throw new Error("journal down");
        return true;
      },
    ],
  ])("ends when the consumer %s: the refusal runs once and later frames are dropped", async (_, answer) => {
    const seen: number[] = [];
    const onRefuse = vi.fn(() => Promise.reject(new Error("ignored")));
    const queue = createCaptureSinkQueue((f) => {
      seen.push(f.seq);
      return answer(f.seq);
    }, onRefuse);
    [1, 2, 3].forEach((n) => queue.accept(frame(n)));
    await queue.drain();
    queue.accept(frame(4));
    await queue.drain();
    expect(seen).toEqual([1, 2]);
    expect(onRefuse).toHaveBeenCalledTimes(1);
  });

  it("stops taking frames, runs the stop and waits for the queued frames even when the stop fails", async () => {
    const seen: number[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const queue = createCaptureSinkQueue(
      async (f) => {
        await gate;
        seen.push(f.seq);
        return true;
      },
      () => undefined,
    );
    queue.accept(frame(1));
    queue.accept(frame(2));
    let drained = false;
    const stopping = stopCaptureAndDrain(queue, () => {
      queue.accept(frame(3)); // arrives during the stop: dropped
      throw new Error("stop failed");
    }).then(
      () => (drained = true),
      (e: Error) => {
        drained = true;
        return e.message;
      },
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(drained).toBe(false);
    release();
    expect(await stopping).toBe("stop failed");
    expect(seen).toEqual([1, 2]);
  });
});

describe("the held capture sink queue", () => {
  const frameOf = (seq: number, bytes = 100): CapturedFrame => ({
    seq,
    pcm: new ArrayBuffer(bytes),
    byteLength: bytes,
  });

  it("holds the frames before its consumer, then gives them first, in order, and the later ones after", async () => {
    const seen: number[] = [];
    const queue = createHeldCaptureSinkQueue(() => undefined);
    queue.accept(frameOf(1));
    queue.accept(frameOf(2));
    expect(queue.attached).toBe(false);
    queue.attach(async (f) => {
      await Promise.resolve();
      seen.push(f.seq);
      return true;
    });
    queue.accept(frameOf(3));
    // A second consumer is not taken.
    queue.attach(() => {
      seen.push(-1);
      return true;
    });
    queue.accept(frameOf(4));
    await queue.drain();
    expect(seen).toEqual([1, 2, 3, 4]);
  });

  it("holds at most its cap; frames beyond it are dropped, not the first ones", async () => {
    const seen: number[] = [];
    const queue = createHeldCaptureSinkQueue(() => undefined, 250);
    for (let seq = 1; seq <= 4; seq += 1) queue.accept(frameOf(seq));
    queue.attach((f) => {
      seen.push(f.seq);
      return true;
    });
    await queue.drain();
    expect(seen).toEqual([1, 2]);
  });

  it("drops what it held when it stops before it has a consumer, and takes none afterwards", async () => {
    const refused = vi.fn();
    const seen: number[] = [];
    const queue = createHeldCaptureSinkQueue(refused);
    queue.accept(frameOf(1));
    await stopCaptureAndDrain(queue, () => undefined);
    queue.attach((f) => {
      seen.push(f.seq);
      return true;
    });
    queue.accept(frameOf(2));
    await queue.drain();
    expect(seen).toEqual([]);
    expect(refused).not.toHaveBeenCalled();
  });

  it("a refusal by its consumer ends it like the plain queue", async () => {
    const refused = vi.fn();
    const seen: number[] = [];
    const queue = createHeldCaptureSinkQueue(refused);
    queue.accept(frameOf(1));
    queue.accept(frameOf(2));
    queue.attach((f) => {
      seen.push(f.seq);
      return f.seq < 2;
    });
    queue.accept(frameOf(3));
    await queue.drain();
    expect(seen).toEqual([1, 2]);
    expect(refused).toHaveBeenCalledTimes(1);
  });
});
