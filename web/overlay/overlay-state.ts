// What the overlay view shows, built up from the overlay payloads the native
// window state sends ("overlay-state" update objects and the merged payload of
// get_overlay_state), and the texts and colours derived from it.
//
// A payload is applied key by key: each item changes only when its key holds
// a value of the expected JSON type, so a malformed key leaves the rest of
// the update intact.

import { fallbackReasonText } from "../runtime/voice";

export type OverlayTheme = "black-white" | "black-blue" | "black-rainbow";

export interface OverlayViewState {
  readonly state: string;
  readonly bars: readonly number[];
  readonly elapsed: number;
  readonly showDuration: boolean;
  readonly theme: OverlayTheme;
  readonly fallbackText: string;
  readonly fallbackReason: string;
  readonly errorMessage: string;
  readonly warning: string;
  readonly promotionCountdown: number;
  readonly persistentError: boolean;
  readonly transcriptText: string;
  readonly finalText: string;
  readonly inputSessionId: string;
  readonly meetingId: string;
  readonly meetingStatus: string;
  readonly meetingDurationSec: number;
  readonly meetingSegmentIndex: number;
  readonly meetingSavingState: string;
  readonly meetingNetworkState: string;
  readonly permanentDeletionRetry: boolean;
  /** How long the thinking progress line takes to fill, in seconds. */
  readonly thinkingSeconds: number;
}

/** Height of a bar at rest, in pixels. */
export const RESTING_BAR_HEIGHT = 3;
export const DEFAULT_BAR_COUNT = 24;
export const MIN_BAR_COUNT = 8;
export const MAX_BAR_COUNT = 32;

function restingBars(count: number): number[] {
  return new Array<number>(count).fill(RESTING_BAR_HEIGHT);
}

export const INITIAL_OVERLAY_VIEW_STATE: OverlayViewState = Object.freeze({
  state: "hidden",
  bars: Object.freeze(restingBars(DEFAULT_BAR_COUNT)),
  elapsed: 0,
  showDuration: true,
  theme: "black-blue",
  fallbackText: "",
  fallbackReason: "",
  errorMessage: "",
  warning: "",
  promotionCountdown: 0,
  persistentError: false,
  transcriptText: "",
  finalText: "",
  inputSessionId: "",
  meetingId: "",
  meetingStatus: "recording",
  meetingDurationSec: 0,
  meetingSegmentIndex: 0,
  meetingSavingState: "saved",
  meetingNetworkState: "connected",
  permanentDeletionRetry: false,
  thinkingSeconds: 0,
});

const THEMES: readonly OverlayTheme[] = ["black-white", "black-blue", "black-rainbow"];

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBarList = (v: unknown): v is number[] => Array.isArray(v) && v.length > 0 && v.every(isNumber);
const isNonEmptyString = (v: unknown): v is string => typeof v === "string" && v.length > 0;

/** Duration of the thinking progress line for a recording of `elapsed` seconds. */
export function thinkingSecondsFor(elapsed: number): number {
  if (elapsed <= 5) return 2;
  if (elapsed <= 15) return 3;
  if (elapsed <= 30) return 4;
  if (elapsed <= 60) return 5;
  if (elapsed <= 120) return 7;
  if (elapsed <= 180) return 9;
  if (elapsed <= 240) return 11;
  return 13;
}

/** What a new dictation ("waiting") sets back to the initial values. */
const NEW_DICTATION_KEYS = [
  "elapsed",
  "warning",
  "promotionCountdown",
  "persistentError",
  "transcriptText",
  "finalText",
  "meetingId",
  "meetingStatus",
  "meetingDurationSec",
  "meetingSegmentIndex",
  "meetingSavingState",
  "meetingNetworkState",
  "permanentDeletionRetry",
] as const satisfies readonly (keyof OverlayViewState)[];

const STRING_KEYS = [
  "fallbackText",
  "errorMessage",
  "warning",
  "transcriptText",
  "finalText",
  "inputSessionId",
  "meetingId",
] as const;
const NON_EMPTY_KEYS = ["meetingStatus", "meetingSavingState", "meetingNetworkState"] as const;
const NUMBER_KEYS = ["meetingDurationSec", "meetingSegmentIndex"] as const;

