import { describe, expect, it } from "vitest";
import {
  applyOverlayPayload,
  barColor,
  captionOffsetFor,
  captionText,
  fallbackMessage,
  INITIAL_OVERLAY_VIEW_STATE,
  isCaptionMode,
  listeningStatusLine,
  meetingClock,
  meetingNetworkText,
  meetingSavingText,
  meetingStatusText,
  promotionCountdown,
  type OverlayViewState,
} from "./overlay-state";

/** The view state after each payload in turn, from the initial state. */
const after = (...payloads: unknown[]): OverlayViewState =>
  payloads.reduce<OverlayViewState>(applyOverlayPayload, INITIAL_OVERLAY_VIEW_STATE);

describe("applying a payload", () => {
  it("starts hidden with 24 resting bars, the blue theme and the duration shown", () => {
    expect(INITIAL_OVERLAY_VIEW_STATE).toMatchObject({
      state: "hidden",
      bars: new Array(24).fill(3),
      elapsed: 0,
      showDuration: true,
      theme: "black-blue",
      meetingStatus: "recording",
      meetingSavingState: "saved",
      meetingNetworkState: "connected",
      permanentDeletionRetry: false,
    });
  });

  it.each<[string, unknown, Partial<OverlayViewState>]>([
    ["barCount 40 is out of range", { barCount: 40 }, { bars: new Array(24).fill(3) }],
    ["barCount 7 is out of range", { barCount: 7 }, { bars: new Array(24).fill(3) }],
    ["barCount 12 gives 12 resting bars", { barCount: 12 }, { bars: new Array(12).fill(3) }],
    ["barCount 8.4 is rounded", { barCount: 8.4 }, { bars: new Array(8).fill(3) }],
    ["a barCount text is ignored", { barCount: "12" }, { bars: new Array(24).fill(3) }],
    ["bars replace the bars", { bars: [4, 9, 2] }, { bars: [4, 9, 2] }],
    ["bars win over barCount", { bars: [5, 6], barCount: 12 }, { bars: [5, 6] }],
    ["empty bars let barCount count", { bars: [], barCount: 10 }, { bars: new Array(10).fill(3) }],
    ["bars holding a text are ignored", { bars: [4, "x"] }, { bars: new Array(24).fill(3) }],
    ["an empty state is ignored", { state: "" }, { state: "hidden" }],
    ["a state that is no text is ignored", { state: 4 }, { state: "hidden" }],
    ["elapsedSec", { elapsedSec: 12.5 }, { elapsed: 12.5 }],
    ["elapsedSec as text is ignored", { elapsedSec: "12" }, { elapsed: 0 }],
    ["showDuration false", { showDuration: false }, { showDuration: false }],
    ["showDuration as number is ignored", { showDuration: 0 }, { showDuration: true }],
    ["theme black-white", { theme: "black-white" }, { theme: "black-white" }],
    ["theme black-rainbow", { theme: "black-rainbow" }, { theme: "black-rainbow" }],
    [
      "texts of the same name",
      {
        fallbackText: "a",
        fallbackReason: "b",
        errorMessage: "c",
        warning: "d",
        transcriptText: "e",
        finalText: "f",
        inputSessionId: "g",
        meetingId: "h",
      },
      {
        fallbackText: "a",
        fallbackReason: "b",
        errorMessage: "c",
        warning: "d",
        transcriptText: "e",
        finalText: "f",
        inputSessionId: "g",
        meetingId: "h",
      },
    ],
    [
      "a text key holding a number is ignored",
      { transcriptText: 3, fallbackText: null },
      { transcriptText: "", fallbackText: "" },
    ],
    ["promotionCountdownSec is rounded", { promotionCountdownSec: 9.6 }, { promotionCountdown: 10 }],
    ["a negative promotionCountdownSec gives 0", { promotionCountdownSec: -3 }, { promotionCountdown: 0 }],
    ["persistentError", { persistentError: true }, { persistentError: true }],
    [
      "meeting texts when not empty",
      { meetingStatus: "paused", meetingSavingState: "saving", meetingNetworkState: "offline" },
      { meetingStatus: "paused", meetingSavingState: "saving", meetingNetworkState: "offline" },
    ],
    [
      "empty meeting texts are ignored",
      { meetingStatus: "", meetingSavingState: "", meetingNetworkState: "" },
      { meetingStatus: "recording", meetingSavingState: "saved", meetingNetworkState: "connected" },
    ],
    [
      "meeting numbers",
      { meetingDurationSec: 61, meetingSegmentIndex: 2 },
      { meetingDurationSec: 61, meetingSegmentIndex: 2 },
    ],
    ["permanentDeletionRetry", { permanentDeletionRetry: true }, { permanentDeletionRetry: true }],
  ])("%s", (_name, payload, expected) => {
    expect(after(payload)).toMatchObject(expected);
  });

  it.each([
    ["an unknown text", "neon"],
    ["a number", 3],
    ["null", null],
  ])("gives black-blue for a theme that is %s", (_name, theme) => {
    expect(after({ theme: "black-white" }, { theme }).theme).toBe("black-blue");
  });

  it("takes a null fallback reason as no reason, as the paste command sends it", () => {
    expect(
      after({ fallbackReason: "stream lost" }, { state: "fallback", fallbackText: "t", fallbackReason: null })
        .fallbackReason,
    ).toBe("");
  });

  it.each([null, 3, "listening", [{ state: "listening" }]])(
    "leaves the state as it is for the payload %j",
    (payload) => {
      const before = after({ state: "listening", transcriptText: "hi" });
      expect(applyOverlayPayload(before, payload)).toBe(before);
    },
  );

  it.each<[string, Record<string, unknown>, boolean]>([
    ["another non-empty state clears it", { state: "listening" }, false],
    ["the error state keeps it", { state: "error" }, true],
    ["an update without a state keeps it", { elapsedSec: 4 }, true],
    ["an explicit value wins", { state: "listening", permanentDeletionRetry: true }, true],
  ])("permanentDeletionRetry: %s", (_name, payload, expected) => {
    expect(after({ state: "error", permanentDeletionRetry: true }, payload).permanentDeletionRetry).toBe(expected);
  });

  it("rests the bars in every state but listening, keeping their number", () => {
    const listening = after({ barCount: 12 }, { state: "listening", bars: [9, 12, 7] });
    expect(listening.bars).toEqual([9, 12, 7]);
    expect(applyOverlayPayload(listening, { bars: [5, 5, 5, 5] }).bars).toEqual([5, 5, 5, 5]);
    for (const state of ["waiting", "thinking", "final", "error", "fallback", "meeting", "hidden"]) {
      expect(applyOverlayPayload(listening, { state, bars: [8, 8] }).bars).toEqual([3, 3]);
    }
  });

  it.each([
    [0, 2],
    [5, 2],
    [5.5, 3],
    [15, 3],
    [20, 4],
    [30, 4],
    [45, 5],
    [60, 5],
    [90, 7],
    [120, 7],
    [180, 9],
    [240, 11],
    [241, 13],
    [900, 13],
  ])("gives the thinking line %2$i s after %1$s s of recording", (elapsedSec, seconds) => {
    expect(after({ state: "listening" }, { state: "thinking", elapsedSec }).thinkingSeconds).toBe(seconds);
    // Without elapsedSec in the thinking update, the last known time counts.
    expect(after({ state: "listening", elapsedSec }, { state: "thinking" }).thinkingSeconds).toBe(seconds);
  });

  it("starts a new dictation on waiting, keeping the fallback card's texts and the error message", () => {
    const busy = after(
      {
        state: "listening",
        bars: [9, 9],
        elapsedSec: 40,
        warning: "w",
        promotionCountdownSec: 5,
        persistentError: true,
      },
      { transcriptText: "t", finalText: "f", inputSessionId: "s1", meetingId: "m1", meetingStatus: "paused" },
      { meetingDurationSec: 9, meetingSegmentIndex: 3, meetingSavingState: "error", meetingNetworkState: "offline" },
      { fallbackText: "fb", fallbackReason: "no_writable_target", errorMessage: "err", permanentDeletionRetry: true },
    );
    expect(applyOverlayPayload(busy, { state: "waiting", inputSessionId: "s2", elapsedSec: 7 })).toEqual({
      ...busy,
      state: "waiting",
      bars: [3, 3],
      elapsed: 0,
      warning: "",
      promotionCountdown: 0,
      persistentError: false,
      transcriptText: "",
      finalText: "",
      inputSessionId: "s2",
      meetingId: "",
      meetingStatus: "recording",
      meetingDurationSec: 0,
      meetingSegmentIndex: 0,
      meetingSavingState: "saved",
      meetingNetworkState: "connected",
      permanentDeletionRetry: false,
    });
    expect(applyOverlayPayload(busy, { state: "waiting" }).inputSessionId).toBe("");
  });
});

