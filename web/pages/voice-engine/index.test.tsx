import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AiServicePage } from "../ai-service";
import { VoiceEnginePage } from ".";
import { createClipPlayer, type ClipAudioContext, type ClipPlayer } from "./clip-player";
import { runRecognitionTest } from "./recognition-test";
import { currentBackendBaseUrl, defaultBackendBaseUrl, initBackendBaseUrl } from "../../runtime/workspace";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { button, click, field, statusText, type } from "../../test/support/page-controls";

// The streaming itself is tested against the workspace server (voice-engine-recognition.test.ts);
// here the page's use of its answer.
vi.mock("./recognition-test", async (original) => ({
  ...(await original<typeof import("./recognition-test")>()),
  runRecognitionTest: vi.fn(),
}));

const DEFAULT_ORIGIN = defaultBackendBaseUrl;
const CLIP = btoa("RIFF" + "\0".repeat(40) + "\x01\x02");

function engineShell(initial: Record<string, unknown> = {}) {
  const stored = new Map<string, unknown>(Object.entries(initial));
  const shell = installNativeShell("main")
    .answer("store_get", (args: { key: string }) => (stored.has(args.key) ? stored.get(args.key) : null))
    .answer("store_set", (args: { key: string; value: unknown }) => {
      stored.set(args.key, args.value);
      return null;
    })
    .answer("set_trusted_backend_url", (args: { value: string }) => args.value.toLowerCase())
    .answer("get_test_audio_b64", CLIP);
  return { shell, stored };
}

function writesAndEvents(shell: FakeNativeShell): string[] {
  return shell.calls.flatMap((c) => {
    if (c.command === "store_set") return [`set ${String(c.args.key)}=${JSON.stringify(c.args.value)}`];
    if (c.command === "plugin:event|emit") return [`emit ${String(c.args.event)}`];
    return [];
  });
}

