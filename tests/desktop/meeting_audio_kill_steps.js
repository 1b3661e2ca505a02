// Steps of meeting_audio_kill.sh, first run: a stored recoverable meeting is
// continued with its audio file switched on; the test then plays speech and
// kills Murla while the segment's file is being written.
// Step 1 (main): once the main window's start-up recovery ran, store two
// recoverable meetings as an earlier run would; the first is continued.
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const storeRecoverable = async (title, startedAt) => {
  const meetingId = crypto.randomUUID();
  const inputSessionId = crypto.randomUUID();
  await invoke("input_journal_create_session", { input: { sessionId: inputSessionId, startedAt } });
  const times = { startedAt, createdAt: startedAt, updatedAt: startedAt };
  await invoke("meeting_create_placeholder", {
    session: { id: meetingId, title, status: "promoting", durationSec: 0, lastCheckpointAt: startedAt, audioCaptureEnabled: false, inputSessionId, ...times },
    segment: {
      id: `${meetingId}-segment-0`,
      meetingId,
      segmentIndex: 0,
      startOffsetMs: 0,
      endOffsetMs: 12000,
      stableText: "earlier part of the meeting",
      draftText: "",
      transcriptRevision: 1,
      status: "final",
      ...times,
    },
  });
  await invoke("meeting_transition", {
    input: { meetingId, status: "recoverable", durationSec: 12, updatedAt: Date.now(), recoveryReason: "app_restarted" },
  });
  return meetingId;
};
const recorded = await storeRecoverable("被中断的会议", Date.now() - 60000);
const silent = await storeRecoverable("没有录音的会议", Date.now() - 120000);
return { recorded, silent };
//-- overlay
// Step 2 (overlay): continue the first meeting as a new segment and switch its
// audio file on once it records.
const snapshots = [];
window.__MURLA__.listen("meeting-runtime-state", (event) => snapshots.push(event.payload || {}));
const latest = () => snapshots.at(-1) || {};
const [meeting] = (await window.__MURLA__.invoke("meeting_list", { query: { status: "recoverable" } })).filter(
  (m) => m.title === "被中断的会议",
);
const continued = await continueMeeting(meeting.id);
await waitFor(() => latest().status === "recording");
await window.__MURLA__.emit("meeting-control", { action: "audio", meetingId: latest().meetingId });
await waitFor(() => latest().audioCaptureEnabled === true);
return { continued, status: latest().status, segmentIndex: latest().segmentIndex, audio: latest().audioCaptureEnabled };
