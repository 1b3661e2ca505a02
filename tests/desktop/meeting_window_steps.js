// Steps of meeting_window_test.sh, run in Murla's main window by the probe.
// Between steps the test looks at the meeting window from outside and closes
// it through the window manager. Each step is a script of its own: the first
// keeps what the later ones use on the page.
window.__meeting = {
  A: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
  B: "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
  // A command's answer as {value} or {error}.
  answer: async (command, args) => {
    try {
      return { value: await window.__MURLA__.invoke(command, args) };
    } catch (error) {
      return { error: String(error) };
    }
  },
};
const { A, answer } = window.__meeting;
const prepared = await answer("prepare_meeting_window", { meetingId: A });
const again = await answer("prepare_meeting_window", { meetingId: A });
return { prepared, again };
//--
const { A, B, answer } = window.__meeting;
const shown = await answer("show_meeting_window", { meetingId: A });
const other = await answer("show_meeting_window", { meetingId: B });
return { shown, other };
//--
// After the window manager closed it: shown again, then hidden by command.
const { A, answer } = window.__meeting;
const reshown = await answer("show_meeting_window", { meetingId: A });
await sleep(500);
const hidden = await answer("hide_meeting_window", {});
return { reshown, hidden };
