// Steps of meeting_e2e.sh. The overlay window hosts the voice runtime and the
// meeting controller; the main window shows the meetings page. Between the
// steps the test plays speech into the virtual microphone.
// Step 1 (main): once the main window has run its start-up recovery (which
// marks every meeting left active recoverable), store two meetings, each with
// one segment and its journal session, left recoverable as an earlier run
// would: the first is continued by the steps below, the second after them,
// by the run that is killed.
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
const later = await storeRecoverableMeeting("第二个会议", Date.now() - 120000);
const first = await storeRecoverableMeeting("端到端会议", Date.now() - 60000);
window.__e2eMeetingId = first.meetingId;
return {
  window: window.__MURLA__.windowLabel,
  meetingId: first.meetingId,
  status: first.status,
  laterMeetingId: later.meetingId,
  laterStatus: later.status,
};
//-- overlay
// Step 2 (overlay): record the meeting snapshots the voice runtime publishes.
window.__e2e = { snapshots: [] };
window.__MURLA__.listen("meeting-runtime-state", (event) => window.__e2e.snapshots.push(event.payload || {}));
return { window: window.__MURLA__.windowLabel };
//-- main
// Step 3 (main): continue the stored meeting from the meetings page.
location.hash = "#/meetings";
const item = await waitFor(() => document.querySelector(`li[data-meeting-id="${window.__e2eMeetingId}"]`));
const button = await waitFor(() =>
  Array.from(item.querySelectorAll("button")).find((b) => b.textContent.trim() === "继续录音"),
);
button.click();
await waitFor(() => document.body.textContent.includes("已发送继续录音请求"));
return { clicked: item.getAttribute("data-meeting-id") };
//-- overlay
// Step 4 (overlay): once the meeting records, switch its audio file on; the
// clock of the overlay's meeting pill runs meanwhile.
const latest = () => window.__e2e.snapshots.at(-1) || {};
await waitFor(() => latest().status === "recording");
await window.__MURLA__.emit("meeting-control", { action: "audio", meetingId: latest().meetingId });
await waitFor(() => latest().audioCaptureEnabled === true);
const pillClock = () =>
  [...document.querySelectorAll("span")]
    .map((span) => span.textContent)
    .find((text) => /^\d\d:\d\d:\d\d$/.test(text)) ?? null;
const seconds = (text) => (text ? text.split(":").reduce((total, part) => total * 60 + Number(part), 0) : -1);
const clockBefore = await waitFor(pillClock, "the meeting pill's clock");
await sleep(3000);
const clockAfter = pillClock();
return {
  status: latest().status,
  segmentIndex: latest().segmentIndex,
  clock: [clockBefore, clockAfter],
  clockAdvance: seconds(clockAfter) - seconds(clockBefore),
};
//-- overlay
// Step 5 (overlay): after the two phrases and the dropped connection, the
// meeting records again; pause, continue, stop.
const last = () => window.__e2e.snapshots.at(-1) || {};
const statuses = () => window.__e2e.snapshots.map((s) => s.status);
// The meeting shows "reconnecting" while it connects; the dropped connection is a later one.
const reconnected = () =>
  statuses().indexOf("reconnecting", statuses().indexOf("recording") + 1) > statuses().indexOf("recording");
await waitFor(() => statuses().includes("recording") && reconnected() && last().status === "recording");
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
// Step 6 (main): the meetings page, open since step 3, lists the completed
// meeting with its segments.
const card = await waitFor(() => {
  const item = document.querySelector(`li[data-meeting-id="${window.__e2eMeetingId}"]`);
  return item && item.textContent.includes("已完成") ? item : null;
});
return { text: card ? card.textContent : "" };
//-- main
// Step 7 (main): export the completed meeting as text; the test accepts the
// save dialog with the name it proposes.
const card = document.querySelector(`li[data-meeting-id="${window.__e2eMeetingId}"]`);
const button = Array.from(card.querySelectorAll("button")).find((b) => b.textContent.trim() === "TXT");
// The page still shows the message of step 3's action: the export's own
// message replaces it.
const shownMessage = () => document.querySelector("[data-murla-meetings-message]")?.textContent.trim() ?? "";
const before = shownMessage();
button.click();
const message = await waitFor(() => (shownMessage() !== "" && shownMessage() !== before ? shownMessage() : null));
return { message };
