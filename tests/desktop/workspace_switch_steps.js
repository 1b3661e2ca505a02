// The first step of dictation_e2e.sh in its mode "switch", run in the main
// window: the team page connects to the workspace at @BASE@ with the token
// @TOKEN@, typed into its fields as a user types them. The steps of
// dictation_e2e_steps.js follow in the overlay window.
await waitFor(() => document.querySelector("[data-murla-shell]"));
location.hash = "#/team-workspace";
const typeInto = async (label, value) => {
  const input = await waitFor(() => document.querySelector(`input[aria-label="${label}"]`));
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
await typeInto("Murla API 地址", "@BASE@");
await typeInto("团队访问令牌", "@TOKEN@");
const connect = await waitFor(() =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === "连接" && !b.disabled),
);
connect.click();
const said = () =>
  [...document.querySelectorAll('[role="status"]')]
    .map((p) => p.textContent)
    .find((t) => t === "团队工作区连接正常" || t.startsWith("连接失败"));
const message = await waitFor(said);
return { message, stored: await window.__MURLA__.invoke("store_get", { key: "backendBaseUrl" }) };
