// Steps of startup_overlay_test.sh: the main page's first contentful paint
// (while its window is shown), then in the overlay window the moment its
// page began to load and the trigger's toggles it hears.
const paintEpochMs = await new Promise((resolve) => {
  if (document.visibilityState !== "visible") return resolve(null);
  const found = () => performance.getEntriesByName("first-contentful-paint")[0];
  const answer = () => resolve(performance.timeOrigin + found().startTime);
  if (found()) return answer();
  const observer = new PerformanceObserver(() => {
    if (!found()) return;
    observer.disconnect();
    answer();
  });
  observer.observe({ type: "paint", buffered: true });
  setTimeout(() => resolve(null), 30000);
});
return { paintEpochMs, visibility: document.visibilityState };
//-- overlay
window.__toggles = [];
window.__MURLA__.listen("ptt-toggle", (e) => window.__toggles.push(e.payload));
return { navigationEpochMs: performance.timeOrigin };
//-- overlay
for (let i = 0; i < 100 && window.__toggles.length < 1; i += 1) await new Promise((r) => setTimeout(r, 50));
return { toggles: window.__toggles.slice() };
