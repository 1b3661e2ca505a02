import { afterEach, describe, expect, it, vi } from "vitest";
import {
  fetchStreamTicket,
  STREAM_TEXTS,
  StreamApiConfig,
  StreamClient,
  type MeetingStreamEvent,
  type StreamClientOptions,
  type StreamHandlers,
  type StreamSocket,
} from ".";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";

// The streaming client against a scripted socket: the handshake, the close
// and error rules, the commands and audio frames it sends, and the dispatch
// of what arrives.

const TICKET = "T".repeat(40);
const READY = { type: "ready", connection_id: "c1", asr: true, llm: true, sequenced_audio_v1: true };

class FakeSocket implements StreamSocket {
  readyState = 0;
  protocol = "";
  binaryType = "blob";
  onopen: StreamSocket["onopen"] = null;
  onmessage: StreamSocket["onmessage"] = null;
  onerror: StreamSocket["onerror"] = null;
  onclose: StreamSocket["onclose"] = null;
  readonly sent: Array<string | Uint8Array> = [];
  closeCalls = 0;

  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}

  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (typeof data === "string") this.sent.push(data);
    else if (data instanceof ArrayBuffer) this.sent.push(new Uint8Array(data.slice(0)));
    else this.sent.push(new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)));
  }

  close(): void {
    this.closeCalls += 1;
    this.readyState = 3;
  }

  // What the server does.
  open(protocol = "murla.v1"): void {
    this.readyState = 1;
    this.protocol = protocol;
    this.onopen?.({});
  }
  message(data: unknown): void {
    this.onmessage?.({ data: typeof data === "string" || data instanceof ArrayBuffer ? data : JSON.stringify(data) });
  }
  serverClose(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  fail(): void {
    this.onerror?.({});
  }

  json(): unknown[] {
    return this.sent.filter((d): d is string => typeof d === "string").map((d) => JSON.parse(d) as unknown);
  }
  binary(): Uint8Array[] {
    return this.sent.filter((d): d is Uint8Array => typeof d !== "string");
  }
}

interface Rig {
  client: StreamClient;
  sockets: FakeSocket[];
  tickets: ReturnType<typeof vi.fn>;
  handlers: StreamHandlers & {
    [K in "onTranscript" | "onFinal" | "onError" | "onDisconnect" | "onMeetingEvent"]: ReturnType<typeof vi.fn>;
  };
}

const api = new StreamApiConfig({ baseUrl: "http://127.0.0.1:8765", profile: "development" });

