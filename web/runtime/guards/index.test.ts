import { describe, expect, it, vi } from "vitest";
import {
  CANCEL_MEETING_DIALOG,
  PermanentDeletionCoordinator,
  confirmCancelMeeting,
  requestOrRetryPermanentDeletion,
  resolvePermanentDeletionTarget,
  runVoiceTriggerWake,
  samePermanentDeletionIdentity,
  transcriptDurabilityLabel,
  transcriptDurabilityState,
  type PermanentDeletionIdentity,
  type TranscriptDurabilityState,
} from ".";

const A: PermanentDeletionIdentity = { inputSessionId: "a" };
const B: PermanentDeletionIdentity = { inputSessionId: "b" };
const MEETING_A: PermanentDeletionIdentity = { inputSessionId: "a", meetingId: "m" };

/** A coordinator whose three options a test scripts call by call; every call is logged. */
function coordinator(
  script: { cancel?: Array<"ok" | "fail">; clear?: Array<boolean | "throw">; showFails?: boolean } = {},
) {
  const log: string[] = [];
  const cancel = [...(script.cancel ?? [])];
  const clear = [...(script.clear ?? [])];
  const c = new PermanentDeletionCoordinator({
    cancelPermanently: async (identity) => {
      log.push(`cancel ${identity.inputSessionId}${identity.meetingId ? `/${identity.meetingId}` : ""}`);
      if ((cancel.shift() ?? "ok") === "fail") throw new Error("journal_deletion_prepare_failed");
    },
    showRetry: async (identity, complete) => {
      log.push(`showRetry ${identity.inputSessionId} ${complete}`);
      if (script.showFails) throw new Error("overlay gone");
    },
    clearRetry: async () => {
      log.push("clearRetry");
      const answer = clear.shift() ?? true;
      if (answer === "throw") throw new Error("hide failed");
      return answer;
    },
  });
  return { c, log };
}

describe("PermanentDeletionCoordinator", () => {
  it.each<[string, Parameters<typeof coordinator>[0], boolean, string[], boolean]>([
    ["everything succeeds", {}, true, ["cancel a", "clearRetry"], false],
    ["the data deletion fails", { cancel: ["fail"] }, false, ["cancel a", "showRetry a false"], true],
    ["the clean-up answers false", { clear: [false] }, false, ["cancel a", "clearRetry", "showRetry a true"], true],
    ["the clean-up fails", { clear: ["throw"] }, false, ["cancel a", "clearRetry", "showRetry a true"], true],
    [
      "the retry card fails as well",
      { cancel: ["fail"], showFails: true },
      false,
      ["cancel a", "showRetry a false"],
      true,
    ],
  ])("request: %s", async (_name, script, result, calls, pending) => {
    const { c, log } = coordinator(script);
    expect(await c.request(A)).toBe(result);
    expect(log).toEqual(calls);
    expect(c.hasPending()).toBe(pending);
    expect(c.blocksVoiceStart()).toBe(pending);
  });

  it("a retry after a failed data deletion deletes again, after a failed clean-up only cleans up", async () => {
    const failedData = coordinator({ cancel: ["fail", "ok"] });
    await failedData.c.request(A);
    expect(await failedData.c.retry(A)).toBe(true);
    expect(failedData.log).toEqual(["cancel a", "showRetry a false", "cancel a", "clearRetry"]);
    expect(failedData.c.blocksVoiceStart()).toBe(false);

    const failedCleanup = coordinator({ clear: [false, true] });
    await failedCleanup.c.request(A);
    expect(await failedCleanup.c.request(A)).toBe(true);
    expect(failedCleanup.log).toEqual(["cancel a", "clearRetry", "showRetry a true", "clearRetry"]);
    expect(failedCleanup.c.hasPending()).toBe(false);
  });

  it.each<[string, (c: PermanentDeletionCoordinator) => Promise<boolean>]>([
    ["a request without an input session id", (c) => c.request({ meetingId: "m" })],
    ["a retry with nothing pending", (c) => c.retry(A)],
  ])("%s answers false and does nothing", async (_name, act) => {
    const { c, log } = coordinator();
    expect(await act(c)).toBe(false);
    expect(log).toEqual([]);
  });

  it("while one identity's deletion is pending, another identity's request and retry answer false", async () => {
    const { c, log } = coordinator({ cancel: ["fail"] });
    await c.request(A);
    log.length = 0;
    expect(await c.request(B)).toBe(false);
    expect(await c.retry(B)).toBe(false);
    expect(await c.retry(MEETING_A)).toBe(false);
    expect(log).toEqual([]);
    expect(c.hasPending()).toBe(true);
  });

  it("a request during an operation gets its promise for the same identity and false for another", async () => {
    let finishCancel: () => void = () => {};
    const cancelPermanently = vi.fn(() => new Promise<void>((resolve) => (finishCancel = resolve)));
    const c = new PermanentDeletionCoordinator({ cancelPermanently, showRetry: vi.fn(), clearRetry: () => true });
    const first = c.request(MEETING_A);
    expect(c.blocksVoiceStart()).toBe(true);
    expect(c.hasPending()).toBe(false);
    expect(c.request({ ...MEETING_A })).toBe(first);
    expect(await c.request(A)).toBe(false);
    expect(await c.retry(MEETING_A)).toBe(false);
    await Promise.resolve();
    finishCancel();
    expect(await first).toBe(true);
    expect(cancelPermanently).toHaveBeenCalledTimes(1);
    expect(cancelPermanently).toHaveBeenCalledWith(MEETING_A);
    expect(c.blocksVoiceStart()).toBe(false);
  });

  it("works on a copy of the identity", async () => {
    const seen: PermanentDeletionIdentity[] = [];
    const c = new PermanentDeletionCoordinator({
      cancelPermanently: (id) => seen.push(id),
      showRetry: () => {},
      clearRetry: () => true,
    });
    const identity = { inputSessionId: "a" };
    const done = c.request(identity);
    identity.inputSessionId = "changed";
    await done;
    expect(seen).toEqual([{ inputSessionId: "a" }]);
  });
});

