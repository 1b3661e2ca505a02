// Framing overhead of the streaming connection: bytes the client puts on the
// WebSocket per second of audio, against raw 16 kHz 16-bit PCM (32,000
// bytes/s). The client streams through a counting TCP relay in front of the
// real workspace server, so WebSocket frame headers, masks, sequence numbers
// and the start and stop commands all count; the HTTP upgrade does not. The
// block sizes are those the capture delivers: one worklet render quantum of
// 128 input frames, or one 4096-frame script-processor buffer, resampled to
// 16 kHz, and 100 ms blocks for comparison. Reports only; it sets no limit.
// Run from web/: npx vite-node runtime/stream/framing-bench.ts

import net from "node:net";
import WebSocket from "ws";
import { StreamClient, streamApiConfigFor, type StreamFinalEvent, type StreamProtocol, type StreamSocket } from ".";
import { startWorkspaceServer } from "../../test/support/workspace-server";

const AUDIO_SECONDS = 20;
const RAW_BYTES_PER_SECOND = 32000;

interface Case {
  readonly name: string;
  /** Samples at 16 kHz per block on average (blocks alternate to keep the exact rate). */
  readonly samplesPerBlock: number;
}

const cases: Case[] = [
  { name: "worklet-48k", samplesPerBlock: (128 * 16000) / 48000 },
  { name: "worklet-44k1", samplesPerBlock: (128 * 16000) / 44100 },
  { name: "fallback-48k", samplesPerBlock: (4096 * 16000) / 48000 },
  { name: "fallback-44k1", samplesPerBlock: (4096 * 16000) / 44100 },
  { name: "block-100ms", samplesPerBlock: 1600 },
];

// Block k holds floor((k+1)r) - floor(kr) samples, as a resampler that carries its phase delivers them.
function blocks(samplesPerBlock: number, totalSamples: number): Int16Array[] {
  const out: Int16Array[] = [];
  let made = 0;
  for (let k = 0; made < totalSamples; k += 1) {
    const size = Math.min(Math.floor((k + 1) * samplesPerBlock) - made, totalSamples - made);
    if (size > 0) out.push(Int16Array.from({ length: size }, (_, i) => Math.round(8000 * Math.sin((made + i) / 7))));
    made += size;
  }
  return out;
}

// A relay that counts what the client sends towards the server.
async function countingRelay(targetPort: number): Promise<{ port: number; sent: () => number; close: () => void }> {
  let sent = 0;
  const sockets = new Set<net.Socket>();
  const relay = net.createServer((client) => {
    const upstream = net.connect(targetPort, "127.0.0.1");
    sockets.add(client).add(upstream);
    client.on("data", (chunk: Buffer) => {
      sent += chunk.length;
      upstream.write(chunk);
    });
    upstream.pipe(client);
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on("close", end).on("error", end);
    upstream.on("close", end).on("error", end);
  });
  await new Promise<void>((resolve) => relay.listen(0, "127.0.0.1", resolve));
  const address = relay.address() as net.AddressInfo;
  return {
    port: address.port,
    sent: () => sent,
    close: () => {
      for (const s of sockets) s.destroy();
      relay.close();
    },
  };
}

async function measure(
  baseUrl: string,
  ticket: () => Promise<string>,
  relay: { sent: () => number },
  audio: Int16Array[],
  protocol: StreamProtocol,
): Promise<number> {
  let final: (event: StreamFinalEvent) => void = () => {};
  let failed: (message: string) => void = () => {};
  const finished = new Promise<StreamFinalEvent>((resolve, reject) => {
    final = resolve;
    failed = (message) => reject(new Error(message));
  });
  const client = new StreamClient({
    api: streamApiConfigFor(baseUrl),
    ticketProvider: ticket,
    socketFactory: (url, protocols) => new WebSocket(url, protocols) as unknown as StreamSocket,
  });
  await client.connect({
    onTranscript: () => {},
    onFinal: (event) => final(event),
    onError: (message) => failed(message),
  });
  const before = relay.sent();
  client.start("framing-bench", { streamProtocol: protocol });
  audio.forEach((block, i) => client.sendAudio(i + 1, block));
  client.stop("framing-bench");
  await finished;
  const bytes = relay.sent() - before;
  client.close();
  return bytes;
}

const server = await startWorkspaceServer();
const relay = await countingRelay(server.port);
try {
  const token = await server.enroll();
  await server.control("POST", "scripts", { scripts: [{ final: "done" }] });
  const relayUrl = `http://127.0.0.1:${relay.port}`;
  const ratios: string[] = [];
  console.log("case".padEnd(28), "blocks/s".padStart(9), "bytes/s".padStart(9), "ratio".padStart(7));
  for (const c of cases) {
    const audio = blocks(c.samplesPerBlock, 16000 * AUDIO_SECONDS);
    for (const protocol of ["raw-pcm", "sequenced-pcm-v1"] as const) {
      const bytes = await measure(relayUrl, () => server.ticket(token), relay, audio, protocol);
      const perSecond = bytes / AUDIO_SECONDS;
      const ratio = perSecond / RAW_BYTES_PER_SECOND;
      const name = `${c.name}/${protocol}`;
      console.log(
        name.padEnd(28),
        (audio.length / AUDIO_SECONDS).toFixed(1).padStart(9),
        perSecond.toFixed(0).padStart(9),
        ratio.toFixed(3).padStart(7),
      );
      ratios.push(`${name} ${ratio.toFixed(3)}x`);
    }
  }
  console.log(
    `stream framing overhead (bytes on the WebSocket per second of audio / ${RAW_BYTES_PER_SECOND}): ${ratios.join(" ")}`,
  );
} finally {
  relay.close();
  await server.stop();
}
