// One step for the desktop probe (--probe-steps), run in the main window: it
// loads the overlay page in a frame, served by the application with its own
// content-security policy (its style element carries this response's nonce),
// and reads back in the real web view which styles the policy lets through:
// the compiled stylesheet, the nonce's style element and values written
// through an element's style object (as the overlay view writes its bar
// heights, colours and caption offset) apply; a style attribute written as
// markup is refused. Outside the top frame the page has no native bridge, so
// the view shows the plain browser's waiting state.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = document.createElement("iframe");
frame.width = "568";
frame.height = "192";
const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
frame.src = "/overlay.html";
document.body.append(frame);
await loaded;
const doc = frame.contentDocument;
const win = frame.contentWindow;
const violations = [];
doc.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
const result = {};
const viewState = () => doc.querySelector("[data-murla-overlay-state]")?.getAttribute("data-murla-overlay-state");
for (let i = 0; i < 200 && viewState() !== "waiting"; i++) await sleep(50);
result.view = viewState() ?? null;
result.dots = [...doc.querySelectorAll("[data-murla-dot]")].map((d) => win.getComputedStyle(d).animationName);
result.styleNonce = Boolean(doc.querySelector("style")?.nonce);
result.bodyMargin = win.getComputedStyle(doc.body).margin;

const viewport = doc.createElement("div");
viewport.className = "murla-caption-viewport";
viewport.style.setProperty("--murla-caption-height", "72px");
const track = doc.createElement("div");
track.className = "murla-caption-track";
track.style.setProperty("--murla-caption-offset", "48px");
const bar = doc.createElement("span");
bar.style.display = "block";
bar.style.height = "8.5px";
bar.style.backgroundColor = "hsl(190, 90%, 55%)";
track.append(bar);
viewport.append(track);
doc.body.append(viewport);
const refused = doc.createElement("span");
refused.setAttribute("style", "display: block; height: 30px");
doc.body.append(refused);
await sleep(300);

result.viewportHeight = viewport.getBoundingClientRect().height;
result.trackTransform = win.getComputedStyle(track).transform;
result.barHeight = bar.getBoundingClientRect().height;
result.barColor = win.getComputedStyle(bar).backgroundColor;
result.refusedHeight = refused.getBoundingClientRect().height;
result.violations = violations;
return result;