describe("derived values", () => {
  it.each([
    [0, 0, "00:00:00"],
    [3725, 0, "01:02:05"],
    [0, 3725.9, "01:02:05"],
    [59, 61, "00:01:01"],
    [360000, 0, "100:00:00"],
  ])("meeting clock for duration %s and elapsed %s is %s", (meetingDurationSec, elapsedSec, clock) => {
    expect(meetingClock(after({ meetingDurationSec, elapsedSec }))).toBe(clock);
  });

  it.each<[string, Record<string, unknown>, number, string]>([
    [
      "175 s with a warning and 10 s left",
      { elapsedSec: 175, warning: "w", promotionCountdownSec: 10 },
      5,
      "长时间录音将在 5 秒后进入会议模式",
    ],
    [
      "before 170 s the full countdown",
      { elapsedSec: 100, warning: "w", promotionCountdownSec: 10 },
      10,
      "长时间录音将在 10 秒后进入会议模式",
    ],
    [
      "past the countdown at least 1",
      { elapsedSec: 190, warning: "w", promotionCountdownSec: 10 },
      1,
      "长时间录音将在 1 秒后进入会议模式",
    ],
    ["a countdown without a warning", { elapsedSec: 175, promotionCountdownSec: 10 }, 0, "正在聆听"],
    ["a warning without a countdown", { elapsedSec: 175, warning: "麦克风音量过低" }, 0, "麦克风音量过低"],
    ["nothing", {}, 0, "正在聆听"],
  ])("status line while listening: %s", (_name, payload, countdown, line) => {
    const view = after({ state: "listening", ...payload });
    expect(promotionCountdown(view)).toBe(countdown);
    expect(listeningStatusLine(view)).toBe(line);
  });

  it.each<[string, string, boolean]>([
    ["listening", "transcript", true],
    ["error", "error message", true],
    ["thinking", "transcript", true],
    ["final", "final", true],
    // Waiting starts a new dictation, which has no transcript yet.
    ["waiting", "", false],
    ["hidden", "transcript", false],
    ["fallback", "transcript", false],
    ["meeting", "transcript", false],
  ])("in state %s the caption shows %j (caption mode: %s)", (state, shown, mode) => {
    const view = after({ transcriptText: "transcript", finalText: "final", errorMessage: "error message" }, { state });
    expect(captionText(view)).toBe(shown);
    expect(isCaptionMode(view)).toBe(mode);
  });

  it.each([
    ["listening", true],
    ["error", true],
    ["thinking", false],
    ["final", false],
  ])("state %s without any text is caption mode: %s", (state, mode) => {
    expect(isCaptionMode(after({ state }))).toBe(mode);
  });

  it.each([
    ["meetingStatus", "paused", meetingStatusText, "会议已暂停"],
    ["meetingStatus", "reconnecting", meetingStatusText, "会议正在重连"],
    ["meetingStatus", "finalizing", meetingStatusText, "会议正在保存"],
    ["meetingStatus", "recording", meetingStatusText, "会议录音中"],
    ["meetingStatus", "other", meetingStatusText, "会议录音中"],
    ["meetingNetworkState", "offline", meetingNetworkText, "网络中断，已本地保存"],
    ["meetingNetworkState", "reconnecting", meetingNetworkText, "正在重连"],
    ["meetingNetworkState", "connected", meetingNetworkText, "网络正常"],
    ["meetingSavingState", "error", meetingSavingText, "保存暂停"],
    ["meetingSavingState", "saving", meetingSavingText, "正在保存"],
    ["meetingSavingState", "saved", meetingSavingText, "已保存"],
  ] as const)("%s %s reads %4$s", (key, value, text, expected) => {
    expect(text(after({ [key]: value }))).toBe(expected);
  });

  it.each([
    ["accessibility_permission_denied", "辅助功能权限尚未生效，文本已复制。请重新添加 Murla 后再试。"],
    ["no_writable_target", "当前目标未接受自动写入，文本已经复制到剪贴板。"],
    ["target_activation_failed", "当前目标未接受自动写入，文本已经复制到剪贴板。"],
    ["insertion_failed", "当前目标未接受自动写入，文本已经复制到剪贴板。"],
    ["", "当前目标未接受自动写入，文本已经复制到剪贴板。"],
    // A stream failure: the runtime hands its error text and has copied nothing.
    ["无法连接 Murla 流式 API", "语音输入未能完成。点击确认可将识别到的文本复制到剪贴板。"],
  ])("fallback reason %j reads %s", (fallbackReason, message) => {
    expect(fallbackMessage(after({ state: "fallback", fallbackReason }))).toBe(message);
  });

  it.each([
    ["black-white", 0, 18, "#f1f5f9"],
    ["black-white", 17, 18, "#f1f5f9"],
    ["black-blue", 0, 18, "hsl(190, 90%, 55%)"],
    ["black-blue", 17, 18, "hsl(220, 90%, 55%)"],
    ["black-blue", 6, 13, "hsl(205, 90%, 62%)"],
    ["black-blue", 3, 12, "hsl(198, 90%, 59%)"],
    ["black-rainbow", 0, 24, "hsl(140, 95%, 58%)"],
    ["black-rainbow", 23, 24, "hsl(30, 95%, 58%)"],
    ["black-rainbow", 5, 11, "hsl(85, 95%, 64%)"],
    ["black-blue", 0, 1, "hsl(190, 90%, 55%)"],
  ] as const)("%s bar %i of %i is %s", (theme, index, count, colour) => {
    expect(barColor(theme, index, count)).toBe(colour);
  });

  it.each([
    [72, 72, 0],
    [48, 72, 0],
    [120, 72, 48],
    [96.2, 72, 25],
  ])("a track %s high in a viewport %s high moves up %s", (track, viewport, offset) => {
    expect(captionOffsetFor(track, viewport)).toBe(offset);
  });
});
