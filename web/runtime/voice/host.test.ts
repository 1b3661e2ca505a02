// The runtime host against a fake runtime and recording ports: the state
// table, the hide timers, the trigger poll and its gate, the overlay look,
// the cancel and reconnect events.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationState, DictationStateListener } from "../dictation";
import { createVoiceHost, fallbackReasonText, overlayErrorMessage, type VoiceHostPorts, type VoiceRuntime } from ".";
import type { OverlayCancelRequest } from "../../shell/native-bridge";

interface FakeRuntime extends VoiceRuntime {
  listener: DictationStateListener | null;
  state: DictationState;
  toggles: number;
  stops: number;
  cleanups: number;
  deletions: { meetingId?: string | null; inputSessionId?: string | null }[];
  ownSession: string | null;
  failDeletion: boolean;
}

function fakeRuntime(): FakeRuntime {
  const runtime: FakeRuntime = {
    listener: null,
    state: { phase: "idle" },
    toggles: 0,
    stops: 0,
    cleanups: 0,
    deletions: [],
    ownSession: null,
    failDeletion: false,
    getState: () => runtime.state,
    setStateListener: (listener) => {
      runtime.listener = listener;
    },
    toggle: async () => {
      runtime.toggles += 1;
      runtime.state = { phase: "recording", sessionId: "s-1" };
      runtime.listener?.(runtime.state);
    },
    stop: async () => {
      runtime.stops += 1;
    },
    cancel: async () => undefined,
    resolvePermanentDeletionIdentity: (_meetingId, inputSessionId) =>
      inputSessionId && inputSessionId === runtime.ownSession ? { inputSessionId } : null,
    cancelPermanently: async (meetingId, inputSessionId) => {
      runtime.deletions.push({ meetingId, inputSessionId });
      if (runtime.failDeletion) throw new Error("journal busy");
      return null;
    },
    cleanup: async () => {
      runtime.cleanups += 1;
    },
    startTranscriptSyncRecovery: async () => undefined,
    isMeetingActive: () => false,
    stopMeeting: async () => undefined,
    pauseMeeting: async () => undefined,
    continueMeeting: async () => undefined,
    startRecoveredMeeting: async () => undefined,
    toggleMeetingAudio: async () => undefined,
  };
  return runtime;
}

type Call = [string, ...unknown[]];

function harness(settings: Record<string, unknown> = {}, adjust: (runtime: FakeRuntime) => void = () => undefined) {
  const calls: Call[] = [];
  const runtimes: FakeRuntime[] = [];
  const pending: unknown[] = [];
  let takeTrigger: () => Promise<unknown> = async () => pending.shift() ?? null;
  const setTake = (take: () => Promise<unknown>) => {
    takeTrigger = take;
  };
  const handlers: Record<string, (payload?: unknown) => void> = {};
  const on =
    (name: string) =>
    <T>(handler: (payload: T) => void): (() => void) => {
      handlers[name] = handler as (payload?: unknown) => void;
      return () => {
        delete handlers[name];
      };
    };
  const ports: VoiceHostPorts = {
    createRuntime: () => {
      const runtime = fakeRuntime();
      adjust(runtime);
      runtimes.push(runtime);
      calls.push(["createRuntime"]);
      return runtime;
    },
    initBackendBaseUrl: async () => calls.push(["initBackendBaseUrl"]),
    takePendingVoiceTrigger: () => takeTrigger(),
    ackVoiceTriggerWake: async () => calls.push(["ack"]),
    setVoiceRuntimeState: async (state) => calls.push(["runtimeState", state]),
    updateOverlay: (data) => void calls.push(["update", data]),
    updateOverlayStrict: async (data) => calls.push(["updateStrict", data]),
    showOverlay: async () => calls.push(["show"]),
    hideOverlay: async () => calls.push(["hide"]),
    hideOverlayStrict: async () => calls.push(["hideStrict"]),
    getSetting: async (key, fallback) => (key in settings ? settings[key] : fallback),
    onPTTToggle: on("ptt-toggle"),
    onOverlayCancel: on("overlay-cancel"),
    onOverlayComplete: on("overlay-complete"),
    onRecorderSettingsRefresh: on("recorder-settings-refresh"),
    onRecorderOverlayRefresh: on("recorder-overlay-refresh"),
    onRecorderReconnect: on("recorder-reconnect"),
  };
  const host = createVoiceHost(ports);
  const take = (name: string) => calls.filter((c) => c[0] === name);
  const clear = () => calls.splice(0, calls.length);
  const emit = (name: string, payload?: unknown) => handlers[name]?.(payload);
  return { host, calls, runtimes, pending, handlers, take, clear, emit, setTake };
}

