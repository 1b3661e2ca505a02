// Plays the recognition test clip through Web Audio. The page's content
// policy refuses a data: media source, so the clip is decoded into an audio
// buffer and played from there instead of through a media element.

export interface ClipPlayer {
  /** Decodes and plays the WAV bytes from their start; `onEnded` runs when playback reaches the end. */
  play(wav: Uint8Array, onEnded: () => void): Promise<void>;
  /** Stops playback; the next play starts from the beginning again. */
  stop(): void;
}

/** What the player needs of an AudioContext. */
export interface ClipAudioContext {
  readonly destination: AudioNode;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer>;
  createBufferSource(): AudioBufferSourceNode;
  resume(): Promise<void>;
}

export function createClipPlayer(makeContext: () => ClipAudioContext = () => new AudioContext()): ClipPlayer {
  let context: ClipAudioContext | null = null;
  let source: AudioBufferSourceNode | null = null;
  // Each play and stop moves this on, so a decode that finishes after a stop plays nothing.
  let generation = 0;
  const stop = () => {
    generation += 1;
    const playing = source;
    source = null;
    if (!playing) return;
    playing.onended = null;
    try {
      playing.stop();
    } catch {
      // A source that never started has nothing to stop.
    }
    playing.disconnect();
  };
  return {
    async play(wav, onEnded) {
      stop();
      const mine = generation;
      context ??= makeContext();
      // decodeAudioData takes its buffer over, so it gets a copy of its own.
      const buffer = await context.decodeAudioData(wav.slice().buffer);
      await context.resume();
      if (mine !== generation) return;
      const node = context.createBufferSource();
      node.buffer = buffer;
      node.connect(context.destination);
      node.onended = () => {
        if (source === node) source = null;
        node.disconnect();
        onEnded();
      };
      source = node;
      node.start();
    },
    stop,
  };
}