describe("identities", () => {
  it.each<[PermanentDeletionIdentity, PermanentDeletionIdentity, boolean]>([
    [A, { inputSessionId: "a" }, true],
    [MEETING_A, { meetingId: "m", inputSessionId: "a" }, true],
    [A, MEETING_A, false],
    [A, B, false],
    [{}, {}, true],
  ])("%j and %j: %s", (a, b, same) => {
    expect(samePermanentDeletionIdentity(a, b)).toBe(same);
  });

  it("request-or-retry retries when something is pending, else requests, and needs an input session id", async () => {
    const calls: string[] = [];
    const fake = (pending: boolean) => ({
      hasPending: () => pending,
      request: async (id: PermanentDeletionIdentity) => (calls.push(`request ${id.inputSessionId}`), true),
      retry: async (id: PermanentDeletionIdentity) => (calls.push(`retry ${id.inputSessionId}`), true),
    });
    expect(await requestOrRetryPermanentDeletion(A, fake(true))).toBe(true);
    expect(await requestOrRetryPermanentDeletion(B, fake(false))).toBe(true);
    expect(await requestOrRetryPermanentDeletion({ meetingId: "m" }, fake(true))).toBe(false);
    expect(await requestOrRetryPermanentDeletion(null, fake(false))).toBe(false);
    expect(calls).toEqual(["retry a", "request b"]);
  });

  it("resolution asks the resolver only with an input session id", async () => {
    const resolver = vi.fn(async (id: PermanentDeletionIdentity) => ({ ...id, meetingId: "m" }));
    expect(await resolvePermanentDeletionTarget({ meetingId: "m" }, resolver)).toBeNull();
    expect(await resolvePermanentDeletionTarget({ inputSessionId: "" }, resolver)).toBeNull();
    expect(resolver).not.toHaveBeenCalled();
    expect(await resolvePermanentDeletionTarget(A, resolver)).toEqual(MEETING_A);
    expect(await resolvePermanentDeletionTarget(B, () => null)).toBeNull();
  });
});

