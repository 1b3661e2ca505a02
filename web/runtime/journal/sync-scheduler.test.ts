// The transcript sync scheduler with a fake native bridge whose uploads the
// tests settle by hand.

import { describe, expect, it } from "vitest";
import {
  createTranscriptSyncScheduler,
  TRANSCRIPT_SYNC_NOT_REQUESTED,
  type JournalDurabilityStatus,
  type TranscriptSyncSchedulerDeps,
} from ".";

function status(sessionId: string, highestRemoteAckSeq = 0): JournalDurabilityStatus {
  return {
    sessionId,
    state: "completed",
    startedAt: 1,
    endedAt: 2,
    activeElapsedMs: 1,
    highestLocalSeq: 3,
    highestRemoteAckSeq,
    syncState: "pending",
    deletionState: "retained",
  };
}

interface Pending {
  baseUrl: string;
  sessionId: string;
  resolve: (value: JournalDurabilityStatus) => void;
  reject: (error: Error) => void;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

function fakeBridge(options: { deletions?: () => Promise<JournalDurabilityStatus[]> } = {}) {
  const uploads: Pending[] = [];
  const deletionCalls: string[] = [];
  const bridge: TranscriptSyncSchedulerDeps["bridge"] = {
    syncSession: (baseUrl, sessionId) =>
      new Promise((resolve, reject) => uploads.push({ baseUrl, sessionId, resolve, reject })),
    syncDeletions: (baseUrl) => {
      deletionCalls.push(baseUrl);
      return options.deletions ? options.deletions() : Promise.resolve([]);
    },
  };
  return { bridge, uploads, deletionCalls };
}

describe("transcript sync scheduler", () => {
  it("folds any number of requests during an upload into one follow-up", async () => {
    const fake = fakeBridge();
    const seen: JournalDurabilityStatus[] = [];
    let base = "http://127.0.0.1:1";
    const scheduler = createTranscriptSyncScheduler({
      bridge: fake.bridge,
      baseUrl: () => base,
      onStatus: (s) => seen.push(s),
    });
    scheduler.request("a");
    scheduler.request("b");
    for (let i = 0; i < 5; i++) scheduler.request("a");
    expect(fake.uploads.map((u) => u.sessionId)).toEqual(["a", "b"]);

    // The backend address is read again for the follow-up.
    base = "http://127.0.0.1:2";
    const flushed = scheduler.flush("a");
    fake.uploads[0]!.resolve(status("a", 1));
    await settle();
    expect(fake.uploads.map((u) => `${u.sessionId}@${u.baseUrl}`)).toEqual([
      "a@http://127.0.0.1:1",
      "b@http://127.0.0.1:1",
      "a@http://127.0.0.1:2",
    ]);
    fake.uploads[2]!.resolve(status("a", 3));
    // flush waits for the follow-up that started while it waited.
    await expect(flushed).resolves.toEqual(status("a", 3));
    expect(seen.map((s) => s.highestRemoteAckSeq)).toEqual([1, 3]);
    await settle();
    expect(fake.uploads).toHaveLength(3);
  });

  it("a failed upload is swallowed, still starts the queued follow-up and fails flush", async () => {
    const fake = fakeBridge();
    const scheduler = createTranscriptSyncScheduler({ bridge: fake.bridge, baseUrl: "u" });
    scheduler.request("a");
    const flushed = scheduler.flush("a");
    scheduler.request("a");
    fake.uploads[0]!.reject(new Error("团队访问令牌未配置"));
    await expect(flushed).rejects.toThrow("团队访问令牌未配置");
    await settle();
    expect(fake.uploads).toHaveLength(2);
    fake.uploads[1]!.resolve(status("a"));
    await settle();
    scheduler.request("a");
    expect(fake.uploads).toHaveLength(3);
  });

  it("flush of a session never asked for reads its status, or fails without a reader", async () => {
    const fake = fakeBridge();
    const withReader = createTranscriptSyncScheduler({
      bridge: fake.bridge,
      baseUrl: "u",
      readStatus: async (id) => status(id, 7),
    });
    await expect(withReader.flush("a")).resolves.toEqual(status("a", 7));
    const without = createTranscriptSyncScheduler({ bridge: fake.bridge, baseUrl: "u" });
    await expect(without.flush("a")).rejects.toThrow(TRANSCRIPT_SYNC_NOT_REQUESTED);
    expect(fake.uploads).toHaveLength(0);
  });

  it("after dispose requests are ignored and a queued follow-up is dropped", async () => {
    const fake = fakeBridge();
    const seen: string[] = [];
    const scheduler = createTranscriptSyncScheduler({
      bridge: fake.bridge,
      baseUrl: "u",
      onStatus: (s) => seen.push(s.sessionId),
    });
    scheduler.request("a");
    scheduler.request("a");
    scheduler.dispose();
    scheduler.request("b");
    fake.uploads[0]!.resolve(status("a"));
    await settle();
    // The upload in flight still delivers its status.
    expect(seen).toEqual(["a"]);
    expect(fake.uploads.map((u) => u.sessionId)).toEqual(["a"]);
    await scheduler.startRecovery();
    expect(fake.deletionCalls).toEqual([]);
  });

  it("start-up sends the deletions first, then uploads every recoverable session and waits for them", async () => {
    const fake = fakeBridge({ deletions: async () => [status("gone")] });
    const seen: string[] = [];
    const scheduler = createTranscriptSyncScheduler({
      bridge: fake.bridge,
      baseUrl: "http://127.0.0.1:9",
      listRecoverableSessions: async () => ["r1", "r2"],
      onStatus: (s) => seen.push(s.sessionId),
    });
    let done = false;
    const recovery = scheduler.startRecovery().then(() => {
      done = true;
    });
    await settle();
    expect(fake.deletionCalls).toEqual(["http://127.0.0.1:9"]);
    expect(fake.uploads.map((u) => u.sessionId)).toEqual(["r1", "r2"]);
    fake.uploads[0]!.reject(new Error("transcript_sync_ack_invalid"));
    await settle();
    expect(done).toBe(false);
    fake.uploads[1]!.resolve(status("r2"));
    await recovery;
    expect(seen).toEqual(["gone", "r2"]);
  });

  it("a failing deletion call ends the start-up run before any upload", async () => {
    const fake = fakeBridge({ deletions: () => Promise.reject(new Error("Murla 服务地址无效")) });
    const scheduler = createTranscriptSyncScheduler({
      bridge: fake.bridge,
      baseUrl: "bad",
      listRecoverableSessions: async () => ["r1"],
    });
    await expect(scheduler.startRecovery()).rejects.toThrow("Murla 服务地址无效");
    expect(fake.uploads).toHaveLength(0);
    // The scheduler keeps working for later writes.
    scheduler.request("r1");
    expect(fake.uploads).toHaveLength(1);
  });
});
