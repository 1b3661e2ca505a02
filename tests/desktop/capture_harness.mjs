// Builds the web UI's capture module (web/runtime/capture) as one classic
// script that defines a global object, so a desktop test can paste it into a
// probe step and drive the real capture code in Murla's window before the
// voice runtime host exists. The worklet is loaded from WORKLET_URL: the URL
// of the "pcm-processor" asset that the application serves, or a URL that
// does not exist to make the worklet unavailable.
//
//   node capture_harness.mjs WEB_DIR OUT.js GLOBAL_NAME WORKLET_URL
import path from "node:path";
import { pathToFileURL } from "node:url";

const [webDir, out, globalName, workletUrl] = process.argv.slice(2);
if (!webDir || !out || !globalName || !workletUrl) {
  console.error("usage: capture_harness.mjs WEB_DIR OUT.js GLOBAL_NAME WORKLET_URL");
  process.exit(2);
}
const { build } = await import(pathToFileURL(path.join(webDir, "node_modules/vite/dist/node/index.js")).href);

const urlModule = "\0capture-worklet-url";
await build({
  configFile: false,
  root: webDir,
  logLevel: "silent",
  plugins: [
    {
      name: "capture-worklet-url",
      enforce: "pre",
      resolveId(id) {
        return /(?:^|\/)worklet-url(?:\.ts)?$/.test(id) ? urlModule : null;
      },
      load(id) {
        return id === urlModule ? `export const PCM_PROCESSOR_URL = ${JSON.stringify(workletUrl)};` : null;
      },
    },
  ],
  build: {
    write: true,
    outDir: path.dirname(out),
    emptyOutDir: false,
    minify: false,
    lib: {
      entry: path.join(webDir, "runtime/capture/index.ts"),
      formats: ["iife"],
      name: globalName,
      fileName: () => path.basename(out),
    },
  },
});