describe("runVoiceTriggerWake", () => {
  it.each<[string, { trigger: unknown; suppressed?: boolean; blocked?: boolean }, boolean, string[]]>([
    ["no pending trigger", { trigger: null }, false, ["take"]],
    [
      "a suppressed trigger stays taken but unacknowledged",
      { trigger: { source: "key" }, suppressed: true },
      false,
      ["take", "isSuppressed"],
    ],
    [
      "a trigger while a deletion blocks voice start is acknowledged and dropped",
      { trigger: { source: "key" }, blocked: true },
      false,
      ["take", "isSuppressed", "acknowledge", "blocksVoiceStart"],
    ],
    [
      "a trigger starts the dictation",
      { trigger: { source: "key" } },
      true,
      ["take", "isSuppressed", "acknowledge", "blocksVoiceStart", "start"],
    ],
  ])("%s", async (_name, setup, started, calls) => {
    const log: string[] = [];
    const result = await runVoiceTriggerWake({
      take: async () => (log.push("take"), setup.trigger),
      isSuppressed: () => (log.push("isSuppressed"), setup.suppressed === true),
      acknowledge: async () => void log.push("acknowledge"),
      blocksVoiceStart: () => (log.push("blocksVoiceStart"), setup.blocked === true),
      start: async () => void log.push("start"),
    });
    expect(result).toBe(started);
    expect(log).toEqual(calls);
  });

  it("waits for the start before it answers, and passes a failing step on", async () => {
    let started = false;
    const steps = {
      take: () => "trigger",
      isSuppressed: () => false,
      acknowledge: () => {},
      blocksVoiceStart: () => false,
      start: () => new Promise<void>((resolve) => setTimeout(() => ((started = true), resolve()), 5)),
    };
    expect(await runVoiceTriggerWake(steps)).toBe(true);
    expect(started).toBe(true);
    const start = vi.fn();
    await expect(
      runVoiceTriggerWake({ ...steps, acknowledge: () => Promise.reject("ack failed"), start }),
    ).rejects.toBe("ack failed");
    expect(start).not.toHaveBeenCalled();
  });
});

describe("transcriptDurabilityState", () => {
  const status = (patch: Record<string, unknown>) => ({
    sessionId: "s",
    state: "recording",
    highestRemoteAckSeq: 0,
    syncState: "pending",
    deletionState: "retained",
    ...patch,
  });
  it.each<[string, Record<string, unknown>, TranscriptDurabilityState, string]>([
    ["deleted", { deletionState: "deleted", syncState: "safe", state: "deleted" }, "deleted", "已彻底删除"],
    [
      "local deletion with the cloud pending, whatever the sync state",
      { deletionState: "local_deleted_cloud_pending", syncState: "conflict", state: "recoverable" },
      "cloud_delete_pending",
      "本机已删除，云端删除待完成",
    ],
    ["recoverable", { state: "recoverable", syncState: "safe" }, "recovered", "已恢复"],
    ["sign-in needed", { syncState: "auth_required" }, "auth_required", "同步需要登录"],
    ["conflict", { syncState: "conflict" }, "integrity_conflict", "完整性异常"],
    ["safe", { syncState: "safe", state: "completed" }, "double_safe", "双重安全"],
    ["syncing", { syncState: "syncing" }, "cloud_syncing", "云端备份中"],
    ["pending with acknowledgements", { syncState: "pending", highestRemoteAckSeq: 3 }, "cloud_syncing", "云端备份中"],
    ["pending without acknowledgements", { syncState: "pending", highestRemoteAckSeq: 0 }, "local_saved", "本地已保存"],
    ["an unknown sync state", { syncState: "unsupported" }, "local_saved", "本地已保存"],
  ])("%s", (_name, patch, state, label) => {
    expect(transcriptDurabilityState(status(patch))).toBe(state);
    expect(transcriptDurabilityLabel(state)).toBe(label);
  });

  it("reads no status as local_saved", () => {
    expect(transcriptDurabilityState(null)).toBe("local_saved");
    expect(transcriptDurabilityLabel("toString")).toBe("本地已保存");
  });
});

describe("confirmCancelMeeting", () => {
  it.each<[string, () => Promise<string | null>, boolean]>([
    ["the delete button", async () => "永久删除并取消", true],
    ["the keep-recording button", async () => "继续录音", false],
    ["closed without a button", async () => null, false],
    ["a failing dialog", () => Promise.reject("dialog unavailable"), false],
  ])("%s", async (_name, answer, confirmed) => {
    const dialog = vi.fn(answer);
    expect(await confirmCancelMeeting(dialog)).toBe(confirmed);
    expect(dialog).toHaveBeenCalledWith(CANCEL_MEETING_DIALOG);
  });
});
