// The page's first contentful paint, read back by the launch benchmark (run as
// the body of an async function): the time since navigation start, the same
// moment as wall-clock milliseconds (the page's time origin plus that time),
// and whether the page's root element had rendered content by then.
const paint = await new Promise((resolve) => {
  const found = () => performance.getEntriesByName("first-contentful-paint")[0];
  if (found()) return resolve(found());
  const observer = new PerformanceObserver(() => {
    if (!found()) return;
    observer.disconnect();
    resolve(found());
  });
  observer.observe({ type: "paint", buffered: true });
  setTimeout(() => resolve(found() ?? null), 30000);
});
if (!paint) return { error: "the page reported no first contentful paint within 30 s" };
const root = document.getElementById("root");
return {
  sinceNavigationMs: paint.startTime,
  epochMs: performance.timeOrigin + paint.startTime,
  rootRendered: root !== null && root.childElementCount > 0,
};
