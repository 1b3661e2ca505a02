#!/usr/bin/env python3
"""What the programs of a test played to a PulseAudio sink, and when.

  sink_recorder.py record SINK OUT     records SINK's monitor (16 kHz mono
                                       16-bit) until it is ended by a signal;
                                       OUT gets the samples, OUT.times one line
                                       "SAMPLES ARRIVAL_MS" per block read
                                       (the wall clock, ms since the epoch, at
                                       which that many samples had come)
  sink_recorder.py sounds OUT          the sounds in the recording, one JSON
                                       object a line: {"onset": ms since the
                                       epoch, "durationMs", "peak" (of 32767),
                                       "frequencyHz" (from the zero crossings)}

A sound is a stretch louder than a tenth of a percent of full scale; pauses
under 50 ms inside one do not end it. Its onset is the arrival of the block
holding its first loud sample, less the samples that came after it in that
block: when the sample reached the recorder, which is after it was played by
the sink's latency (a few ms on a null sink) and the read's.
"""

import array
import json
import signal
import subprocess
import sys
import time

RATE = 16000
BLOCK_BYTES = 320  # 10 ms
THRESHOLD = 33  # of 32767
GAP_SAMPLES = RATE * 50 // 1000


def record(sink: str, out: str) -> int:
    parec = subprocess.Popen(
        ["parec", f"--device={sink}.monitor", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
         "--latency-msec=10"],
        stdout=subprocess.PIPE)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    with open(out, "wb") as samples, open(out + ".times", "w", encoding="ascii") as times:
        total = 0
        while not stop:
            try:
                block = parec.stdout.read1(BLOCK_BYTES)
            except InterruptedError:
                continue
            if not block:
                break
            arrived = time.time() * 1000
            samples.write(block)
            total += len(block) // 2
            times.write(f"{total} {arrived:.1f}\n")
            times.flush()
    parec.terminate()
    parec.wait()
    return 0


def sounds(out: str) -> int:
    pcm = array.array("h")
    with open(out, "rb") as samples:
        data = samples.read()
    pcm.frombytes(data[: len(data) // 2 * 2])
    arrivals = []
    with open(out + ".times", encoding="ascii") as times:
        for line in times:
            count, at = line.split()
            arrivals.append((int(count), float(at)))

    def wall_clock(index: int) -> float:
        for count, at in arrivals:
            if index < count:
                return at - (count - 1 - index) * 1000 / RATE
        return arrivals[-1][1] if arrivals else 0.0

    found = []
    start = None
    last_loud = None
    for i, value in enumerate(pcm):
        if abs(value) < THRESHOLD:
            if start is not None and i - last_loud > GAP_SAMPLES:
                found.append((start, last_loud))
                start = None
            continue
        if start is None:
            start = i
        last_loud = i
    if start is not None:
        found.append((start, last_loud))
    for first, last in found:
        piece = pcm[first : last + 1]
        # The median distance between zero crossings: a dropout in the
        # stream (a loaded machine) adds a few short ones, and no more.
        crossings = [i for i in range(len(piece) - 1) if (piece[i] < 0) != (piece[i + 1] < 0)]
        gaps = sorted(b - a for a, b in zip(crossings, crossings[1:]))
        seconds = len(piece) / RATE
        print(json.dumps({
            "onset": round(wall_clock(first), 1),
            "durationMs": round(seconds * 1000, 1),
            "peak": max(abs(v) for v in piece),
            "frequencyHz": round(RATE / 2 / gaps[len(gaps) // 2]) if gaps else 0,
        }))
    return 0


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "record":
        return record(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 3 and sys.argv[1] == "sounds":
        return sounds(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