/**
 * The view state after one payload. Anything that is not a JSON object (the
 * stored payload may be null) changes nothing.
 */
export function applyOverlayPayload(current: OverlayViewState, payload: unknown): OverlayViewState {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return current;
  const p = payload as Readonly<Record<string, unknown>>;
  const next: Mutable<OverlayViewState> = { ...current };

  const state = isNonEmptyString(p.state) ? p.state : "";
  if (state) next.state = state;

  if (isBarList(p.bars)) {
    next.bars = p.bars.slice();
  } else if (isNumber(p.barCount) && p.barCount >= MIN_BAR_COUNT && p.barCount <= MAX_BAR_COUNT) {
    next.bars = restingBars(Math.round(p.barCount));
  }
  if (isNumber(p.elapsedSec)) next.elapsed = p.elapsedSec;
  if (typeof p.showDuration === "boolean") next.showDuration = p.showDuration;
  if ("theme" in p) next.theme = THEMES.find((t) => t === p.theme) ?? "black-blue";

  for (const key of STRING_KEYS) {
    const value = p[key];
    if (typeof value === "string") next[key] = value;
  }
  // The paste command sends a null reason when it has none.
  if (typeof p.fallbackReason === "string") next.fallbackReason = p.fallbackReason;
  else if (p.fallbackReason === null) next.fallbackReason = "";
  for (const key of NON_EMPTY_KEYS) {
    const value = p[key];
    if (isNonEmptyString(value)) next[key] = value;
  }
  for (const key of NUMBER_KEYS) {
    const value = p[key];
    if (isNumber(value)) next[key] = value;
  }
  if (isNumber(p.promotionCountdownSec)) next.promotionCountdown = Math.max(0, Math.round(p.promotionCountdownSec));
  if (typeof p.persistentError === "boolean") next.persistentError = p.persistentError;

  if (typeof p.permanentDeletionRetry === "boolean") next.permanentDeletionRetry = p.permanentDeletionRetry;
  else if (state && state !== "error") next.permanentDeletionRetry = false;

  if (state && state !== "listening") next.bars = restingBars(next.bars.length);
  if (state === "thinking") next.thinkingSeconds = thinkingSecondsFor(next.elapsed);
  if (state === "waiting") {
    // A new dictation: what the last one showed is gone (back to the initial
    // values), except the fallback card's text and reason and the last error
    // message; the input session is the payload's.
    for (const key of NEW_DICTATION_KEYS) Object.assign(next, { [key]: INITIAL_OVERLAY_VIEW_STATE[key] });
    next.inputSessionId = typeof p.inputSessionId === "string" ? p.inputSessionId : "";
  }
  return next;
}

// Derived values.

