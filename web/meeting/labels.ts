// Words and formats of meetings shared by the meeting window and the
// meetings page.

import type { MeetingStatus } from "../runtime/meetings";

export const SAVING_STATE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  saving: "正在保存",
  saved: "已保存",
  error: "保存暂停",
});

export const NETWORK_STATE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  connected: "网络正常",
  reconnecting: "正在重连",
  offline: "网络中断",
});

export const MEETING_STATUS_LABELS: Readonly<Record<MeetingStatus, string>> = Object.freeze({
  promoting: "正在转为会议",
  meeting_local: "本地记录中",
  recording: "录音中",
  paused: "已暂停",
  reconnecting: "正在重连",
  finalizing: "正在结束",
  completed: "已完成",
  recoverable: "等待处理",
  failed: "处理失败",
});

function labelOf(table: Readonly<Record<string, string>>, key: string | undefined, fallback: string): string {
  return key !== undefined && Object.hasOwn(table, key) ? table[key]! : fallback;
}

/** The saving label; an unknown state shows as saved. */
export function savingStateLabel(state: string | undefined): string {
  return labelOf(SAVING_STATE_LABELS, state, SAVING_STATE_LABELS.saved!);
}

/** The network label; an unknown state shows as connected. */
export function networkStateLabel(state: string | undefined): string {
  return labelOf(NETWORK_STATE_LABELS, state, NETWORK_STATE_LABELS.connected!);
}

/** The status label of the meetings page; an unknown status shows as its name. */
export function meetingStatusLabel(status: string): string {
  return labelOf(MEETING_STATUS_LABELS, status, status);
}

/** Whole seconds as hh:mm:ss (hours may take more digits); negative and non-finite values show 00:00:00. */
export function formatMeetingDuration(seconds: number): string {
  const n = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(Math.floor(n / 3600))}:${two(Math.floor((n % 3600) / 60))}:${two(n % 60)}`;
}
