// Steps of meeting_audio_kill.sh, first run: a stored recoverable meeting is
// continued with its audio file switched on; the test then plays speech and
// kills Murla while the segment's file is being written.
// Step 1 (main): once the main window's start-up recovery ran, store two
// recoverable meetings as an earlier run would; the first is continued.
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
const recorded = await storeRecoverableMeeting("被中断的会议", Date.now() - 60000);
const silent = await storeRecoverableMeeting("没有录音的会议", Date.now() - 120000);
return { recorded: recorded.meetingId, silent: silent.meetingId };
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
