// First run of settings_persist_test.sh, in Murla's main window: writes a
// setting and turns start at login on, through the commands the settings
// page uses, and reads what the page's permission query reports.
const murla = window.__MURLA__;
const settle = (p) =>
  p.then(
    (value) => ({ value }),
    (error) => ({ error: String(error) }),
  );
const wrote = await settle(murla.invoke("store_set", { key: "overlayWidth", value: "long" }));
const launch = await settle(murla.invoke("set_auto_launch", { enable: true }));
const launchNow = await settle(murla.invoke("get_auto_launch"));
let microphone;
try {
  microphone = (await navigator.permissions.query({ name: "microphone" })).state;
} catch (error) {
  microphone = "error: " + String(error);
}
return { wrote, launch, launchNow, microphone };
