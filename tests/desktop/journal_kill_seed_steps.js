// Steps of journal_kill.sh, the seeding run. Step 1 (overlay): the voice
// runtime's page is up; its start-up sync (with nothing to do yet) is over
// well within the pause, so it sends nothing of what step 2 writes.
await sleep(3000);
return { window: window.__MURLA__.windowLabel };
//-- main
// Step 2 (main): through the
// journal commands, as the voice runtime writes them, a finished session of
// 379 transcript events that the workspace never received, and 32 sessions
// deleted for good whose deletion on the workspace is still to do. Nothing
// of it is sent in this run: only a start sends what earlier runs left.
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const now = Date.now();
const finished = crypto.randomUUID();
await invoke("input_journal_create_session", { input: { sessionId: finished, startedAt: now - 600000 } });
for (let revision = 1; revision <= 379; revision += 1) {
  await invoke("input_journal_append_event", {
    input: {
      eventId: crypto.randomUUID(),
      sessionId: finished,
      eventType: "transcript_revision",
      revision,
      endOffsetMs: revision * 100,
      text: `words ${revision}`,
      createdAt: now - 600000 + revision * 100,
    },
  });
}
await invoke("input_journal_finalize_session", {
  input: { sessionId: finished, endedAt: now - 500000, activeElapsedMs: 37900 },
});
const deleted = [];
for (let i = 0; i < 32; i += 1) {
  const sessionId = crypto.randomUUID();
  await invoke("input_journal_create_session", { input: { sessionId, startedAt: now - 400000 + i } });
  const status = await invoke("input_journal_request_permanent_deletion", { sessionId, updatedAt: now });
  deleted.push(status.deletionState);
}
return { finished, finishedStatus: await invoke("input_journal_status", { sessionId: finished }), deleted };