/** The running time: whole seconds and "s". */
export function durationText(view: OverlayViewState): string {
  return `${Math.floor(view.elapsed)}s`;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** HH:MM:SS of the meeting's duration (or of the elapsed time when that is longer). */
export function meetingClock(view: OverlayViewState): string {
  const total = Math.max(0, Math.floor(Math.max(view.elapsed, view.meetingDurationSec)));
  return `${twoDigits(Math.floor(total / 3600))}:${twoDigits(Math.floor((total % 3600) / 60))}:${twoDigits(total % 60)}`;
}

/** Seconds before a long recording becomes a meeting; 0 when no countdown is shown. */
export function promotionCountdown(view: OverlayViewState): number {
  if (view.warning === "" || view.promotionCountdown <= 0) return 0;
  return Math.max(1, Math.ceil(view.promotionCountdown - Math.max(0, view.elapsed - 170)));
}

/** The status line of the listening caption. */
export function listeningStatusLine(view: OverlayViewState): string {
  const countdown = promotionCountdown(view);
  if (countdown > 0) return `长时间录音将在 ${countdown} 秒后进入会议模式`;
  return view.warning || "正在聆听";
}

export function captionText(view: OverlayViewState): string {
  if (view.state === "error") return view.errorMessage;
  if (view.state === "final") return view.finalText;
  return view.transcriptText;
}

/** How far the caption track moves up so its last lines show in the viewport. */
export function captionOffsetFor(trackHeight: number, viewportHeight: number): number {
  return Math.max(0, Math.ceil(trackHeight - viewportHeight));
}

/** Whether the view shows the caption card. */
export function isCaptionMode(view: OverlayViewState): boolean {
  if (view.state === "listening" || view.state === "error") return true;
  return (view.state === "thinking" || view.state === "final") && captionText(view) !== "";
}

/** The text for `value` in `texts`, else `otherwise`. */
function textOf(texts: ReadonlyMap<string, string>, value: string, otherwise: string): string {
  return texts.get(value) ?? otherwise;
}

const MEETING_STATUS_TEXTS: ReadonlyMap<string, string> = new Map([
  ["paused", "会议已暂停"],
  ["reconnecting", "会议正在重连"],
  ["finalizing", "会议正在保存"],
]);
const MEETING_NETWORK_TEXTS: ReadonlyMap<string, string> = new Map([
  ["offline", "网络中断，已本地保存"],
  ["reconnecting", "正在重连"],
]);
const MEETING_SAVING_TEXTS: ReadonlyMap<string, string> = new Map([
  ["error", "保存暂停"],
  ["saving", "正在保存"],
]);

export function meetingStatusText(view: OverlayViewState): string {
  return textOf(MEETING_STATUS_TEXTS, view.meetingStatus, "会议录音中");
}

export function meetingNetworkText(view: OverlayViewState): string {
  return textOf(MEETING_NETWORK_TEXTS, view.meetingNetworkState, "网络正常");
}

export function meetingSavingText(view: OverlayViewState): string {
  return textOf(MEETING_SAVING_TEXTS, view.meetingSavingState, "已保存");
}

/**
 * Reason codes of a refused or failed insertion (the paste command's reasons
 * and the runtime's own code for a failure without one). After any of them
 * the text is already on the pasteboard.
 */
export const INSERTION_FAILURE_REASONS: ReadonlySet<string> = new Set([
  "target_activation_failed",
  "target_process_missing",
  "accessibility_permission_denied",
  "cg_event_source_unavailable",
  "cg_keydown_unavailable",
  "cg_keyup_unavailable",
  "clipboard_write_failed",
  "no_writable_target",
  "insertion_failed",
  "native_unavailable",
]);

/** Whether the fallback card follows a refused insertion (the text was copied) rather than a failed dictation. */
export function followsRefusedInsertion(view: OverlayViewState): boolean {
  return view.fallbackReason === "" || INSERTION_FAILURE_REASONS.has(view.fallbackReason);
}

/** The line under the card's message after a failed dictation: the failure in words; none after a refused insertion. */
export function fallbackReasonDetail(view: OverlayViewState): string {
  return followsRefusedInsertion(view) ? "" : fallbackReasonText(view.fallbackReason);
}

/** The fallback card's message. */
export function fallbackMessage(view: OverlayViewState): string {
  if (view.fallbackReason === "accessibility_permission_denied") {
    return "辅助功能权限尚未生效，文本已复制。请重新添加 Murla 后再试。";
  }
  if (followsRefusedInsertion(view)) return "当前目标未接受自动写入，文本已经复制到剪贴板。";
  // A stream or durability failure: the runtime put nothing on the pasteboard.
  return "语音输入未能完成。点击确认可将识别到的文本复制到剪贴板。";
}

// Colours by theme.

/** Colour of bar `index` of `count` bars shown. */
export function barColor(theme: OverlayTheme, index: number, count: number): string {
  const t = index / Math.max(1, count - 1);
  const fromMiddle = Math.abs(t - 0.5);
  switch (theme) {
    case "black-white":
      return "#f1f5f9";
    case "black-blue":
      return `hsl(${190 + Math.round(30 * t)}, 90%, ${62 - Math.round(14 * fromMiddle)}%)`;
    case "black-rainbow":
      return `hsl(${140 - Math.round(110 * t)}, 95%, ${64 - Math.round(12 * fromMiddle)}%)`;
  }
}
