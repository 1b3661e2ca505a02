// The overlay shown in its waiting state, for overlay_test.sh's look at it
// under a compositing manager. The first step, in the main window, only
// lets the test wait for the overlay page's start.
return null;
//-- overlay
await window.__MURLA__.invoke("show_overlay");
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "waiting" } });
return { state: await window.__MURLA__.invoke("get_overlay_state") };
