// Put by the desktop probe in front of every step of a --probe-steps file.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The first truthy answer of `test`, tried every 100 ms for 30 s; else null.
const waitFor = async (test) => {
  for (let i = 0; i < 300; i += 1) {
    const value = test();
    if (value) return value;
    await sleep(100);
  }
  return null;
};