/** /healthz answering `status` with `body`, or failing as an unreachable host does. */
function health(answer: { status: number; body?: unknown } | "unreachable") {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => {
    if (answer === "unreachable") throw new TypeError("Load failed");
    return new Response(JSON.stringify(answer.body ?? {}), { status: answer.status });
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

async function showPage(player?: ClipPlayer) {
  const host = render(<VoiceEnginePage player={player} />);
  await act(settle);
  return host;
}

async function press(host: HTMLElement, text: string) {
  click(host, text);
  for (let i = 0; i < 4; i += 1) await act(settle);
}

afterEach(() => {
  removeNativeShell();
  vi.unstubAllGlobals();
});

describe("voice engine page", () => {
  it("stores the one work mode over another stored value and shows the stored language", async () => {
    const { shell } = engineShell({ workMode: "local", "server.language": "en" });
    const host = await showPage();
    expect(writesAndEvents(shell)).toEqual(['set workMode="server"']);
    expect(button(host, "英文").getAttribute("aria-pressed")).toBe("true");
    expect(host.querySelector("[data-murla-stream-status]")?.textContent).toBe("未连接");
  });

  it("choosing the work mode stores it, then refreshes and reconnects the runtime", async () => {
    const { shell } = engineShell({ workMode: "server" });
    const host = await showPage();
    const mode = Array.from(host.querySelectorAll("button")).find((b) => b.textContent?.includes("Murla API 模式"))!;
    act(() => mode.click());
    await act(settle);
    expect(writesAndEvents(shell)).toEqual([
      'set workMode="server"',
      "emit recorder-settings-refresh",
      "emit recorder-reconnect",
    ]);
  });

  it("stores a chosen language at once", async () => {
    const { shell } = engineShell();
    const host = await showPage();
    await press(host, "中文");
    expect(writesAndEvents(shell)).toEqual(['set server.language="zh"']);
    expect(button(host, "中文").getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["  ", "unreachable", "请先输入服务地址", "未连接", 0],
    [
      "http://127.0.0.1:9000//",
      { status: 200, body: { asr: true, llm: false, status: "ok" } },
      "连接成功：ASR=on，LLM=off",
      "已连接",
      1,
    ],
    ["http://127.0.0.1:9000", { status: 503 }, "连接失败：Error: HTTP 503", "连接失败", 1],
    ["http://127.0.0.1:9000", "unreachable", "连接失败：TypeError: Load failed", "连接失败", 1],
  ] as const)("testing %j with %j shows %s", async (typed, answer, line, pill, requests) => {
    engineShell();
    const fetchMock = health(answer);
    const host = await showPage();
    type(field(host, "服务地址"), typed);
    await press(host, "测试连接");
    expect(statusText(host)).toBe(line);
    expect(host.querySelector("[data-murla-stream-status]")?.textContent).toBe(pill);
    expect(fetchMock).toHaveBeenCalledTimes(requests);
    if (requests > 0) expect(fetchMock).toHaveBeenCalledWith("http://127.0.0.1:9000/healthz", { cache: "no-store" });
  });

  // The voice runtime hears "recorder-reconnect" once after every change of
  // the origin, reachable or not, and after a good check of the same origin.
  it.each([
    ["", DEFAULT_ORIGIN, null, "服务地址不能为空", []],
    ["not a url", DEFAULT_ORIGIN, null, "服务地址格式不正确", []],
    [
      "https://Voice.Corp/",
      DEFAULT_ORIGIN,
      { status: 200, body: { asr: true, llm: true } },
      "已保存，连接成功：ASR=on，LLM=on",
      ["emit recorder-reconnect"],
    ],
    [
      "https://voice.corp",
      DEFAULT_ORIGIN,
      { status: 500 },
      "已保存，但连接失败：Error: HTTP 500",
      ["emit recorder-reconnect"],
    ],
    [
      "https://voice.corp",
      "https://voice.corp",
      { status: 200, body: { asr: true, llm: false } },
      "已保存，连接成功：ASR=on，LLM=off",
      ["emit recorder-reconnect"],
    ],
    ["https://voice.corp", "https://voice.corp", { status: 500 }, "已保存，但连接失败：Error: HTTP 500", []],
  ] as const)("saving %j over %j shows %s", async (typed, from, answer, line, events) => {
    const { shell } = engineShell({ backendBaseUrl: from });
    await initBackendBaseUrl();
    shell.calls.length = 0;
    const fetchMock = health(answer ?? "unreachable");
    const host = await showPage();
    type(field(host, "服务地址"), typed);
    await press(host, "保存");
    expect(statusText(host)).toBe(line);
    expect(writesAndEvents(shell)).toEqual(events);
    expect(shell.commands().includes("set_trusted_backend_url")).toBe(answer !== null);
    if (answer !== null) {
      expect(field(host, "服务地址").value).toBe("https://voice.corp");
      expect(fetchMock.mock.calls[0]![0]).toBe(`${typed.replace(/\/+$/, "")}/healthz`);
    }
  });

  it("a refused trust dialog shows the refusal and checks nothing further", async () => {
    const { shell } = engineShell();
    shell.fail("set_trusted_backend_url", "用户取消了团队服务器信任确认");
    const fetchMock = health({ status: 200 });
    const host = await showPage();
    type(field(host, "服务地址"), "https://voice.corp");
    await press(host, "保存");
    expect(statusText(host)).toBe("保存失败：用户取消了团队服务器信任确认");
    expect(fetchMock).not.toHaveBeenCalled();
    expect(writesAndEvents(shell)).toEqual([]);
    expect(field(host, "服务地址").value).toBe("https://voice.corp");
  });

  it("plays the clip's bytes, pauses on a second press and resets when playback ends", async () => {
    engineShell();
    let ended: (() => void) | null = null;
    const player: ClipPlayer = {
      play: vi.fn(async (_wav: Uint8Array, onEnded: () => void) => void (ended = onEnded)),
      stop: vi.fn(),
    };
    const host = await showPage(player);
    await press(host, "播放");
    expect(Array.from((player.play as ReturnType<typeof vi.fn>).mock.calls[0]![0] as Uint8Array).slice(0, 4)).toEqual([
      82, 73, 70, 70,
    ]);
    await press(host, "暂停");
    expect(player.stop).toHaveBeenCalled();
    await press(host, "播放");
    act(() => ended!());
    expect(button(host, "播放")).toBeDefined();
  });
});

describe("recognition test result", () => {
  it.each([
    [
      { text: "你好世界", asrMs: 412, durationSec: 3.050625 },
      ["Murla API", "服务端 ASR", "语音 3.1s", "ASR 412ms + LLM 0ms"],
      "你好世界",
      "已连接",
    ],
    [
      { text: "", asrMs: 90, durationSec: 0.04 },
      ["Murla API", "服务端 ASR", "语音 0.0s", "ASR 90ms + LLM 0ms"],
      "（无识别结果）",
      "已连接",
    ],
    [
      new Error("识别测试超时"),
      ["server", "-", "语音 0.0s", "ASR 0ms + LLM 0ms"],
      "测试失败: Error: 识别测试超时",
      "连接失败",
    ],
  ])("an answer %j shows %j and %s", async (answer, lines, text, pill) => {
    const { shell } = engineShell();
    const run = vi.mocked(runRecognitionTest);
    if (answer instanceof Error) run.mockRejectedValueOnce(answer);
    else run.mockResolvedValueOnce(answer);
    const host = await showPage();
    await press(host, "开始测试");
    expect(run).toHaveBeenCalledWith(currentBackendBaseUrl(), CLIP);
    expect(shell.commands()).toContain("get_test_audio_b64");
    const box = host.querySelector("[data-murla-recognition-result]") as HTMLElement;
    expect(Array.from(box.querySelectorAll("span")).map((n) => n.textContent)).toEqual(lines);
    expect(box.lastElementChild?.textContent).toBe(text);
    expect(host.querySelector("[data-murla-stream-status]")?.textContent).toBe(pill);
    expect(button(host, "开始测试").disabled).toBe(false);
  });
});

describe("clip player", () => {
  it("plays a decoded buffer through Web Audio and starts over after a stop", async () => {
    const sources: Array<{
      start: ReturnType<typeof vi.fn>;
      stop: ReturnType<typeof vi.fn>;
      onended: (() => void) | null;
    }> = [];
    const decoded: number[] = [];
    const context: ClipAudioContext = {
      destination: {} as AudioNode,
      decodeAudioData: async (data) => {
        decoded.push(data.byteLength);
        return {} as AudioBuffer;
      },
      resume: async () => {},
      createBufferSource: () => {
        const source = {
          buffer: null,
          start: vi.fn(),
          stop: vi.fn(),
          connect: vi.fn(),
          disconnect: vi.fn(),
          onended: null as (() => void) | null,
        };
        sources.push(source);
        return source as unknown as AudioBufferSourceNode;
      },
    };
    const player = createClipPlayer(() => context);
    const onEnded = vi.fn();
    const wav = new Uint8Array(48);
    await player.play(wav, onEnded);
    expect(wav.byteLength).toBe(48);
    player.stop();
    expect(sources[0]!.stop).toHaveBeenCalled();
    await player.play(wav, onEnded);
    sources[1]!.onended!();
    expect(decoded).toEqual([48, 48]);
    expect(sources.map((s) => s.start.mock.calls.length)).toEqual([1, 1]);
    expect(onEnded).toHaveBeenCalledTimes(1);
  });
});

describe("AI service page", () => {
  it("states where AI processing happens and touches nothing", () => {
    const shell = installNativeShell("main");
    const host = render(<AiServicePage />);
    expect(host.querySelector("h1")?.textContent).toBe("AI 供应商");
    for (const label of ["Murla API 托管", "客户端不存云密钥", "不直连第三方模型", "后端统一审计"])
      expect(host.textContent).toContain(label);
    expect(shell.calls).toEqual([]);
  });
});
