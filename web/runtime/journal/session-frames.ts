// The capture owner numbers frames for the life of the voice runtime, while
// the spool (and the journal's audio chunks behind it) count each session's
// frames from 1. The spool that the dictation is given converts between the
// two, so the second and every later dictation of a runtime is numbered from
// 1 as well.

import type { RecoveryAudioFrame, RecoveryAudioSpool } from "./spool";

/** Number of frame `frameSeq` within a session whose first frame was `firstFrameSeq` (that frame is 1). */
export function sessionFrameSeq(frameSeq: number, firstFrameSeq: number): number {
  return frameSeq - firstFrameSeq + 1;
}

/**
 * The spool with session-relative frame numbers: the first frame offered
 * after each successful `start` becomes frame 1, and every later frame keeps
 * its distance from it, so a gap or a repeat in the capture's numbering still
 * reaches the spool as one.
 */
export function withSessionFrameNumbers(spool: RecoveryAudioSpool): RecoveryAudioSpool {
  let firstFrameSeq: number | null = null;
  return Object.freeze({
    async start(sessionId: string, sampleRate: number): Promise<void> {
      await spool.start(sessionId, sampleRate);
      firstFrameSeq = null;
    },
    accept(frame: RecoveryAudioFrame): Promise<void> {
      firstFrameSeq ??= frame.seq;
      return spool.accept({ seq: sessionFrameSeq(frame.seq, firstFrameSeq), byteLength: frame.byteLength, pcm: frame.pcm });
    },
    finalize: () => spool.finalize(),
    markRecoverable: () => spool.markRecoverable(),
    purge: () => spool.purge(),
  });
}
