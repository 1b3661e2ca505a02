// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { STREAM_TEXTS, StreamClient, streamApiConfigFor, type MeetingStreamEvent, type StreamHandlers } from ".";
import { nodeSocketFactory as wsFactory, useEnrolledWorkspaceServer } from "../../test/support/enrolled-server";

// The streaming client against the real workspace server with its scripted
// recogniser: tickets from an enrolled device, one use each; the events as
// the server sends them; faults injected through the control endpoints.

const STREAM_PATH = "/api/v1/transcription/stream";

const workspace = useEnrolledWorkspaceServer(["faults", "requests"]);

function recorder() {
  return {
    onTranscript: vi.fn(),
    onFinal: vi.fn(),
    onError: vi.fn(),
    onDisconnect: vi.fn(),
    onMeetingEvent: vi.fn<(event: MeetingStreamEvent) => void>(),
  } satisfies StreamHandlers;
}

function client(ticket?: string): StreamClient {
  return new StreamClient({
    api: streamApiConfigFor(workspace.server.baseUrl),
    ticketProvider:
      ticket === undefined ? () => workspace.server.ticket(workspace.token) : () => Promise.resolve(ticket),
    socketFactory: wsFactory,
  });
}

async function until(condition: () => boolean, what: string, ms = 10_000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// 100 ms of a quiet ramp, different in every frame so the order shows.
function pcmFrame(index: number): Int16Array {
  return Int16Array.from({ length: 1600 }, (_, i) => ((index * 1600 + i) % 2000) - 1000);
}

function bytesOf(frames: Int16Array[]): Buffer {
  return Buffer.concat(frames.map((f) => Buffer.from(f.buffer, f.byteOffset, f.byteLength)));
}

describe("against the workspace server", () => {
  it("refuses a connection whose ticket was used before", async () => {
    const ticket = await workspace.server.ticket(workspace.token);
    const first = client(ticket);
    await expect(first.connect(recorder())).resolves.toMatchObject({
      type: "ready",
      capabilities: { asr: true, sequencedAudioV1: true },
    });
    first.close();
    const second = client(ticket);
    await expect(second.connect(recorder())).rejects.toThrow(STREAM_TEXTS.cannotConnect);
    // Both upgrades offered the same ticket (the server records its digest).
    const offered = (await workspace.server.requests())
      .filter((r) => r.target === STREAM_PATH)
      .map((r) => r.headers["sec-websocket-protocol"]);
    expect(offered).toHaveLength(2);
    expect(offered[0]).toMatch(/^murla\.v1, murla-ticket\.sha256:[0-9a-f]{64}$/);
    expect(offered[1]).toBe(offered[0]);
  });

  it.each<[string, "sequenced-pcm-v1" | undefined]>([
    ["sequenced", "sequenced-pcm-v1"],
    ["raw", undefined],
  ])("delivers transcripts and the final normalised (%s audio)", async (_name, streamProtocol) => {
    await workspace.server.control("POST", "scripts", {
      scripts: [{ revisions: ["hello", "hello wor", "hello world"], final: "hello  world" }],
    });
    const handlers = recorder();
    const c = client();
    const ready = await c.connect(handlers);
    expect(ready.connectionId).not.toBe("");
    const sessionId = crypto.randomUUID();
    c.start(sessionId, {
      streamProtocol,
      language: "en",
      hotwords: ["World"],
      clientMeta: { clientVersion: "0.0.77" },
    });
    expect(c.streamProtocol).toBe(streamProtocol ?? "raw-pcm");
    const frames = [1, 2, 3, 4].map(pcmFrame);
    // The server sends one revision per decoding step at most: each of the
    // first three frames waits for the revision it brings.
    for (const [i, frame] of frames.entries()) {
      c.sendAudio(i + 1, frame);
      if (i < 3) await until(() => handlers.onTranscript.mock.calls.length === i + 1, `revision ${i + 1}`);
    }
    c.stop(sessionId);
    await until(() => handlers.onFinal.mock.calls.length > 0, "the final");
    c.close();

    expect(handlers.onTranscript.mock.calls.map(([e]) => [e.text, e.revision, e.isFinal])).toEqual([
      ["hello", 1, false],
      ["hello wor", 2, false],
      ["hello world", 3, false],
    ]);
    const [final] = handlers.onFinal.mock.calls[0]!;
    expect(final).toMatchObject({
      type: "final",
      asrText: "hello  world",
      polishedText: "Hello World.",
      text: "Hello World.",
      durationSec: 0.4,
    });
    expect(final.engine.asr).not.toBe("");
    expect(handlers.onError).not.toHaveBeenCalled();
    expect(handlers.onDisconnect).not.toHaveBeenCalled();

    // The server took exactly the PCM that was sent, whichever framing carried it.
    const recorded = (await workspace.server.audio()).find((a) => a.session_id === sessionId);
    expect(recorded?.frames).toBe(4);
    expect(Buffer.from(recorded?.pcm_base64 ?? "", "base64").equals(bytesOf(frames))).toBe(true);
  });

  it("reports a connection the server drops right after ready as a disconnect", async () => {
    await workspace.server.control("POST", "faults", {
      faults: [{ path: STREAM_PATH, drop_after_ready: true, times: 1 }],
    });
    const handlers = recorder();
    const c = client();
    await expect(c.connect(handlers)).resolves.toMatchObject({ type: "ready" });
    await until(() => handlers.onDisconnect.mock.calls.length > 0, "the disconnect");
    expect(handlers.onDisconnect.mock.calls).toEqual([[STREAM_TEXTS.disconnected]]);
    expect(handlers.onError).not.toHaveBeenCalled();
    expect(() => c.start("s")).toThrow(STREAM_TEXTS.notConnected);
  });

  it.each<[string, object, string[], string[], string[]]>([
    [
      "passes a recogniser error to onError",
      { revisions: ["partial"], error: "recogniser unavailable" },
      ["partial"],
      ["recogniser unavailable"],
      [],
    ],
    [
      "reports a connection dropped before the final as a disconnect, after the transcripts",
      { revisions: ["almost"], drop_before_final: true },
      ["almost"],
      [],
      [STREAM_TEXTS.disconnected],
    ],
  ])("%s", async (_name, script, transcripts, errors, disconnects) => {
    await workspace.server.control("POST", "scripts", { scripts: [script] });
    const handlers = recorder();
    const c = client();
    await c.connect(handlers);
    c.start("ending-session", { streamProtocol: "sequenced-pcm-v1" });
    c.sendAudio(1, pcmFrame(0));
    c.stop("ending-session");
    await until(
      () => handlers.onError.mock.calls.length + handlers.onDisconnect.mock.calls.length > 0,
      "the end of the session",
    );
    c.close();
    expect(handlers.onTranscript.mock.calls.map(([e]) => e.text)).toEqual(transcripts);
    expect(handlers.onError.mock.calls.map(([m]) => m)).toEqual(errors);
    expect(handlers.onDisconnect.mock.calls.map(([m]) => m)).toEqual(disconnects);
    expect(handlers.onFinal).not.toHaveBeenCalled();
  });

  it.each<[string, object]>([
    ["an error status", { status: 503, body: "busy" }],
    ["a dropped upgrade", { drop: true }],
  ])("fails the connect on %s", async (_name, fault) => {
    await workspace.server.control("POST", "faults", { faults: [{ path: STREAM_PATH, times: 1, ...fault }] });
    const handlers = recorder();
    await expect(client().connect(handlers)).rejects.toThrow(STREAM_TEXTS.cannotConnect);
    expect(handlers.onDisconnect).not.toHaveBeenCalled();
  });

  it("carries a dictation promoted to a meeting through its meeting events", async () => {
    await workspace.server.control("POST", "scripts", {
      scripts: [{ revisions: ["team", "team sync"], final: "team sync" }],
    });
    const handlers = recorder();
    const c = client();
    await c.connect(handlers);
    const meetingId = crypto.randomUUID();
    c.start("meeting-input", { streamProtocol: "sequenced-pcm-v1" });
    c.sendAudio(1, pcmFrame(0));
    c.sendAudio(2, pcmFrame(1));
    c.promoteToMeeting("meeting-input", meetingId, 200);
    // Ten frames of 3200 bytes make one acknowledged second.
    for (let seq = 3; seq <= 12; seq += 1) c.sendAudio(seq, pcmFrame(seq));
    c.stopMeeting(meetingId);
    const types = () => handlers.onMeetingEvent.mock.calls.map(([e]) => e.type);
    await until(() => types().includes("meeting_state"), "the meeting's end");
    c.close();

    const events = handlers.onMeetingEvent.mock.calls.map(([e]) => e);
    expect(events[0]).toEqual({
      type: "meeting_promotion_accepted",
      meetingId,
      segmentId: `${meetingId}-segment-0`,
      // The last frame the dictation took; the meeting's audio starts after it.
      boundaryFrameSeq: 2,
      durationSec: 0.2,
    });
    expect(events).toContainEqual({
      type: "meeting_audio_ack",
      meetingId,
      firstFrameSeq: 3,
      lastFrameSeq: 12,
      segmentId: `${meetingId}-segment-0`,
      segmentIndex: 0,
    });
    expect(events).toContainEqual(
      expect.objectContaining({ type: "meeting_segment_final", meetingId, segmentIndex: 0, stableText: "team sync" }),
    );
    expect(events.at(-1)).toEqual({ type: "meeting_state", meetingId, state: "ended", segmentIndex: 0 });
    expect(handlers.onError).not.toHaveBeenCalled();
  });
});
