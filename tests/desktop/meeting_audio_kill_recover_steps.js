// Steps of meeting_audio_kill.sh, the run after the kill.
// Step 1 (main): after the start-up recovery, the interrupted meeting as the
// store holds it.
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
const list = await window.__MURLA__.invoke("meeting_list", {});
const byTitle = (title) => list.find((m) => m.title === title);
const recorded = await window.__MURLA__.invoke("meeting_get", { meetingId: byTitle("被中断的会议").id });
return { recorded, silentId: byTitle("没有录音的会议").id };
//-- main
// Step 2 (main): the meetings page shows the kept segment audio; the meeting is
// deleted for good there (the test presses the confirmation's button).
const deleteOnPage = async (title, buttonText) => {
  location.hash = "#/";
  await waitFor(() => !document.querySelector('[data-murla-page="meetings"]'));
  location.hash = "#/meetings";
  const list = await window.__MURLA__.invoke("meeting_list", {});
  const id = list.find((m) => m.title === title).id;
  const item = await waitFor(() => document.querySelector(`li[data-meeting-id="${id}"]`));
  const chips = Array.from(item.querySelectorAll('[aria-label="本地会议录音"] > span')).map((chip) =>
    chip.firstChild.textContent.trim(),
  );
  const buttons = Array.from(item.querySelectorAll("button")).map((b) => b.textContent.trim());
  const button = Array.from(item.querySelectorAll("button")).find((b) => b.textContent.trim() === buttonText);
  if (!button) return { id, chips, buttons, message: null };
  button.click();
  const message = await waitFor(() => {
    const shown = document.querySelector("[data-murla-meetings-message]");
    return shown && shown.textContent.trim() !== "" ? shown.textContent.trim() : null;
  });
  return { id, chips, buttons, message };
};
window.__deleteOnPage = deleteOnPage;
return await deleteOnPage("被中断的会议", "删除会议和录音");
//-- main
// Step 3 (main): the meeting that never recorded audio, deleted the same way.
return await window.__deleteOnPage("没有录音的会议", "删除");
