import { afterEach, describe, expect, it } from "vitest";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";
import { journalStatus, SESSION_A, SESSION_B } from "../../test/support/journal-fixtures";
import {
  InputJournalClient,
  PreviewInputJournal,
  withTranscriptSyncRequests,
  type AppendJournalEventInput,
  type AppendRecoveryAudioChunkInput,
} from ".";

afterEach(() => {
  removeNativeShell();
});

function event(sessionId: string, revision: number): AppendJournalEventInput {
  return {
    eventId: `e-${revision}`,
    sessionId,
    eventType: "transcript_revision",
    revision,
    endOffsetMs: 1_200,
    text: "你好",
    createdAt: 5,
  };
}

const chunk: AppendRecoveryAudioChunkInput = {
  chunkId: `recovery:${SESSION_A}:1:1`,
  sessionId: SESSION_A,
  firstFrameSeq: 1,
  lastFrameSeq: 1,
  sampleRate: 16_000,
  pcmBase64: "AAA=",
  createdAt: 5,
};

const status = journalStatus();

describe("native journal client", () => {
  it.each([
    {
      call: (j: InputJournalClient) => j.createSession({ sessionId: SESSION_A, startedAt: 7 }),
      command: "input_journal_create_session",
      args: { input: { sessionId: SESSION_A, startedAt: 7 } },
      answer: null,
      result: undefined,
    },
    {
      call: (j: InputJournalClient) => j.appendEvent(event(SESSION_A, 2)),
      command: "input_journal_append_event",
      args: { input: event(SESSION_A, 2) },
      answer: { eventSeq: 3, highestLocalSeq: 3 },
      result: { eventSeq: 3, highestLocalSeq: 3 },
    },
    {
      call: (j: InputJournalClient) => j.appendAudioChunk(chunk),
      command: "input_journal_append_audio_chunk",
      args: { input: chunk },
      answer: null,
      result: undefined,
    },
    {
      call: (j: InputJournalClient) => j.finalizeSession(SESSION_A, 90, 80),
      command: "input_journal_finalize_session",
      args: { input: { sessionId: SESSION_A, endedAt: 90, activeElapsedMs: 80 } },
      answer: null,
      result: undefined,
    },
    {
      call: (j: InputJournalClient) => j.markRecoverable(SESSION_A, "stream_error", 91),
      command: "input_journal_mark_recoverable",
      args: { input: { sessionId: SESSION_A, reasonCode: "stream_error", updatedAt: 91 } },
      answer: null,
      result: undefined,
    },
    {
      call: (j: InputJournalClient) => j.getStatus(SESSION_A),
      command: "input_journal_status",
      args: { sessionId: SESSION_A },
      answer: status,
      result: status,
    },
    {
      call: (j: InputJournalClient) => j.listRecoverable(),
      command: "input_journal_list_recoverable",
      args: {},
      answer: [status],
      result: [status],
    },
    {
      call: (j: InputJournalClient) => j.requestPermanentDeletion(SESSION_A, 92),
      command: "input_journal_request_permanent_deletion",
      args: { sessionId: SESSION_A, updatedAt: 92 },
      answer: status,
      result: status,
    },
  ])("$command", async ({ call, command, args, answer, result }) => {
    const shell = installNativeShell("overlay");
    shell.answer(command, answer);
    const journal = InputJournalClient();
    expect(journal).not.toBeInstanceOf(PreviewInputJournal);
    await expect(call(journal)).resolves.toEqual(result);
    expect(shell.calls).toEqual([{ command, args }]);

    shell.fail(command, "journal_session_invalid");
    await expect(call(journal)).rejects.toBe("journal_session_invalid");
  });
});