// The look after the first load with nothing stored: the width setting defaults to "short".
const STORED_DEFAULT_LOOK = { theme: "black-rainbow", showDuration: true, barCount: 12, baseWidth: 200 };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("state mapping", () => {
  const rows: {
    name: string;
    state: DictationState;
    update: object | null;
    show: boolean;
    native: string;
  }[] = [
    {
      name: "preparing",
      state: { phase: "preparing", sessionId: "a" },
      update: { state: "waiting", inputSessionId: "a", ...STORED_DEFAULT_LOOK },
      show: true,
      native: "idle",
    },
    {
      name: "recording",
      state: { phase: "recording", sessionId: "a", partialText: "hello" },
      update: {
        state: "listening",
        layout: "caption",
        transcriptText: "hello",
        inputSessionId: "a",
        ...STORED_DEFAULT_LOOK,
      },
      show: true,
      native: "input-recording",
    },
    {
      name: "promotion pending",
      state: { phase: "promotion_pending", sessionId: "a", partialText: "x" },
      update: {
        state: "listening",
        layout: "caption",
        transcriptText: "x",
        inputSessionId: "a",
        ...STORED_DEFAULT_LOOK,
        warning: "长时间录音将在 10 秒后进入会议模式",
        promotionCountdownSec: 10,
      },
      show: true,
      native: "input-recording",
    },
    {
      name: "promoted",
      state: { phase: "promoted", sessionId: "a" },
      update: {
        state: "meeting",
        meetingMode: true,
        meetingStatus: "recording",
        inputSessionId: "a",
        ...STORED_DEFAULT_LOOK,
      },
      show: true,
      native: "meeting-recording",
    },
    {
      name: "processing with partial text",
      state: { phase: "processing", sessionId: "a", partialText: "hi" },
      update: {
        state: "thinking",
        layout: "caption",
        transcriptText: "hi",
        inputSessionId: "a",
        ...STORED_DEFAULT_LOOK,
      },
      show: false,
      native: "idle",
    },
    {
      name: "processing without text",
      state: { phase: "processing", sessionId: "a" },
      update: { state: "thinking", layout: "base", transcriptText: "", inputSessionId: "a", ...STORED_DEFAULT_LOOK },
      show: false,
      native: "idle",
    },
    {
      name: "fallback",
      state: {
        phase: "fallback",
        sessionId: "a",
        fallbackText: "the text",
        error: { code: "insertion_failed", message: "secure_input" },
      },
      update: { state: "fallback", fallbackText: "the text", fallbackReason: "secure_input" },
      show: true,
      native: "idle",
    },
    {
      name: "idle with a final preview",
      state: { phase: "idle", lastText: "done", finalPreviewText: "done" },
      update: { state: "final", layout: "caption", finalText: "done", ...STORED_DEFAULT_LOOK },
      show: true,
      native: "idle",
    },
  ];

  it.each(rows)("$name", async ({ state, update, show, native }) => {
    const h = harness();
    await h.host.start();
    h.clear();
    h.runtimes[0]!.listener!(state);
    expect(h.take("update").map((c) => c[1])).toEqual(update ? [update] : []);
    expect(h.take("show").length).toBe(show ? 1 : 0);
    // The native state is sent when it changes; the host starts from none.
    expect(h.take("runtimeState")).toEqual([["runtimeState", native]]);
    h.host.stop();
  });

  it("shows the microphone error for 4000 ms, then hides; a promotion failure stays", async () => {
    const h = harness();
    await h.host.start();
    h.clear();
    h.runtimes[0]!.listener!({
      phase: "idle",
      error: { code: "permission_denied", message: "permission_denied", permission: "microphone" },
    });
    expect(h.take("update")[0]![1]).toEqual({
      state: "error",
      layout: "caption",
      baseWidth: 520,
      errorMessage: "麦克风未授权，请在“隐私”页允许",
      persistentError: false,
    });
    vi.advanceTimersByTime(3999);
    expect(h.take("hide")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(h.take("hide")).toHaveLength(1);

    h.clear();
    h.runtimes[0]!.listener!({ phase: "idle", error: { code: "promotion_failed", message: "x" } });
    expect(h.take("update")[0]![1]).toMatchObject({
      persistentError: true,
      errorMessage: "会议模式启动失败，录音文字已安全保存在本机",
    });
    vi.advanceTimersByTime(10_000);
    expect(h.take("hide")).toHaveLength(0);
  });

  it("hides a final after 900 ms, an idle with a last text after 900 ms, a plain idle at once; a new state cancels the hide", async () => {
    const h = harness();
    await h.host.start();
    const listener = h.runtimes[0]!.listener!;
    h.clear();
    listener({ phase: "idle", lastText: "t", finalPreviewText: "t" });
    vi.advanceTimersByTime(899);
    listener({ phase: "preparing", sessionId: "b" });
    vi.advanceTimersByTime(5000);
    expect(h.take("hide")).toHaveLength(0);

    listener({ phase: "idle", lastText: "t" });
    vi.advanceTimersByTime(899);
    expect(h.take("hide")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(h.take("hide")).toHaveLength(1);

    h.clear();
    listener({ phase: "idle" });
    expect(h.take("hide")).toHaveLength(1);
  });
});

describe("overlay error message", () => {
  it.each([
    [{ code: "permission_denied", permission: "inputMonitoring" }, "输入监控未授权，请在“隐私”页允许"],
    [{ code: "permission_denied", permission: "accessibility" }, "辅助功能未授权，识别结果将复制到剪贴板"],
    [{ message: "Workspace token is not configured" }, "团队 API 未连接，请先打开“团队”设置"],
    [{ message: "无法连接 Murla 流式 API" }, "团队 API 无法连接，请检查地址和网络"],
    [{ message: "failed to fetch" }, "团队 API 无法连接，请检查地址和网络"],
    [{ message: "HTTP 401 from the workspace" }, "团队访问令牌已失效，请在“团队”中重新连接"],
    [{ message: "No PCM received" }, "未收到麦克风声音，请检查麦克风"],
    [{ message: "录音时间过短" }, "录音时间过短，请说完后再结束"],
    [{ message: "未识别到可插入的文本" }, "未识别到语音，请靠近麦克风后重试"],
    // The first matching row wins.
    [{ message: "ECONNREFUSED after HTTP 403" }, "团队 API 无法连接，请检查地址和网络"],
    [{ message: "something else" }, "语音输入失败，请打开“设置 > 诊断”查看详情"],
  ])("%o", (error, text) => {
    expect(overlayErrorMessage(error)).toBe(text);
  });
});

describe("fallback card reason", () => {
  const diskFull = "磁盘空间已满，本次语音输入无法保存。请清理磁盘空间后重试。";
  const notStored = "本次语音输入无法保存到本机，磁盘空间可能已满。请清理磁盘空间后重试。";
  const locked = "钥匙串已锁定，本次语音输入无法加密保存。请解锁登录钥匙串后重试。";
  const keyringFailed = "钥匙串出错，本次语音输入无法加密保存。请确认登录钥匙串已解锁后重试。";
  it.each([
    // The error card's rows come first.
    ["无法连接 Murla 流式 API", "团队 API 无法连接，请检查地址和网络"],
    ["未识别到可插入的文本", "未识别到语音，请靠近麦克风后重试"],
    // The keyring, by its status.
    ["journal_keychain_create:-25308", locked],
    ["journal_keychain_read:-25308", locked],
    ["journal_keychain_create:-128", locked],
    ["journal_keychain_read:-25291", "找不到可用的钥匙串，本次语音输入无法加密保存。请确认钥匙串服务正在运行。"],
    ["journal_keychain_read:-25300", keyringFailed],
    ["journal_keychain_key_length", keyringFailed],
    // The store.
    ["journal storage error: database or disk is full", diskFull],
    ["journal storage error: disk I/O error", notStored],
    ["journal_create_storage_failed", notStored],
    ["journal_create_storage_failed_compensation_failed", notStored],
    ["recovery_audio_storage_failed", notStored],
    ["recovery_audio_queue_timeout", "录音未能及时保存到本机，本次语音输入已停止。请检查磁盘空间后重试。"],
    ["journal session is not retained", "本次语音输入已被永久删除，不再保存。"],
    // Chinese as it is; any other code or English text the generic words.
    ["识别服务繁忙，请稍后重试", "识别服务繁忙，请稍后重试"],
    ["等待识别结果超时，请检查网络后重试", "等待识别结果超时，请检查网络后重试"],
    ["recovery_audio_spool_lifecycle_in_progress", "语音输入失败，请打开“设置 > 诊断”查看详情"],
    ["unknown stream event: surprise", "语音输入失败，请打开“设置 > 诊断”查看详情"],
  ])("%s", (reason, words) => {
    expect(fallbackReasonText(reason)).toBe(words);
  });
});

describe("overlay look", () => {
  it.each([
    ["long", 24, 360],
    ["short", 12, 200],
    ["enormous", 18, 280],
  ])("stored width %s gives %i bars and base width %i", async (width, barCount, baseWidth) => {
    const h = harness({ overlayWidth: width, overlayWaveTheme: "black-blue", overlayShowDuration: "yes" });
    await h.host.start();
    h.clear();
    h.runtimes[0]!.listener!({ phase: "preparing", sessionId: "a" });
    expect(h.take("update")[0]![1]).toEqual({
      state: "waiting",
      inputSessionId: "a",
      theme: "black-blue",
      showDuration: true,
      barCount,
      baseWidth,
    });
  });

  it("a settings refresh during a recording shows the state again with the new look", async () => {
    const settings: Record<string, unknown> = {};
    const h = harness(settings);
    await h.host.start();
    h.runtimes[0]!.state = { phase: "recording", sessionId: "a", partialText: "p" };
    settings.overlayWidth = "long";
    h.clear();
    h.emit("recorder-overlay-refresh");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.take("update").map((c) => c[1])).toEqual([
      {
        state: "listening",
        layout: "caption",
        transcriptText: "p",
        inputSessionId: "a",
        theme: "black-rainbow",
        showDuration: true,
        barCount: 24,
        baseWidth: 360,
      },
    ]);
  });
});

describe("trigger poll", () => {
  it("a trigger pending before start is taken by the first poll, acknowledged and toggled once, and shown", async () => {
    const h = harness();
    h.pending.push({ source: "key", reason: "tap", recordingActive: false });
    await h.host.start();
    expect(h.runtimes[0]!.toggles).toBe(1);
    expect(h.take("ack")).toHaveLength(1);
    // The dictation it started is on screen although the listener came later.
    expect(h.take("update").map((c) => (c[1] as { state: string }).state)).toContain("listening");
    h.emit("ptt-toggle");
    await vi.advanceTimersByTimeAsync(500);
    expect(h.runtimes[0]!.toggles).toBe(1);
    h.host.stop();
  });

  it("the trigger works while the start-up sync recovery is still waiting for the workspace", async () => {
    let recoveries = 0;
    // A workspace that never answers: the recovery never settles.
    const h = harness({}, (runtime) => {
      runtime.startTranscriptSyncRecovery = () => {
        recoveries += 1;
        return new Promise<void>(() => undefined);
      };
    });
    h.pending.push({ source: "key", reason: "tap", recordingActive: false });
    await h.host.start();
    expect(recoveries).toBe(1);
    expect(h.runtimes[0]!.toggles).toBe(1);
    // A later tap is acted on too.
    h.runtimes[0]!.state = { phase: "idle" };
    h.pending.push({ source: "key" });
    h.emit("ptt-toggle");
    await vi.advanceTimersByTimeAsync(120);
    expect(h.runtimes[0]!.toggles).toBe(2);
    h.host.stop();
  });

  it("the 120 ms poll and the ptt-toggle event act on one trigger once", async () => {
    const h = harness();
    await h.host.start();
    h.pending.push({ source: "key" });
    h.emit("ptt-toggle");
    await vi.advanceTimersByTimeAsync(120);
    await vi.advanceTimersByTimeAsync(240);
    expect(h.runtimes[0]!.toggles).toBe(1);
    h.host.stop();
    h.pending.push({ source: "key" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.runtimes[0]!.toggles).toBe(1);
    expect(h.runtimes[0]!.cleanups).toBe(1);
    expect(Object.keys(h.handlers)).toEqual([]);
  });

  it("a ptt-toggle that arrives while a poll is in flight is acted on when that poll ends, not at the next tick", async () => {
    const h = harness();
    await h.host.start();
    const runtime = h.runtimes[0]!;
    // The timer's poll asks the slot while it is still empty; the tap lands
    // (slot filled, event emitted) before that answer is back.
    let answerFirst: (value: unknown) => void = () => undefined;
    const answers: unknown[] = [];
    h.setTake(() => {
      if (answers.length === 0) {
        answers.push("held");
        return new Promise((resolve) => {
          answerFirst = resolve;
        });
      }
      answers.push("taken");
      return Promise.resolve(h.pending.shift() ?? null);
    });
    await vi.advanceTimersByTimeAsync(120);
    expect(answers).toEqual(["held"]);
    h.pending.push({ source: "key" });
    h.emit("ptt-toggle");
    answerFirst(null);
    // Only the promises settle here: no tick of the 120 ms timer passes.
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual(["held", "taken"]);
    expect(runtime.toggles).toBe(1);
    expect(h.take("ack")).toHaveLength(1);
    h.host.stop();
  });

  it("a ptt-toggle while no poll runs polls at once, and one during a poll adds a single poll", async () => {
    const h = harness();
    await h.host.start();
    let takes = 0;
    h.setTake(() => {
      takes += 1;
      return Promise.resolve(h.pending.shift() ?? null);
    });
    h.pending.push({ source: "key" });
    h.emit("ptt-toggle");
    h.emit("ptt-toggle");
    h.emit("ptt-toggle");
    await vi.advanceTimersByTimeAsync(0);
    // The first event polls; the two during it ask for one more poll together.
    expect(takes).toBe(2);
    expect(h.runtimes[0]!.toggles).toBe(1);
    h.host.stop();
  });

  it("a trigger taken while a permanent deletion is pending is acknowledged and dropped", async () => {
    const h = harness();
    await h.host.start();
    const runtime = h.runtimes[0]!;
    runtime.ownSession = "s-9";
    runtime.failDeletion = true;
    h.emit("overlay-cancel", { inputSessionId: "s-9" } satisfies OverlayCancelRequest);
    await vi.advanceTimersByTimeAsync(0);
    expect(runtime.deletions).toEqual([{ meetingId: undefined, inputSessionId: "s-9" }]);
    expect(h.host.coordinator.blocksVoiceStart()).toBe(true);
    expect(h.take("update").map((c) => c[1])).toContainEqual(
      expect.objectContaining({
        state: "error",
        permanentDeletionRetry: true,
        errorMessage: "永久删除尚未全部完成，请重试；系统不会将其标记为已彻底删除",
      }),
    );

    h.clear();
    h.pending.push({ source: "key" });
    await vi.advanceTimersByTimeAsync(120);
    expect(h.take("ack")).toHaveLength(1);
    expect(runtime.toggles).toBe(0);

    // The retry from the overlay's button finishes it; voice starts again.
    runtime.failDeletion = false;
    h.emit("overlay-cancel", { inputSessionId: "s-9" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.host.coordinator.blocksVoiceStart()).toBe(false);
    expect(h.take("updateStrict")[0]![1]).toMatchObject({
      state: "hidden",
      permanentDeletionRetry: false,
      persistentError: false,
    });
    expect(h.take("hideStrict")).toHaveLength(1);
    h.host.stop();
  });
});

describe("events", () => {
  it.each([
    ["no payload", undefined],
    ["no input session", { meetingId: "m-1" }],
    ["a session that is not the runtime's", { inputSessionId: "other" }],
  ])("overlay-cancel with %s deletes nothing", async (_name, payload) => {
    const h = harness();
    await h.host.start();
    h.runtimes[0]!.ownSession = "mine";
    h.emit("overlay-cancel", payload ?? {});
    await vi.advanceTimersByTimeAsync(0);
    expect(h.runtimes[0]!.deletions).toEqual([]);
  });

  it("overlay-complete stops the dictation", async () => {
    const h = harness();
    await h.host.start();
    h.emit("overlay-complete");
    expect(h.runtimes[0]!.stops).toBe(1);
  });

  it("a reconnect resolves the backend again, cleans the old runtime and listens to the new one", async () => {
    const h = harness();
    await h.host.start();
    h.clear();
    h.emit("recorder-reconnect");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.map((c) => c[0])).toEqual(["initBackendBaseUrl", "createRuntime"]);
    const [old, next] = h.runtimes;
    expect(old!.cleanups).toBe(1);
    expect(old!.listener).toBeNull();
    expect(h.host.runtime()).toBe(next);
    h.pending.push({ source: "key" });
    await vi.advanceTimersByTimeAsync(120);
    expect(next!.toggles).toBe(1);
    expect(old!.toggles).toBe(0);
    expect(h.take("update").map((c) => (c[1] as { state: string }).state)).toEqual(["listening"]);
    h.host.stop();
  });

  it("a second start does nothing", async () => {
    const h = harness();
    await h.host.start();
    await h.host.start();
    expect(h.runtimes).toHaveLength(1);
  });
});
