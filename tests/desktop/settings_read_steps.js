// Second run of settings_persist_test.sh: what the pages read after the restart.
const murla = window.__MURLA__;
const overlayWidth = await murla.invoke("store_get", { key: "overlayWidth" });
const launch = await murla.invoke("get_auto_launch");
await murla.invoke("set_auto_launch", { enable: false });
const launchAfterOff = await murla.invoke("get_auto_launch");
return { overlayWidth, launch, launchAfterOff };