function rig(
  options: Partial<StreamClientOptions> = {},
  ticket: () => Promise<string> = () => Promise.resolve(TICKET),
): Rig {
  const sockets: FakeSocket[] = [];
  const tickets = vi.fn(ticket);
  const client = new StreamClient({
    api,
    ticketProvider: tickets,
    socketFactory: (url, protocols) => {
      const socket = new FakeSocket(url, protocols);
      sockets.push(socket);
      return socket;
    },
    ...options,
  });
  const handlers = {
    onTranscript: vi.fn(),
    onFinal: vi.fn(),
    onError: vi.fn(),
    onDisconnect: vi.fn(),
    onMeetingEvent: vi.fn(),
  };
  return { client, sockets, tickets, handlers };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function connected(
  options: Partial<StreamClientOptions> = {},
  ready: object = READY,
): Promise<Rig & { socket: FakeSocket }> {
  const r = rig(options);
  const connecting = r.client.connect(r.handlers);
  await flush();
  const socket = r.sockets[0]!;
  socket.open();
  socket.message(ready);
  await connecting;
  return { ...r, socket };
}

afterEach(() => removeNativeShell());

describe("construction", () => {
  it.each([99, 30001, Number.NaN, -1])("refuses a time-out of %d ms", (connectTimeoutMs) => {
    expect(() => new StreamClient({ api, connectTimeoutMs })).toThrow(STREAM_TEXTS.invalidTimeout);
  });

  it.each([100, 30000, undefined])("accepts a time-out of %s ms", (connectTimeoutMs) => {
    expect(new StreamClient({ api, connectTimeoutMs }).connectTimeoutMs).toBe(connectTimeoutMs ?? 10000);
  });
});

describe("connecting", () => {
  it("offers the ticket in the subprotocols and resolves with the ready event", async () => {
    const { client, socket, tickets } = await connected();
    expect(tickets).toHaveBeenCalledWith(api);
    expect(socket.url).toBe("ws://127.0.0.1:8765/api/v1/transcription/stream");
    expect(socket.protocols).toEqual(["murla.v1", `murla-ticket.${TICKET}`]);
    expect(socket.binaryType).toBe("arraybuffer");
    expect(client.readyEvent).toMatchObject({
      type: "ready",
      connectionId: "c1",
      capabilities: { sequencedAudioV1: true },
    });
  });

  it("answers a connect on a ready socket with the same ready event and no new ticket", async () => {
    const { client, handlers, tickets, sockets } = await connected();
    const first = client.readyEvent;
    await expect(client.connect(handlers)).resolves.toBe(first);
    expect(tickets).toHaveBeenCalledTimes(1);
    expect(sockets).toHaveLength(1);
  });

  it("ignores a second ready on the same socket", async () => {
    const { client, socket, handlers } = await connected();
    const first = client.readyEvent;
    socket.message({ type: "ready", connection_id: "c2" });
    expect(client.readyEvent).toBe(first);
    expect(handlers.onError).not.toHaveBeenCalled();
  });

  it("gives two connects before readiness the same promise", async () => {
    const r = rig();
    const a = r.client.connect(r.handlers);
    const b = r.client.connect(r.handlers);
    expect(b).toBe(a);
    await flush();
    r.sockets[0]!.open();
    r.sockets[0]!.message(READY);
    await expect(a).resolves.toMatchObject({ connectionId: "c1" });
    expect(r.tickets).toHaveBeenCalledTimes(1);
  });

  it("takes a fresh ticket for the next connection after the server closed", async () => {
    const tickets = [TICKET, "U".repeat(64)];
    const r = rig({}, () => Promise.resolve(tickets.shift()!));
    const first = r.client.connect(r.handlers);
    await flush();
    r.sockets[0]!.open();
    r.sockets[0]!.message(READY);
    await first;
    r.sockets[0]!.serverClose();
    const second = r.client.connect(r.handlers);
    await flush();
    expect(r.sockets[1]!.protocols).toEqual(["murla.v1", `murla-ticket.${"U".repeat(64)}`]);
    r.sockets[1]!.open();
    r.sockets[1]!.message({ type: "ready", connection_id: "c2" });
    await expect(second).resolves.toMatchObject({ connectionId: "c2" });
    // The old socket no longer reaches the handlers.
    r.sockets[0]!.message({ type: "transcript", text: "late" });
    r.sockets[0]!.serverClose();
    expect(r.handlers.onTranscript).not.toHaveBeenCalled();
    expect(r.handlers.onDisconnect).toHaveBeenCalledTimes(1);
  });

  it("fails when closed during the ticket request, and opens no socket", async () => {
    let giveTicket: (ticket: string) => void = () => {};
    const r = rig({}, () => new Promise((resolve) => (giveTicket = resolve)));
    const connecting = r.client.connect(r.handlers);
    r.client.close();
    giveTicket(TICKET);
    await expect(connecting).rejects.toThrow(STREAM_TEXTS.closedBeforeReady);
    await flush();
    expect(r.sockets).toHaveLength(0);
  });

  it("fails when closed after the socket was opened, and closes it", async () => {
    const r = rig();
    const connecting = r.client.connect(r.handlers);
    await flush();
    r.client.close();
    await expect(connecting).rejects.toThrow(STREAM_TEXTS.closedBeforeReady);
    expect(r.sockets[0]!.closeCalls).toBe(1);
    r.sockets[0]!.serverClose();
    expect(r.handlers.onDisconnect).not.toHaveBeenCalled();
    expect(r.handlers.onError).not.toHaveBeenCalled();
  });

  type Step = (socket: FakeSocket) => void;
  it.each<[string, Step, string, boolean]>([
    ["a socket error before ready", (s) => s.fail(), STREAM_TEXTS.cannotConnect, false],
    ["an error after open, before ready", (s) => (s.open(), s.fail()), STREAM_TEXTS.cannotConnect, false],
    ["a close before ready", (s) => (s.open(), s.serverClose()), STREAM_TEXTS.closedBeforeReady, false],
    ["another negotiated protocol", (s) => s.open("other.v2"), STREAM_TEXTS.negotiationFailed, true],
  ])("fails on %s", async (_name, step, message, closedByClient) => {
    const r = rig();
    const connecting = r.client.connect(r.handlers);
    await flush();
    step(r.sockets[0]!);
    await expect(connecting).rejects.toThrow(message);
    expect(r.sockets[0]!.closeCalls > 0).toBe(closedByClient);
    expect(r.client.readyEvent).toBeNull();
    expect(r.handlers.onDisconnect).not.toHaveBeenCalled();
    expect(() => r.client.stop("s")).toThrow(STREAM_TEXTS.notConnected);
  });

  it("accepts a server that negotiates no protocol", async () => {
    const r = rig();
    const connecting = r.client.connect(r.handlers);
    await flush();
    r.sockets[0]!.open("");
    r.sockets[0]!.message(READY);
    await expect(connecting).resolves.toMatchObject({ type: "ready" });
  });

  it.each<[string, () => Promise<string>, string]>([
    ["the ticket command's error text", () => Promise.reject("团队访问令牌未配置"), "团队访问令牌未配置"],
    ["a thrown ticket error", () => Promise.reject(new Error("Murla 流式票据响应无效")), "Murla 流式票据响应无效"],
    ["a ticket of the wrong form", () => Promise.resolve("short"), "流式票据无效"],
    ["a ticket with a comma", () => Promise.resolve(`${TICKET},x`), "流式票据无效"],
  ])("fails with %s", async (_name, ticket, message) => {
    const r = rig({}, ticket);
    await expect(r.client.connect(r.handlers)).rejects.toThrow(message);
    expect(r.sockets).toHaveLength(0);
  });

  it("bounds the ticket request by the time-out", async () => {
    vi.useFakeTimers();
    const r = rig({ connectTimeoutMs: 500 }, () => new Promise(() => {}));
    const connecting = r.client.connect(r.handlers);
    const outcome = expect(connecting).rejects.toThrow(STREAM_TEXTS.connectTimeout);
    await vi.advanceTimersByTimeAsync(500);
    await outcome;
    expect(r.sockets).toHaveLength(0);
  });

  it("bounds ticket, open and readiness together and closes a socket that never got ready", async () => {
    vi.useFakeTimers();
    let giveTicket: (ticket: string) => void = () => {};
    const r = rig({ connectTimeoutMs: 1000 }, () => new Promise((resolve) => (giveTicket = resolve)));
    const connecting = r.client.connect(r.handlers);
    const outcome = expect(connecting).rejects.toThrow(STREAM_TEXTS.connectTimeout);
    await vi.advanceTimersByTimeAsync(700);
    giveTicket(TICKET);
    await vi.advanceTimersByTimeAsync(0);
    const socket = r.sockets[0]!;
    socket.open();
    await vi.advanceTimersByTimeAsync(299);
    expect(socket.closeCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(socket.closeCalls).toBe(1);
    socket.serverClose();
    expect(r.handlers.onDisconnect).not.toHaveBeenCalled();
  });

  it("does not time out once ready", async () => {
    vi.useFakeTimers();
    const { handlers, socket } = await (async () => {
      const r = rig({ connectTimeoutMs: 100 });
      const connecting = r.client.connect(r.handlers);
      await vi.advanceTimersByTimeAsync(0);
      r.sockets[0]!.open();
      r.sockets[0]!.message(READY);
      await connecting;
      return { ...r, socket: r.sockets[0]! };
    })();
    await vi.advanceTimersByTimeAsync(5000);
    expect(socket.closeCalls).toBe(0);
    expect(handlers.onError).not.toHaveBeenCalled();
  });
});

describe("after readiness", () => {
  it.each<[string, (s: FakeSocket) => void]>([
    ["a server close", (s) => s.serverClose()],
    ["an error followed by a close", (s) => (s.fail(), s.serverClose())],
  ])("reports %s once as a disconnect", async (_name, step) => {
    const { client, socket, handlers } = await connected();
    step(socket);
    expect(handlers.onDisconnect).toHaveBeenCalledTimes(1);
    expect(handlers.onDisconnect).toHaveBeenCalledWith(STREAM_TEXTS.disconnected);
    expect(handlers.onError).not.toHaveBeenCalled();
    expect(client.readyEvent).toBeNull();
    expect(client.streamProtocol).toBe("raw-pcm");
  });

  it("reports a disconnect to onError when there is no disconnect handler", async () => {
    const { socket, handlers, client } = await connected();
    const onError = vi.fn();
    await client.connect({ onTranscript: handlers.onTranscript, onFinal: handlers.onFinal, onError });
    socket.serverClose();
    expect(onError).toHaveBeenCalledExactlyOnceWith(STREAM_TEXTS.disconnected);
    expect(handlers.onDisconnect).not.toHaveBeenCalled();
  });

  it("reports nothing after its own close", async () => {
    const { client, socket, handlers } = await connected();
    client.close();
    expect(socket.closeCalls).toBe(1);
    socket.serverClose();
    expect(handlers.onDisconnect).not.toHaveBeenCalled();
    expect(handlers.onError).not.toHaveBeenCalled();
    expect(() => client.sendAudio(new Uint8Array(2))).toThrow(STREAM_TEXTS.notConnected);
  });
});

describe("incoming events", () => {
  it("hands transcripts and the final to their handlers, normalised", async () => {
    const { socket, handlers } = await connected();
    socket.message({ type: "asr", text: " hi ", revision: "2" });
    socket.message({ type: "final", asr_text: "hi", llm_text: "Hi." });
    expect(handlers.onTranscript).toHaveBeenCalledExactlyOnceWith(
      expect.objectContaining({ type: "transcript", text: "hi", revision: 2 }),
    );
    expect(handlers.onFinal).toHaveBeenCalledExactlyOnceWith(
      expect.objectContaining({ type: "final", text: "Hi.", asrText: "hi" }),
    );
    expect(handlers.onError).not.toHaveBeenCalled();
  });

  it.each<[string, unknown[], string[]]>([
    ["unreadable text", ["{not json"], [STREAM_TEXTS.invalidData]],
    ["a binary frame", [new ArrayBuffer(4)], []],
    ["a server error", [{ type: "error", message: "quota" }], ["quota"]],
    ["an unknown event", [{ type: "hello" }], ["unknown stream event: hello"]],
    ["ended without a result", [{ type: "ended" }], [STREAM_TEXTS.endedWithoutResult]],
    ["done after a final", [{ type: "final", asr_text: "x" }, { type: "done" }], []],
    ["ended after an error", [{ type: "error", message: "e" }, { type: "ended" }], ["e"]],
    ["ended twice", [{ type: "ended" }, { type: "ended" }], [STREAM_TEXTS.endedWithoutResult]],
  ])("%s", async (_name, frames, errors) => {
    const { socket, handlers } = await connected();
    for (const frame of frames) socket.message(typeof frame === "string" ? frame : frame);
    expect(handlers.onError.mock.calls.map((c) => c[0])).toEqual(errors);
  });

  it("forgets an earlier final at the next start", async () => {
    const { client, socket, handlers } = await connected();
    client.start("s1");
    socket.message({ type: "final", asr_text: "one" });
    client.start("s2");
    socket.message({ type: "ended" });
    expect(handlers.onError).toHaveBeenCalledExactlyOnceWith(STREAM_TEXTS.endedWithoutResult);
  });

  it("runs meeting events one after another, past a failing handler", async () => {
    const { socket, handlers } = await connected();
    const log: string[] = [];
    handlers.onMeetingEvent.mockImplementation(async (event: MeetingStreamEvent) => {
      log.push(`begin ${event.type}`);
      await flush();
      if (event.type === "meeting_state") throw new Error("handler broke");
      log.push(`end ${event.type}`);
    });
    socket.message({ type: "meeting_audio_ack", meeting_id: "m", first_frame_seq: 1, last_frame_seq: 5 });
    socket.message({ type: "meeting_state", meeting_id: "m", state: "paused" });
    socket.message({ type: "meeting_error", meeting_id: "m", code: "x" });
    socket.message({ type: "transcript", text: "not queued" });
    expect(handlers.onTranscript).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 10; i += 1) await flush();
    expect(log).toEqual([
      "begin meeting_audio_ack",
      "end meeting_audio_ack",
      "begin meeting_state",
      "begin meeting_error",
      "end meeting_error",
    ]);
    expect(handlers.onMeetingEvent.mock.calls[0]![0]).toMatchObject({
      meetingId: "m",
      firstFrameSeq: 1,
      lastFrameSeq: 5,
    });
    expect(handlers.onError).not.toHaveBeenCalled();
  });

  it("drops meeting events without a meeting handler", async () => {
    const { client, socket, handlers } = await connected();
    await client.connect({ onTranscript: handlers.onTranscript, onFinal: handlers.onFinal, onError: handlers.onError });
    socket.message({ type: "meeting_state", meeting_id: "m", state: "ended" });
    await flush();
    expect(handlers.onMeetingEvent).not.toHaveBeenCalled();
    expect(handlers.onError).not.toHaveBeenCalled();
  });

  it("keeps handling frames when a handler throws", async () => {
    const { socket, handlers } = await connected();
    vi.spyOn(console, "error").mockImplementation(() => {});
    handlers.onTranscript.mockImplementationOnce(() => {
      throw new Error("view broke");
    });
    socket.message({ type: "transcript", text: "a" });
    socket.message({ type: "final", asr_text: "a" });
    expect(handlers.onFinal).toHaveBeenCalledTimes(1);
  });
});

describe("outgoing commands and audio", () => {
  it.each<[string, object, string]>([
    ["asks for sequenced audio that ready announced", READY, "sequenced-pcm-v1"],
    ["falls back to raw PCM without the announcement", { type: "ready", asr: true }, "raw-pcm"],
  ])("start %s", async (_name, ready, protocol) => {
    const { client, socket } = await connected({}, ready);
    client.start("session-1", { streamProtocol: "sequenced-pcm-v1", language: "en", hotwords: ["Murla"] });
    const [message] = socket.json() as Array<Record<string, unknown>>;
    expect(message).toMatchObject({
      cmd: "start",
      stream_protocol: protocol,
      source: "live",
      language: "en",
      hotwords: ["Murla"],
      session_id: "session-1",
    });
    expect(Object.keys(message!).at(-1)).toBe("session_id");
    expect(client.streamProtocol).toBe(protocol);
  });

  it("starts raw when sequenced audio is not asked for", async () => {
    const { client, socket } = await connected();
    client.start("s", { source: "settings-test" });
    expect(socket.json()[0]).toMatchObject({ stream_protocol: "raw-pcm", source: "settings-test" });
  });

  const pcm = new Uint8Array([1, 2, 3, 4]);
  it.each<[string, object, (c: StreamClient) => void, number[] | string]>([
    ["raw: a buffer alone", { type: "ready" }, (c) => c.sendAudio(pcm), [1, 2, 3, 4]],
    ["raw: a numbered buffer goes without its number", { type: "ready" }, (c) => c.sendAudio(7, pcm), [1, 2, 3, 4]],
    ["raw: even a number that would be refused", { type: "ready" }, (c) => c.sendAudio(0, pcm), [1, 2, 3, 4]],
    ["sequenced: the number leads", READY, (c) => c.sendAudio(2, pcm.buffer), [0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4]],
    ["sequenced: a buffer alone is refused", READY, (c) => c.sendAudio(pcm), STREAM_TEXTS.sequenceRequired],
    ["sequenced: number 0 is refused", READY, (c) => c.sendAudio(0, pcm), "Invalid frame sequence"],
    ["sequenced: a fractional number is refused", READY, (c) => c.sendAudio(1.5, pcm), "Invalid frame sequence"],
    ["a number without PCM", READY, (c) => (c.sendAudio as (n: number) => void)(3), STREAM_TEXTS.pcmRequired],
  ])("%s", async (_name, ready, send, expected) => {
    const { client, socket } = await connected({}, ready);
    client.start("s", { streamProtocol: "sequenced-pcm-v1" });
    if (typeof expected === "string") {
      expect(() => send(client)).toThrow(expected);
      expect(socket.binary()).toHaveLength(0);
    } else {
      send(client);
      expect(socket.binary().map((b) => Array.from(b))).toEqual([expected]);
    }
  });

  it("sends each command with its keys in order", async () => {
    const { client, socket } = await connected();
    client.stop("s1");
    client.promoteToMeeting("s1", "m1", 180000);
    client.reconnectMeeting("m1", 40, 2);
    client.startRecoveredMeeting("m1", 3, 9000, 41);
    client.pauseMeeting("m1");
    client.continueMeeting("m1");
    client.stopMeeting("m1");
    expect(socket.sent).toEqual([
      '{"cmd":"stop","session_id":"s1"}',
      '{"cmd":"promote_to_meeting","input_session_id":"s1","meeting_id":"m1","elapsed_ms":180000}',
      '{"cmd":"meeting_reconnect","meeting_id":"m1","last_acked_frame_seq":40,"next_segment_index":2}',
      '{"cmd":"meeting_start_segment","meeting_id":"m1","segment_index":3,"start_offset_ms":9000,"first_frame_seq":41}',
      '{"cmd":"meeting_pause","meeting_id":"m1"}',
      '{"cmd":"meeting_continue","meeting_id":"m1"}',
      '{"cmd":"meeting_stop","meeting_id":"m1"}',
    ]);
  });

  it.each<[string, (c: StreamClient) => void]>([
    ["a meeting segment start", (c) => c.startRecoveredMeeting("m1", 1, 0, 5)],
    ["a meeting reconnect", (c) => c.reconnectMeeting("m1", 4, 1)],
  ])("numbers the audio frames after %s", async (_name, command) => {
    const { client, socket } = await connected();
    command(client);
    client.sendAudio(5, pcm);
    expect(socket.binary().map((b) => Array.from(b))).toEqual([[0, 0, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4]]);
  });

  it.each<[string, (c: StreamClient) => void]>([
    ["start", (c) => c.start("s")],
    ["stop", (c) => c.stop("s")],
    ["audio", (c) => c.sendAudio(new Uint8Array(2))],
    ["a meeting command", (c) => c.pauseMeeting("m")],
  ])("refuses %s without an open socket", (_name, send) => {
    expect(() => send(rig().client)).toThrow(STREAM_TEXTS.notConnected);
  });
});

describe("the default ticket provider", () => {
  it("asks the native side for a ticket for the config's origin", async () => {
    const shell = installNativeShell("overlay").answer("request_workspace_stream_ticket", TICKET);
    await expect(fetchStreamTicket(api)).resolves.toBe(TICKET);
    expect(shell.calls).toEqual([
      { command: "request_workspace_stream_ticket", args: { baseUrl: "http://127.0.0.1:8765" } },
    ]);
  });

  it.each<[string, unknown]>([
    ["too short", "abc"],
    ["not a string", { ticket: TICKET }],
    ["with a space", `${TICKET} x`],
  ])("refuses a reply %s", async (_name, reply) => {
    installNativeShell("overlay").answer("request_workspace_stream_ticket", reply);
    await expect(fetchStreamTicket(api)).rejects.toThrow("Murla 流式票据响应无效");
  });

  it("passes the command's error text on", async () => {
    installNativeShell("overlay").fail(
      "request_workspace_stream_ticket",
      "Murla 工作区请求失败: HTTP 401 Unauthorized",
    );
    await expect(fetchStreamTicket(api)).rejects.toBe("Murla 工作区请求失败: HTTP 401 Unauthorized");
  });
});
