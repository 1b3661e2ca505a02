import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { MeetingWindow, defaultMeetingRuntimeState, type MeetingWindowState } from "./MeetingWindow";
import { formatMeetingDuration } from "./labels";
import { settle } from "../test/support/fake-native-shell";
import { render, unmountRendered } from "../test/support/render";

const state = (patch: Partial<MeetingWindowState> = {}): MeetingWindowState => ({
  ...defaultMeetingRuntimeState,
  meetingId: "m-1",
  status: "recording",
  ...patch,
});

function deps() {
  return {
    emit: vi.fn(async () => undefined),
    hide: vi.fn(async () => undefined),
    confirm: vi.fn(async () => true),
  };
}

const byLabel = (host: HTMLElement, label: string) => host.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;

async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await settle();
  });
}

describe("meeting duration", () => {
  it.each([
    [3725.9, "01:02:05"],
    [-4, "00:00:00"],
    [59.99, "00:00:59"],
    [360000, "100:00:00"],
    [Number.NaN, "00:00:00"],
  ])("shows %s s as %s", (seconds, text) => {
    expect(formatMeetingDuration(seconds)).toBe(text);
  });
});

describe("meeting window", () => {
  it("shows segment, saving and network labels, durability with its sequence numbers, duration and transcript", () => {
    const host = render(
      <MeetingWindow
        initialState={state({
          segmentIndex: 2,
          savingState: "error",
          networkState: "reconnecting",
          durabilityState: "cloud_syncing",
          highestLocalSeq: 15,
          highestRemoteAckSeq: 12,
          durationSec: 3725.9,
          transcript: "大家好",
        })}
        deps={deps()}
      />,
    );
    expect(host.textContent).toContain("第 3 段 · 保存暂停 · 正在重连");
    expect(byLabel(host, "逐字稿保存状态").textContent).toBe("云端备份中");
    expect(host.querySelector("[data-murla-durability-seq]")?.textContent).toBe("12/15");
    expect(byLabel(host, "会议时长").textContent).toBe("01:02:05");
    expect(byLabel(host, "会议转写").textContent).toBe("大家好");
  });

  it("waits for a transcript, shows local_saved without sequence numbers by default", () => {
    const host = render(<MeetingWindow initialState={state()} deps={deps()} />);
    expect(byLabel(host, "会议转写").textContent).toBe("正在等待会议转写…");
    expect(byLabel(host, "逐字稿保存状态").textContent).toBe("本地已保存");
    expect(host.querySelector("[data-murla-durability-seq]")).toBeNull();
  });

  it.each([
    ["recording", true],
    ["reconnecting", true],
    ["paused", true],
    ["finalizing", false],
    ["completed", false],
    ["promoting", false],
  ])("enables the audio check box in %s: %s", (status, enabled) => {
    const host = render(<MeetingWindow initialState={state({ status })} deps={deps()} />);
    expect(host.querySelector<HTMLInputElement>("input[type=checkbox]")!.disabled).toBe(!enabled);
  });

  it("sends each control with the snapshot's meeting id; delete only after confirmation", async () => {
    const d = deps();
    const host = render(
      <MeetingWindow initialState={state({ audioCaptureEnabled: true, audioError: "本地录音保存失败" })} deps={d} />,
    );
    expect(host.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(true);
    expect(host.querySelector("[role=alert]")?.textContent).toBe("本地录音保存失败");
    await click(host.querySelector<HTMLInputElement>("input[type=checkbox]")!);
    await click(byLabel(host, "暂停会议录音"));
    await click(Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "结束会议")!);
    d.confirm.mockResolvedValueOnce(false);
    await click(byLabel(host, "永久删除并取消会议"));
    await click(byLabel(host, "永久删除并取消会议"));
    await click(byLabel(host, "隐藏会议窗口"));
    expect(d.emit.mock.calls).toEqual([
      ["audio", "m-1"],
      ["pause", "m-1"],
      ["stop", "m-1"],
      ["delete", "m-1"],
    ]);
    expect(d.hide).toHaveBeenCalledTimes(1);
  });

  it("offers continue while paused", async () => {
    const d = deps();
    const host = render(<MeetingWindow initialState={state({ status: "paused" })} deps={d} />);
    expect(byLabel(host, "暂停会议录音")).toBeNull();
    await click(byLabel(host, "继续会议录音"));
    expect(d.emit).toHaveBeenCalledWith("continue", "m-1");
  });

  it("without a given state follows the published snapshots and unsubscribes when it goes", async () => {
    let publish: (snapshot: MeetingWindowState) => void = () => undefined;
    const unlisten = vi.fn();
    const subscribe = vi.fn(async (handler: (snapshot: MeetingWindowState) => void) => {
      publish = handler;
      return unlisten;
    });
    const host = render(<MeetingWindow deps={{ ...deps(), subscribe }} />);
    await act(settle);
    expect(host.textContent).toContain("第 1 段 · 已保存 · 网络正常");
    act(() => publish(state({ segmentIndex: 4, transcript: "第五段文字", networkState: "offline" })));
    expect(host.textContent).toContain("第 5 段 · 已保存 · 网络中断");
    expect(byLabel(host, "会议转写").textContent).toBe("第五段文字");
    unmountRendered();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
