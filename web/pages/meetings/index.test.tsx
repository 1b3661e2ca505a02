import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../app/root/AppRoot";
import type { JournalDurabilityStatus } from "../../runtime/journal";
import { resetMeetingStartupRecoveryForTests } from "../../runtime/meetings/startup-recovery";
import {
  PreviewMeetingStore,
  type MeetingDetail,
  type MeetingSegmentRecord,
  type MeetingSessionRecord,
} from "../../runtime/meetings";
import {
  MeetingsPage,
  exportMeetingText,
  finishRecoveredMeeting,
  meetingExportFileName,
  meetingTranscript,
  mergeSegmentText,
  permanentlyDeleteMeeting,
  type MeetingsPageDeps,
} from ".";
import { installNativeShell, removeNativeShell, settle } from "../../test/support/fake-native-shell";
import { render, unmountRendered } from "../../test/support/render";

const MEETING_ID = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const INPUT_ID = "11111111-2222-4333-8444-555555555555";

function session(patch: Partial<MeetingSessionRecord> = {}): MeetingSessionRecord {
  return {
    id: MEETING_ID,
    title: "",
    status: "recoverable",
    startedAt: Date.UTC(2026, 11, 16, 1, 30),
    durationSec: 125.4,
    lastCheckpointAt: Date.UTC(2026, 11, 16, 1, 32),
    audioCaptureEnabled: false,
    inputSessionId: INPUT_ID,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

function segment(index: number, patch: Partial<MeetingSegmentRecord> = {}): MeetingSegmentRecord {
  return {
    id: `${MEETING_ID}-segment-${index}`,
    meetingId: MEETING_ID,
    segmentIndex: index,
    startedAt: 1,
    startOffsetMs: index * 1000,
    stableText: "",
    draftText: "",
    transcriptRevision: 1,
    status: "final",
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

function detail(
  sessionPatch: Partial<MeetingSessionRecord> = {},
  segments = [segment(0, { stableText: "第一段" })],
): MeetingDetail {
  return { session: session(sessionPatch), segments };
}

async function seeded(...details: MeetingDetail[]) {
  const store = new PreviewMeetingStore();
  for (const d of details) {
    await store.createPlaceholder(d.session, d.segments[0]!);
    for (const s of d.segments.slice(1)) {
      await store.checkpoint({
        ...s,
        segmentId: s.id,
        sessionStatus: d.session.status,
        durationSec: d.session.durationSec,
        checkpointAt: 1,
      });
    }
  }
  return store;
}

const deletedStatus: JournalDurabilityStatus = {
  sessionId: INPUT_ID,
  state: "deleting",
  startedAt: 1,
  endedAt: 2,
  activeElapsedMs: 0,
  highestLocalSeq: 3,
  highestRemoteAckSeq: 3,
  syncState: "pending",
  deletionState: "local_deleted_cloud_pending",
};

function journal(status: Partial<JournalDurabilityStatus> = {}) {
  return {
    getStatus: vi.fn(async () => ({
      ...deletedStatus,
      state: "finalized",
      deletionState: "none",
      syncState: "safe",
      ...status,
    })),
    requestPermanentDeletion: vi.fn(async () => deletedStatus),
  };
}

describe("meeting transcript", () => {
  it.each([
    [
      "stable text ending in the draft's start",
      { stableText: "我们今天讨论", draftText: "讨论预算" },
      "我们今天讨论预算",
    ],
    ["a draft holding the whole stable text", { stableText: "今天", draftText: "今天下午三点" }, "今天下午三点"],
    ["a final segment", { stableText: "定稿", draftText: "草稿", status: "final" as const }, "定稿"],
    ["a blank stable text", { stableText: "  ", draftText: "只有草稿" }, "只有草稿"],
    ["a stable text containing the draft", { stableText: "预算已经确认", draftText: "已经" }, "预算已经确认"],
    ["no overlap", { stableText: "甲", draftText: "乙" }, "甲乙"],
  ])("merges %s", (_name, fields, expected) => {
    expect(mergeSegmentText({ status: "draft", ...fields })).toBe(expected);
  });

  it("joins the merged segments in index order with a blank line and leaves blank ones out", () => {
    const d = detail({}, [
      segment(2, { stableText: "三" }),
      segment(0, { stableText: "一" }),
      segment(1, { stableText: " " }),
    ]);
    expect(meetingTranscript(d)).toBe("一\n\n三");
  });
});

describe("meeting export", () => {
  const december = new Date(2026, 11, 6, 23, 59);
  it.each([
    [MEETING_ID, "markdown", "murla-2026-12-06-meeting-0c1d2e3f4a5b.md"],
    ["ABCDEF00-0000-4000-8000-00000000BEEF", "txt", "murla-2026-12-06-meeting-00000000beef.txt"],
    ["", "txt", "murla-2026-12-06-meeting-meeting.txt"],
    [null, "markdown", "murla-2026-12-06-meeting-meeting.md"],
    ["会议", "txt", "murla-2026-12-06-meeting-meeting.txt"],
  ] as const)("proposes a name for id %s as %s", (id, format, name) => {
    expect(meetingExportFileName(id, format, december)).toBe(name);
    expect(name).toMatch(/^[A-Za-z0-9._-]+$/);
  });

  it("writes Markdown with title, start, rounded duration and transcript under its own filter", async () => {
    const save = vi.fn(async () => ({ canceled: false, filePath: "/tmp/x.md" }));
    const d = detail({ title: "  周会  ", durationSec: 61.6 });
    await expect(exportMeetingText(d, "markdown", { save, now: () => december })).resolves.toEqual({
      canceled: false,
      filePath: "/tmp/x.md",
    });
    const [name, content, filters] = save.mock.calls[0] as unknown as [string, string, unknown];
    expect(name).toBe("murla-2026-12-06-meeting-0c1d2e3f4a5b.md");
    const lines = content.split("\n");
    expect(lines[0]).toBe("# 周会");
    expect(lines[2]).toMatch(/^- 开始时间：2026/);
    expect(lines.slice(3)).toEqual(["- 时长：62 秒", "", "## 转写", "", "第一段"]);
    expect(filters).toEqual([{ name: "Markdown", extensions: ["md"] }]);
    await exportMeetingText(detail(), "txt", { save, now: () => december });
    expect(save.mock.calls[1]).toEqual([
      "murla-2026-12-06-meeting-0c1d2e3f4a5b.txt",
      "第一段",
      [{ name: "纯文本", extensions: ["txt"] }],
    ]);
  });
});

describe("meeting actions of the page", () => {
  it("finishes a recoverable meeting and refuses one whose status changed", async () => {
    const store = await seeded(detail());
    await expect(finishRecoveredMeeting(detail({ status: "completed" }), { store, now: () => 5 })).rejects.toThrow(
      "meeting_not_recoverable",
    );
    const done = await finishRecoveredMeeting(detail(), { store, now: () => 5 });
    expect(done).toMatchObject({ status: "completed", endedAt: 5, durationSec: 125.4 });
    const claimed = await seeded(detail({ status: "reconnecting", recoveryClaimId: "d".repeat(36) }));
    await expect(finishRecoveredMeeting(detail(), { store: claimed, now: () => 6 })).rejects.toThrow(
      "meeting_recovery_claim_lost",
    );
  });

  // Without a recorded file too: an interrupted segment's unfinished file
  // is recorded on no segment, and must go with its meeting.
  it.each([
    ["a segment with its recorded file", { audioFilePath: "/m/0.wav" }],
    ["no recorded file", {}],
  ])(
    "deletes for good with every audio file (%s): claims the meeting, deletes the input session, then the meeting",
    async (_case, audio) => {
      const store = await seeded(detail({}, [segment(0, { stableText: "a", ...audio })]));
      const deleteWithAudio = vi.spyOn(store, "deleteWithAudio");
      const rowsOnly = vi.spyOn(store, "delete");
      const transition = vi.spyOn(store, "transition");
      const j = journal();
      const deps = { store, journal: j, confirm: async () => true, now: () => 9, createClaimId: () => "c".repeat(36) };
      await expect(permanentlyDeleteMeeting(detail(), deps)).resolves.toEqual(deletedStatus);
      expect(transition.mock.calls[0]![0]).toMatchObject({
        expectedStatus: "recoverable",
        status: "recoverable",
        recoveryClaimId: "c".repeat(36),
        recoveryReason: "permanent_deletion_pending",
      });
      expect(j.requestPermanentDeletion).toHaveBeenCalledWith(INPUT_ID, 9);
      expect(deleteWithAudio).toHaveBeenCalledWith(MEETING_ID);
      expect(rowsOnly).not.toHaveBeenCalled();
      expect(await store.get(MEETING_ID)).toBeNull();

      // A retry after the meeting is gone answers the journal's deletion without asking it again.
      const retried = journal(deletedStatus);
      await expect(permanentlyDeleteMeeting(detail(), { ...deps, journal: retried })).resolves.toEqual(deletedStatus);
      expect(retried.requestPermanentDeletion).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["the meeting records again", { status: "recording" as const }, "meeting_delete_guard_lost"],
    ["a continue claimed it", { recoveryClaimId: "d".repeat(36) }, "meeting_delete_guard_lost"],
    [
      "it belongs to another input session",
      { inputSessionId: "99999999-2222-4333-8444-555555555555" },
      "meeting_delete_guard_lost",
    ],
  ])("refuses the deletion when %s meanwhile, before the journal is touched", async (_name, stored, code) => {
    const store = await seeded(detail(stored));
    const j = journal();
    const deps = { store, journal: j, confirm: async () => true, now: () => 9, createClaimId: () => "c".repeat(36) };
    await expect(permanentlyDeleteMeeting(detail(), deps)).rejects.toThrow(code);
    expect(j.requestPermanentDeletion).not.toHaveBeenCalled();
    expect(await store.get(MEETING_ID)).not.toBeNull();
  });

  it("does nothing without confirmation and refuses a journal deletion that did not commit", async () => {
    const store = await seeded(detail());
    const j = journal();
    const base = { store, journal: j, now: () => 9, createClaimId: () => "c".repeat(36) };
    await expect(
      permanentlyDeleteMeeting(detail(), { ...base, confirm: async () => Promise.reject(new Error("dialog")) }),
    ).resolves.toBeNull();
    j.requestPermanentDeletion.mockResolvedValueOnce({ ...deletedStatus, deletionState: "none" });
    await expect(permanentlyDeleteMeeting(detail(), { ...base, confirm: async () => true })).rejects.toThrow(
      "meeting_input_permanent_deletion_not_committed",
    );
    // The claim stays, so the next attempt continues with it.
    expect((await store.get(MEETING_ID))?.session.recoveryReason).toBe("permanent_deletion_pending");
    await expect(permanentlyDeleteMeeting(detail(), { ...base, confirm: async () => true })).resolves.toEqual(
      deletedStatus,
    );
  });
});

function button(host: HTMLElement, text: string): HTMLButtonElement {
  const found = Array.from(host.querySelectorAll("button")).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await settle();
  });
}

describe("meetings page", () => {
  async function page(details: MeetingDetail[], extra: Partial<MeetingsPageDeps> = {}, onCount = vi.fn()) {
    const store = await seeded(...details);
    const deps: Partial<MeetingsPageDeps> = {
      store,
      journal: journal({ syncState: "safe" }),
      emitMeetingControl: vi.fn(async () => undefined),
      confirm: async () => true,
      now: () => 7,
      createClaimId: () => "c".repeat(36),
      ...extra,
    };
    const host = render(<MeetingsPage deps={deps} onRecoveredMeetingCountChange={onCount} />);
    await act(settle);
    return { host, store, deps, onCount };
  }

  it("lists the meetings with status, durability, summary, audio chips and the waiting notice", async () => {
    const recording = detail(
      { id: "22222222-0000-4000-8000-000000000000", status: "recording", startedAt: 1, title: "进行中" },
      [{ ...segment(0), id: "x-0", meetingId: "22222222-0000-4000-8000-000000000000" }],
    );
    const waiting = detail({ durationSec: 3725 }, [
      segment(0, { stableText: "开场", audioFilePath: "/m/0.wav" }),
      segment(1, { stableText: "结论" }),
    ]);
    const { host, onCount } = await page([recording, waiting]);
    const items = host.querySelectorAll("li[data-meeting-id]");
    expect(items).toHaveLength(2);
    expect(items[0]!.getAttribute("data-meeting-id")).toBe(MEETING_ID);
    expect(host.textContent).toContain("有 1 个会议等待处理");
    expect(onCount).toHaveBeenLastCalledWith(1);
    const first = items[0] as HTMLElement;
    expect(first.textContent).toContain("等待处理");
    expect(first.querySelector("[aria-label=逐字稿保存状态]")?.textContent).toBe("双重安全");
    expect(first.textContent).toContain("1 小时 2 分钟 · 2 段 · 最近保存 ");
    expect(first.querySelector("[aria-label=本地会议录音]")?.textContent).toContain("第 1 段录音");
    expect(button(first, "删除会议和录音").disabled).toBe(false);
    const second = items[1] as HTMLElement;
    expect(second.textContent).toContain("录音中");
    expect(button(second, "删除").disabled).toBe(true);
    expect(button(second, "删除").title).toBe("会议进行中，暂不能删除");
    expect(() => button(second, "继续录音")).toThrow();
  });

  it("sends the continue request and shows the fixed failure text when an action fails", async () => {
    const { host, deps } = await page([detail()]);
    await click(button(host, "继续录音"));
    expect(deps.emitMeetingControl).toHaveBeenCalledWith("continue-as-new-segment", MEETING_ID);
    expect(host.textContent).toContain("已发送继续录音请求");
    vi.mocked(deps.emitMeetingControl!).mockRejectedValueOnce(new Error("meeting_not_recoverable"));
    await click(button(host, "继续录音"));
    expect(host.textContent).toContain("操作失败，会议文字未受影响，请重试");
    expect(host.textContent).not.toContain("meeting_not_recoverable");
  });

  it("deletes for good and shows that the cloud deletion waits; a guard lost shows the deletion failure", async () => {
    const { host, store } = await page([detail()]);
    await store.transition({ meetingId: MEETING_ID, status: "recording", durationSec: 1, updatedAt: 2 });
    await click(button(host, "删除"));
    expect(host.textContent).toContain("永久删除尚未全部完成，请重试；系统不会将其标记为已彻底删除");
    expect(await store.get(MEETING_ID)).not.toBeNull();
    await store.transition({ meetingId: MEETING_ID, status: "recoverable", durationSec: 1, updatedAt: 3 });
    await click(button(host, "删除"));
    expect(host.textContent).toContain("本机已删除，云端删除待完成");
    expect(host.textContent).toContain("还没有长语音会议");
  });

  it("loads the list again when the running meeting's status changes, not on every snapshot", async () => {
    let publish: (snapshot: unknown) => void = () => undefined;
    const { host, store } = await page([detail({ status: "reconnecting" })], {
      subscribeSnapshots: async (handler) => {
        publish = handler;
        return () => undefined;
      },
    });
    const list = vi.spyOn(store, "list");
    expect(host.querySelector("li")?.textContent).toContain("正在重连");
    await act(async () => publish({ meetingId: MEETING_ID, status: "reconnecting", durationSec: 3 }));
    await act(settle);
    expect(list).toHaveBeenCalledTimes(1);
    await act(async () => publish({ meetingId: MEETING_ID, status: "reconnecting", durationSec: 4 }));
    await act(settle);
    expect(list).toHaveBeenCalledTimes(1);
    await store.transition({ meetingId: MEETING_ID, status: "completed", durationSec: 5, updatedAt: 2 });
    await act(async () => publish({ meetingId: MEETING_ID, status: "completed", durationSec: 5 }));
    await act(settle);
    expect(list).toHaveBeenCalledTimes(2);
    expect(host.querySelector("li")?.textContent).toContain("已完成");
  });

  it("shows the empty page and loads again when the recovered count changes", async () => {
    const store = new PreviewMeetingStore();
    const list = vi.spyOn(store, "list");
    const deps = { store, journal: journal() };
    function Harness() {
      const [count, setCount] = useState(0);
      return (
        <>
          <button onClick={() => setCount(count + 1)}>bump</button>
          <MeetingsPage deps={deps} recoveredMeetingCount={count} />
        </>
      );
    }
    const host = render(<Harness />);
    await act(settle);
    expect(host.textContent).toContain("语音输入超过安全时长后，会自动转为可恢复会议。");
    expect(list).toHaveBeenCalledTimes(1);
    await store.createPlaceholder(session(), segment(0, { stableText: "新来的" }));
    await click(button(host, "bump"));
    expect(list).toHaveBeenCalledTimes(2);
    expect(host.textContent).toContain("新来的");
  });
});

describe("start-up recovery of the main window", () => {
  afterEach(() => {
    removeNativeShell();
    resetMeetingStartupRecoveryForTests();
    sessionStorage.clear();
  });

  it("marks left-over meetings recoverable once per process and shows their count; a reload only lists", async () => {
    const recoverable = session();
    const shell = installNativeShell("main")
      .answer("get_voice_trigger_status", { configured: true, key: "F13", displayLabel: "F13", setupVersion: 1 })
      .answer("meeting_mark_incomplete_recoverable", [recoverable])
      .answer("meeting_list", [recoverable]);
    render(<AppRoot />);
    await act(settle);
    expect(document.body.textContent).toContain("待恢复会议：1 个");
    unmountRendered();
    // The page is loaded again while the process, and a meeting in the overlay, go on.
    resetMeetingStartupRecoveryForTests();
    render(<AppRoot />);
    await act(settle);
    const commands = shell.calls.map((call) => call.command);
    expect(commands.filter((name) => name === "meeting_mark_incomplete_recoverable")).toHaveLength(1);
    expect(commands.filter((name) => name === "meeting_list").length).toBeGreaterThanOrEqual(2);
    expect(document.body.textContent).toContain("待恢复会议：1 个");
  });
});