describe("preview journal outside the native shell", () => {
  it("is what the factory gives in a plain browser, a new one each time", () => {
    const first = InputJournalClient();
    expect(first).toBeInstanceOf(PreviewInputJournal);
    expect(InputJournalClient()).not.toBe(first);
  });

  it("numbers a session's events from 1 and refuses them after a permanent deletion", async () => {
    const journal = InputJournalClient();
    await journal.createSession({ sessionId: SESSION_A, startedAt: 10 });
    await journal.createSession({ sessionId: SESSION_B, startedAt: 11 });
    const results = [];
    for (const revision of [1, 2, 2]) results.push(await journal.appendEvent(event(SESSION_A, revision)));
    expect(results).toEqual([
      { eventSeq: 1, highestLocalSeq: 1 },
      { eventSeq: 2, highestLocalSeq: 2 },
      { eventSeq: 3, highestLocalSeq: 3 },
    ]);
    expect(await journal.appendEvent(event(SESSION_B, 1))).toEqual({ eventSeq: 1, highestLocalSeq: 1 });
    await journal.appendAudioChunk(chunk);

    expect(await journal.requestPermanentDeletion(SESSION_A, 20)).toEqual({
      ...status,
      startedAt: 10,
      state: "deleting",
      highestLocalSeq: 3,
      deletionState: "local_deleted_cloud_pending",
    });
    await expect(journal.appendEvent(event(SESSION_A, 3))).rejects.toBe("journal_session_not_retained");
    await expect(journal.appendAudioChunk(chunk)).rejects.toBe("journal_session_not_retained");
  });

  it.each([
    ["appendEvent", (j: InputJournalClient) => j.appendEvent(event(SESSION_A, 1))],
    ["appendAudioChunk", (j: InputJournalClient) => j.appendAudioChunk(chunk)],
    ["finalizeSession", (j: InputJournalClient) => j.finalizeSession(SESSION_A, 1, 1)],
    ["markRecoverable", (j: InputJournalClient) => j.markRecoverable(SESSION_A, "app_cleanup", 1)],
    ["getStatus", (j: InputJournalClient) => j.getStatus(SESSION_A)],
    ["requestPermanentDeletion", (j: InputJournalClient) => j.requestPermanentDeletion(SESSION_A, 1)],
  ])("%s of a missing session is refused", async (_name, call) => {
    await expect(call(new PreviewInputJournal())).rejects.toBe("journal_session_not_found");
  });

  it("keeps the first start, finalises, marks recoverable and lists only recoverable sessions", async () => {
    const journal = new PreviewInputJournal();
    await journal.createSession({ sessionId: SESSION_A, startedAt: 10 });
    await journal.createSession({ sessionId: SESSION_A, startedAt: 99 });
    await journal.createSession({ sessionId: SESSION_B, startedAt: 11 });
    await journal.finalizeSession(SESSION_A, 50, 30);
    expect(await journal.getStatus(SESSION_A)).toEqual({
      ...status,
      state: "completed",
      startedAt: 10,
      endedAt: 50,
      activeElapsedMs: 30,
    });
    expect(await journal.listRecoverable()).toEqual([]);

    await journal.markRecoverable(SESSION_B, "stream_error", 60);
    const listed = await journal.listRecoverable();
    expect(listed).toEqual([{ ...status, sessionId: SESSION_B, state: "recoverable", startedAt: 11 }]);
    // Answers are copies: changing one leaves the journal as it was.
    (listed[0] as { state: string }).state = "completed";
    expect((await journal.getStatus(SESSION_B)).state).toBe("recoverable");
  });
});

describe("journal that asks for transcript uploads", () => {
  it.each([
    {
      name: "an event append",
      call: (j: InputJournalClient) => j.appendEvent(event(SESSION_A, 1)),
      requested: [SESSION_A],
    },
    {
      name: "a finalisation",
      call: (j: InputJournalClient) => j.finalizeSession(SESSION_A, 9, 8),
      requested: [SESSION_A],
    },
    { name: "an audio chunk", call: (j: InputJournalClient) => j.appendAudioChunk(chunk), requested: [] },
    {
      name: "a recoverable mark",
      call: (j: InputJournalClient) => j.markRecoverable(SESSION_A, "x", 1),
      requested: [],
    },
    { name: "a status read", call: (j: InputJournalClient) => j.getStatus(SESSION_A), requested: [] },
  ])("after $name", async ({ call, requested }) => {
    const plain = new PreviewInputJournal();
    await plain.createSession({ sessionId: SESSION_A, startedAt: 1 });
    const asked: string[] = [];
    await call(withTranscriptSyncRequests(plain, (id) => asked.push(id)));
    expect(asked).toEqual(requested);
  });

  it("asks only once the journal call succeeded, and never after a failure", async () => {
    const shell = installNativeShell("overlay");
    const answerAppend = shell.hold("input_journal_append_event");
    const asked: string[] = [];
    const journal = withTranscriptSyncRequests(InputJournalClient(), (id) => asked.push(id));

    const appended = journal.appendEvent(event(SESSION_A, 1));
    await Promise.resolve();
    expect(asked).toEqual([]);
    answerAppend().resolve({ eventSeq: 1, highestLocalSeq: 1 });
    await expect(appended).resolves.toEqual({ eventSeq: 1, highestLocalSeq: 1 });
    expect(asked).toEqual([SESSION_A]);

    shell.fail("input_journal_append_event", "journal idempotency conflict");
    shell.fail("input_journal_finalize_session", "journal session is not retained");
    await expect(journal.appendEvent(event(SESSION_A, 1))).rejects.toBe("journal idempotency conflict");
    await expect(journal.finalizeSession(SESSION_A, 2, 1)).rejects.toBe("journal session is not retained");
    expect(asked).toEqual([SESSION_A]);
  });
});
