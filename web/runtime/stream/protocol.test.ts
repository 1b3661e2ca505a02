import { describe, expect, it } from "vitest";
import {
  apiProfileFor,
  buildStartMessage,
  encodeSequencedFrame,
  isBlockedApiHost,
  normalizeStreamEvent,
  resolveApiEndpoints,
  StreamApiConfig,
  streamApiConfigFor,
  type ApiEndpointInput,
  type StreamStartOptions,
} from ".";

// The wire side of the streaming client: endpoint resolution, the start
// message, the normalisation of incoming events and the sequenced frames.

const dev = (baseUrl: string, allowedHosts: string[] = []): ApiEndpointInput => ({
  baseUrl,
  profile: "development",
  allowedHosts,
});

describe("endpoint resolution", () => {
  it.each<[string, ApiEndpointInput, string, string]>([
    [
      "an allowed https origin",
      { baseUrl: " https://team.example.com/ ", allowedHosts: ["team.example.com"] },
      "https://team.example.com",
      "wss://team.example.com/api/v1/transcription/stream",
    ],
    [
      "a port kept, upper case lowered",
      { baseUrl: "https://Team.Example.com:8443", allowedHosts: [" TEAM.example.com "] },
      "https://team.example.com:8443",
      "wss://team.example.com:8443/api/v1/transcription/stream",
    ],
    [
      "the default port dropped",
      { baseUrl: "https://team.example.com:443//", allowedHosts: ["team.example.com"] },
      "https://team.example.com",
      "wss://team.example.com/api/v1/transcription/stream",
    ],
    [
      "http on localhost",
      dev("http://localhost:8765"),
      "http://localhost:8765",
      "ws://localhost:8765/api/v1/transcription/stream",
    ],
    [
      "http on 127.0.0.1",
      dev("http://127.0.0.1:8765"),
      "http://127.0.0.1:8765",
      "ws://127.0.0.1:8765/api/v1/transcription/stream",
    ],
    ["http on [::1]", dev("http://[::1]:8765"), "http://[::1]:8765", "ws://[::1]:8765/api/v1/transcription/stream"],
    [
      "https on loopback in development",
      dev("https://localhost"),
      "https://localhost",
      "wss://localhost/api/v1/transcription/stream",
    ],
  ])("%s", (_name, input, httpBaseUrl, streamUrl) => {
    const resolved = resolveApiEndpoints(input);
    expect(resolved.httpBaseUrl).toBe(httpBaseUrl);
    expect(resolved.streamUrl).toBe(streamUrl);
  });

  it("adds a development loopback host to the allow list and drops empty entries", () => {
    expect(resolveApiEndpoints(dev("http://localhost:1", ["", "  ", "Other.Host"])).allowedHosts).toEqual([
      "other.host",
      "localhost",
    ]);
    expect(resolveApiEndpoints({ baseUrl: "https://a.example", allowedHosts: ["a.example"] }).profile).toBe("internal");
  });

  it.each<[string, ApiEndpointInput, string]>([
    ["an empty address", { baseUrl: " / " }, "Murla API baseUrl is required"],
    ["another scheme", { baseUrl: "ftp://a.example" }, "Unsupported Murla API protocol: ftp:"],
    ["a websocket scheme", { baseUrl: "wss://a.example" }, "Unsupported Murla API protocol: wss:"],
    [
      "a path",
      { baseUrl: "https://a.example/api" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "a query",
      { baseUrl: "https://a.example?x=1" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "an empty query",
      { baseUrl: "https://a.example?" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "a fragment",
      { baseUrl: "https://a.example#top" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "a user name",
      { baseUrl: "https://me@a.example" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "a password",
      { baseUrl: "https://me:pw@a.example" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "text that is no address",
      { baseUrl: "not a url" },
      "Murla API base URL must be a credential-free origin without a path or query",
    ],
    [
      "a vendor host, even over http",
      { baseUrl: "http://api.openai.com", profile: "development" },
      "Blocked host is not allowed for Murla API: api.openai.com",
    ],
    [
      "a vendor suffix",
      { baseUrl: "https://mine.openai.azure.com", allowedHosts: ["mine.openai.azure.com"] },
      "Blocked host is not allowed for Murla API: mine.openai.azure.com",
    ],
    [
      "plain http to another host",
      { baseUrl: "http://team.example.com", profile: "development", allowedHosts: ["team.example.com"] },
      "Internal Murla API endpoints must use HTTPS",
    ],
    [
      "plain http to loopback in the internal profile",
      { baseUrl: "http://127.0.0.1:8765", allowedHosts: ["127.0.0.1"] },
      "Internal Murla API endpoints must use HTTPS",
    ],
    [
      "a host not allowed",
      { baseUrl: "https://team.example.com", allowedHosts: ["other.example.com"] },
      "Murla API host is not allowlisted: team.example.com",
    ],
  ])("refuses %s", (_name, input, message) => {
    expect(() => resolveApiEndpoints(input)).toThrow(message);
    expect(() => new StreamApiConfig(input)).toThrow(message);
  });

  it.each<[string, boolean]>([
    ["api.anthropic.com", true],
    ["API.OpenAI.com.", true],
    ["murla.com", true],
    ["x.cognitiveservices.azure.com", true],
    ["europe-west4-aiplatform.googleapis.com", true],
    ["openai.com", false],
    ["team.example.com", false],
  ])("blocked host %s: %s", (host, blocked) => {
    expect(isBlockedApiHost(host)).toBe(blocked);
  });

  it.each<[string, string]>([
    ["http://localhost:8765", "development"],
    ["http://127.0.0.1", "development"],
    ["http://[::1]:9", "development"],
    ["https://team.example.com", "internal"],
    ["garbage", "internal"],
  ])("profile of %s is %s", (url, profile) => {
    expect(apiProfileFor(url)).toBe(profile);
  });

  it("builds the runtime's config from an origin alone", () => {
    const local = streamApiConfigFor("http://127.0.0.1:8765");
    expect([local.profile, local.streamUrl, local.streamTicketUrl]).toEqual([
      "development",
      "ws://127.0.0.1:8765/api/v1/transcription/stream",
      "http://127.0.0.1:8765/api/v1/workspace/stream-ticket",
    ]);
    expect(streamApiConfigFor("https://team.example.com/").streamUrl).toBe(
      "wss://team.example.com/api/v1/transcription/stream",
    );
    expect(() => streamApiConfigFor("http://team.example.com")).toThrow("Internal Murla API endpoints must use HTTPS");
  });
});

describe("the start message", () => {
  const emptyMeta = { client_version: "", platform: "", system_locale: "" };
  const emptyApp = { application_name: "", app_id: "" };

  it.each<[string, StreamStartOptions, Record<string, unknown>]>([
    [
      "no options",
      {},
      {
        stream_protocol: "raw-pcm",
        source: "live",
        language: "",
        hotwords: [],
        system_prompt: "",
        disable_ai: false,
        client_meta: emptyMeta,
        app_context: emptyApp,
      },
    ],
    [
      "every option, trimmed",
      {
        streamProtocol: "sequenced-pcm-v1",
        source: " settings-test ",
        language: " zh ",
        hotwords: ["Murla", " spaced "],
        systemPrompt: "  be brief \n",
        disableAi: true,
        clientMeta: { clientVersion: " 0.0.77 ", platform: "macos", systemLocale: "zh_CN.UTF-8 " },
        appContext: { applicationName: " Notes ", appId: " com.apple.Notes ", bundleId: "ignored" },
      },
      {
        stream_protocol: "sequenced-pcm-v1",
        source: "settings-test",
        language: "zh",
        hotwords: ["Murla", " spaced "],
        system_prompt: "be brief",
        disable_ai: true,
        client_meta: { client_version: "0.0.77", platform: "macos", system_locale: "zh_CN.UTF-8" },
        app_context: { application_name: "Notes", app_id: "com.apple.Notes" },
      },
    ],
    [
      "non-text values become empty, a blank source is live, hotwords not a list are none",
      {
        source: "  ",
        language: 7,
        systemPrompt: null,
        hotwords: "a,b",
        disableAi: 1,
        clientMeta: { clientVersion: 1 },
        appContext: { applicationName: {} },
      },
      {
        stream_protocol: "raw-pcm",
        source: "live",
        language: "",
        hotwords: [],
        system_prompt: "",
        disable_ai: true,
        client_meta: emptyMeta,
        app_context: emptyApp,
      },
    ],
    [
      "the bundle id stands in for a missing app id",
      { appContext: { applicationName: "Terminal", bundleId: " com.apple.Terminal " } },
      { app_context: { application_name: "Terminal", app_id: "com.apple.Terminal" } },
    ],
    ["an unknown protocol is raw", { streamProtocol: "opus" as never }, { stream_protocol: "raw-pcm" }],
  ])("%s", (_name, options, expected) => {
    const message = buildStartMessage(options);
    expect(message).toMatchObject({ cmd: "start", ...expected });
    expect(message).not.toHaveProperty("session_id");
  });

  it("keeps the key order of the wire format", () => {
    expect(Object.keys(buildStartMessage({}))).toEqual([
      "cmd",
      "stream_protocol",
      "source",
      "language",
      "hotwords",
      "system_prompt",
      "disable_ai",
      "client_meta",
      "app_context",
    ]);
    expect(Object.keys(buildStartMessage({}).client_meta)).toEqual(["client_version", "platform", "system_locale"]);
  });
});

// Rows that name only the fields they are about.
const some = (fields: object): unknown => expect.objectContaining(fields);

describe("event normalisation", () => {
  const capabilities = {
    asr: false,
    polish: false,
    meetingPromotionV1: false,
    sequencedAudioV1: false,
    promotionAtMs: 180000,
    reconnectBufferSec: 30,
  };

  it.each<[string, unknown, unknown]>([
    // ready
    ["ready without keys", { type: "ready" }, { type: "ready", connectionId: "", capabilities, client: "desktop" }],
    [
      "ready in snake case",
      {
        type: " ready ",
        connection_id: " c1 ",
        asr: true,
        llm: 1,
        meeting_promotion_v1: "yes",
        sequenced_audio_v1: true,
        promotion_at_ms: "5000",
        reconnect_buffer_sec: 12,
        client: "web",
      },
      {
        type: "ready",
        connectionId: "c1",
        capabilities: {
          asr: true,
          polish: true,
          meetingPromotionV1: true,
          sequencedAudioV1: true,
          promotionAtMs: 5000,
          reconnectBufferSec: 12,
        },
        client: "web",
      },
    ],
    [
      "ready in camel case",
      {
        type: "ready",
        connectionId: "c2",
        polish: true,
        meetingPromotionV1: true,
        sequencedAudioV1: 1,
        promotionAtMs: 1e3,
        reconnectBufferSec: "2.5e1",
      },
      {
        type: "ready",
        connectionId: "c2",
        capabilities: {
          asr: false,
          polish: true,
          meetingPromotionV1: true,
          sequencedAudioV1: true,
          promotionAtMs: 1000,
          reconnectBufferSec: 25,
        },
        client: "desktop",
      },
    ],
    [
      "ready: snake case wins, falsy flags are off, a non-numeric string is 0",
      {
        type: "ready",
        llm: 0,
        polish: true,
        sequenced_audio_v1: "",
        sequencedAudioV1: true,
        asr: null,
        promotion_at_ms: "soon",
        reconnect_buffer_sec: null,
      },
      {
        type: "ready",
        connectionId: "",
        capabilities: {
          asr: false,
          polish: false,
          meetingPromotionV1: false,
          sequencedAudioV1: false,
          promotionAtMs: 0,
          reconnectBufferSec: 0,
        },
        client: "desktop",
      },
    ],
    [
      "ready: the string false is a true flag",
      { type: "ready", asr: "false" },
      some({ capabilities: { ...capabilities, asr: true } }),
    ],
    // transcripts
    [
      "asr alias",
      { type: "asr", text: " hello ", revision: 3, is_final: true, duration_sec: 1.5 },
      { type: "transcript", text: "hello", revision: 3, isFinal: true, durationSec: 1.5 },
    ],
    [
      "transcript in camel case",
      { type: "transcript", text: "x", isFinal: 1, durationSec: "2" },
      { type: "transcript", text: "x", revision: 0, isFinal: true, durationSec: 2 },
    ],
    [
      "transcript without keys",
      { type: "transcript" },
      { type: "transcript", text: "", revision: 0, isFinal: false, durationSec: 0 },
    ],
    ["revision as the string 7", { type: "transcript", revision: "7" }, some({ revision: 7 })],
    ["revision -3", { type: "transcript", revision: -3 }, some({ revision: 0 })],
    ["revision 2.9", { type: "transcript", revision: 2.9 }, some({ revision: 2 })],
    ["revision as padded string 4.5", { type: "transcript", revision: " 4.5 " }, some({ revision: 4 })],
    ["revision as hex text", { type: "transcript", revision: "0x10" }, some({ revision: 0 })],
    ["revision as Infinity text", { type: "transcript", revision: "Infinity" }, some({ revision: 0 })],
    ["text that is not a string", { type: "transcript", text: 5 }, some({ text: "" })],
    // final
    [
      "final in snake case",
      {
        type: "final",
        asr_text: " raw ",
        llm_text: "Polished.",
        duration_sec: 3,
        asr_ms: 40,
        llm_ms: 12,
        asr_engine: "sphinx",
        asr_model: "en-us",
      },
      {
        type: "final",
        text: "Polished.",
        asrText: "raw",
        polishedText: "Polished.",
        durationSec: 3,
        timings: { asrMs: 40, polishMs: 12 },
        engine: { asr: "sphinx", model: "en-us" },
      },
    ],
    [
      "final in camel case",
      {
        type: "final",
        asrText: "raw",
        polishedText: "P",
        durationSec: 1,
        asrMs: 1,
        polishMs: 2,
        asrEngine: "e",
        asrModel: "m",
      },
      {
        type: "final",
        text: "P",
        asrText: "raw",
        polishedText: "P",
        durationSec: 1,
        timings: { asrMs: 1, polishMs: 2 },
        engine: { asr: "e", model: "m" },
      },
    ],
    [
      "final: empty llm_text gives way to polished_text",
      { type: "final", asr_text: "raw", llm_text: "", polished_text: "From polish." },
      some({ text: "From polish.", polishedText: "From polish." }),
    ],
    [
      "final: both empty gives the asr text",
      { type: "final", asr_text: "raw", llm_text: " ", polished_text: "" },
      some({ text: "raw", polishedText: "" }),
    ],
    ["final: polish_ms alias", { type: "final", polish_ms: "9" }, some({ timings: { asrMs: 0, polishMs: 9 } })],
    [
      "final without keys",
      { type: "final" },
      {
        type: "final",
        text: "",
        asrText: "",
        polishedText: "",
        durationSec: 0,
        timings: { asrMs: 0, polishMs: 0 },
        engine: { asr: "", model: "" },
      },
    ],
    // ended and errors
    ["done", { type: "done" }, { type: "ended" }],
    ["ended", { type: "ended", reason: "x" }, { type: "ended" }],
    ["error", { type: "error", message: " quota exceeded " }, { type: "error", message: "quota exceeded" }],
    ["error without a message", { type: "error", message: "  " }, { type: "error", message: "unknown error" }],
    ["an unknown type", { type: "hello" }, { type: "error", message: "unknown stream event: hello" }],
    ["no type", { text: "x" }, { type: "error", message: "unknown stream event: -" }],
    ["not an object", "ready", { type: "error", message: "unknown stream event: -" }],
    ["an array", [{ type: "ready" }], { type: "error", message: "unknown stream event: -" }],
    ["null", null, { type: "error", message: "unknown stream event: -" }],
    // meeting events
    [
      "promotion accepted",
      {
        type: "meeting_promotion_accepted",
        meeting_id: "m",
        segmentId: "m-segment-0",
        boundary_frame_seq: "41",
        durationSec: 180.5,
      },
      {
        type: "meeting_promotion_accepted",
        meetingId: "m",
        segmentId: "m-segment-0",
        boundaryFrameSeq: 41,
        durationSec: 180.5,
      },
    ],
    [
      "reconnect accepted",
      { type: "meeting_reconnect_accepted", meetingId: "m", last_frame_seq: 90 },
      { type: "meeting_reconnect_accepted", meetingId: "m", lastFrameSeq: 90 },
    ],
    [
      "start accepted keeps its name",
      {
        type: "meeting_start_accepted",
        meeting_id: "m",
        segment_id: "s",
        segment_index: 2,
        start_offset_ms: 6000,
        first_frame_seq: 10,
      },
      {
        type: "meeting_start_accepted",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: 2,
        startOffsetMs: 6000,
        firstFrameSeq: 10,
      },
    ],
    [
      "segment started keeps its name",
      {
        type: "meeting_segment_started",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: "3",
        startOffsetMs: 1,
        firstFrameSeq: 2,
      },
      {
        type: "meeting_segment_started",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: 3,
        startOffsetMs: 1,
        firstFrameSeq: 2,
      },
    ],
    [
      "segment transcript",
      {
        type: "meeting_segment_transcript",
        meeting_id: "m",
        segment_id: "s",
        segment_index: 0,
        stable_text: "a",
        draftText: "b",
        revision: 4,
        is_definite: false,
        start_offset_ms: 0,
        endOffsetMs: 900,
      },
      {
        type: "meeting_segment_transcript",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: 0,
        stableText: "a",
        draftText: "b",
        revision: 4,
        isDefinite: false,
        startOffsetMs: 0,
        endOffsetMs: 900,
      },
    ],
    [
      "segment final",
      {
        type: "meeting_segment_final",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: 1,
        stableText: "done",
        revision: "5",
        startOffsetMs: 10,
        end_offset_ms: 20,
      },
      {
        type: "meeting_segment_final",
        meetingId: "m",
        segmentId: "s",
        segmentIndex: 1,
        stableText: "done",
        revision: 5,
        startOffsetMs: 10,
        endOffsetMs: 20,
      },
    ],
    [
      "audio ack",
      {
        type: "meeting_audio_ack",
        meeting_id: "m",
        first_frame_seq: 1,
        lastFrameSeq: 10,
        segment_id: "s",
        segmentIndex: 0,
      },
      {
        type: "meeting_audio_ack",
        meetingId: "m",
        firstFrameSeq: 1,
        lastFrameSeq: 10,
        segmentId: "s",
        segmentIndex: 0,
      },
    ],
    [
      "state",
      { type: "meeting_state", meeting_id: "m", state: " paused ", segment_index: 2 },
      { type: "meeting_state", meetingId: "m", state: "paused", segmentIndex: 2 },
    ],
    [
      "meeting error",
      { type: "meeting_error", meetingId: "m", code: "meeting_forbidden", recoverable: "" },
      { type: "meeting_error", meetingId: "m", code: "meeting_forbidden", recoverable: false },
    ],
    [
      "meeting event without keys",
      { type: "meeting_audio_ack" },
      { type: "meeting_audio_ack", meetingId: "", firstFrameSeq: 0, lastFrameSeq: 0, segmentId: "", segmentIndex: 0 },
    ],
    [
      "an unknown meeting type",
      { type: "meeting_party" },
      { type: "error", message: "unknown stream event: meeting_party" },
    ],
  ])("%s", (_name, raw, expected) => {
    expect(normalizeStreamEvent(raw)).toEqual(expected);
  });

  it("is also the config's normaliser", () => {
    const config = new StreamApiConfig({ baseUrl: "https://a.example", allowedHosts: ["a.example"] });
    expect(config.normalizeStreamEvent({ type: "asr", text: "x" })).toEqual(
      normalizeStreamEvent({ type: "asr", text: "x" }),
    );
  });
});

describe("sequenced frames", () => {
  it("puts the number in eight big-endian bytes before the PCM", () => {
    const pcm = new Uint8Array(3200).map((_, i) => i % 251);
    const frame = encodeSequencedFrame(1, pcm);
    expect(frame.byteLength).toBe(3208);
    expect(Array.from(frame.subarray(0, 8))).toEqual([0, 0, 0, 0, 0, 0, 0, 1]);
    expect(frame.subarray(8)).toEqual(pcm);
  });

  it.each<[number, number[]]>([
    [258, [0, 0, 0, 0, 0, 0, 1, 2]],
    [2 ** 32 + 5, [0, 0, 0, 1, 0, 0, 0, 5]],
    [Number.MAX_SAFE_INTEGER, [0, 0x1f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]],
  ])("number %d", (sequence, header) => {
    expect(Array.from(encodeSequencedFrame(sequence, new ArrayBuffer(0)))).toEqual(header);
  });

  it("takes a view on part of a buffer as just that part", () => {
    const samples = new Int16Array([1, -2, 3, 4]);
    const frame = encodeSequencedFrame(9, samples.subarray(1, 3));
    expect(Array.from(frame.subarray(8))).toEqual([0xfe, 0xff, 3, 0]);
  });

  it.each([0, -1, 1.5, Number.NaN, Number.MAX_SAFE_INTEGER + 1, Infinity])("refuses sequence %d", (sequence) => {
    expect(() => encodeSequencedFrame(sequence, new Uint8Array(2))).toThrow("Invalid frame sequence");
  });
});
