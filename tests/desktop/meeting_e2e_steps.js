// Steps of meeting_e2e.sh. The overlay window hosts the voice runtime and the
// meeting controller; the main window shows the meetings page. Between the
// steps the test plays speech into the virtual microphone.
// Step 1 (overlay): record the published meeting snapshots, then store a
// paused meeting with one segment and its journal session.
window.__e2e = { snapshots: [] };
window.__MURLA__.listen("meeting-runtime-state", (event) => window.__e2e.snapshots.push(event.payload || {}));
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const meetingId = crypto.randomUUID();
const inputSessionId = crypto.randomUUID();
const now = Date.now();
await invoke("input_journal_create_session", { input: { sessionId: inputSessionId, startedAt: now - 60000 } });
await invoke("meeting_create_placeholder", {
  session: {
    id: meetingId,
    title: "端到端会议",
    status: "promoting",
    startedAt: now - 60000,
    durationSec: 0,
    lastCheckpointAt: now - 60000,
    audioCaptureEnabled: false,
    inputSessionId,
    createdAt: now - 60000,
    updatedAt: now - 60000,
  },
  segment: {
    id: `${meetingId}-segment-0`,
    meetingId,
    segmentIndex: 0,
    startedAt: now - 60000,
    startOffsetMs: 0,
    endOffsetMs: 12000,
    stableText: "earlier part of the meeting",
    draftText: "",
    transcriptRevision: 1,
    status: "final",
    createdAt: now - 60000,
    updatedAt: now - 60000,
  },
});
const paused = await invoke("meeting_transition", {
  input: { meetingId, status: "paused", durationSec: 12, updatedAt: now, recoveryReason: "user_paused" },
});
return { window: window.__MURLA__.windowLabel, meetingId, inputSessionId, status: paused.status };
//-- main
// Step 2 (main): continue the stored meeting from the meetings page.
location.hash = "#/meetings";
const item = await waitFor(() => document.querySelector("li[data-meeting-id]"));
const button = await waitFor(() => Array.from(item.querySelectorAll("button")).find((b) => b.textContent.trim() === "继续录音"));
button.click();
await waitFor(() => document.body.textContent.includes("已发送继续录音请求"));
return { clicked: item.getAttribute("data-meeting-id") };
//-- overlay
// Step 3 (overlay): once the meeting records, switch its audio file on.
const latest = () => window.__e2e.snapshots.at(-1) || {};
await waitFor(() => latest().status === "recording");
await window.__MURLA__.emit("meeting-control", { action: "audio", meetingId: latest().meetingId });
await waitFor(() => latest().audioCaptureEnabled === true);
return { status: latest().status, segmentIndex: latest().segmentIndex };
//--
// Step 4 (overlay): after the two phrases and the dropped connection, the
// meeting records again; pause, continue, stop.
const last = () => window.__e2e.snapshots.at(-1) || {};
const seen = (status) => window.__e2e.snapshots.some((s) => s.status === status);
await waitFor(() => seen("reconnecting") && last().status === "recording");
const id = last().meetingId;
await window.__MURLA__.emit("meeting-control", { action: "pause", meetingId: id });
await waitFor(() => last().status === "paused");
await window.__MURLA__.emit("meeting-control", { action: "continue", meetingId: id });
await waitFor(() => last().status === "recording");
await window.__MURLA__.emit("meeting-control", { action: "stop", meetingId: id });
await waitFor(() => last().status === "completed");
const detail = await window.__MURLA__.invoke("meeting_get", { meetingId: id });
return { statuses: window.__e2e.snapshots.map((s) => s.status), detail };
//-- main
// Step 5 (main): the meetings page lists the completed meeting with its segments.
location.hash = "#/meetings";
await waitFor(() => document.body.textContent.includes("已完成"));
const card = document.querySelector("li[data-meeting-id]");
return { text: card ? card.textContent : "" };
