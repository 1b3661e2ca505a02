// Lint rules of the JavaScript outside the web UI (the desktop tests'
// steps, harnesses and matchers, the benchmarks' page scripts), run from the
// top of the tree by scripts/lint with the web UI's packages:
//   web/node_modules/.bin/eslint --config web/eslint.tools.config.js FILES
//
// The modules (*.mjs) are checked as they are. The desktop probe runs each
// step of a *_steps.js file (the lines between "//--" lines) as the body of
// an async function, after the helpers of step_helpers.js; the launch
// benchmark runs first_paint.js the same way. Such a file is checked one
// step at a time, each wrapped in the function it runs in, with the helpers'
// names and what the steps hang on `window` known.
import js from "@eslint/js";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { defineConfig } from "eslint/config";
import globals from "globals";

const stepSeparator = /^\/\/--( .*)?$/;
const wrapperStart = "(async function step() {";

// The top-level names step_helpers.js declares for the steps after it.
const helpers = readFileSync(join(import.meta.dirname, "../tests/desktop/step_helpers.js"), "utf8");
const helperNames = [...helpers.matchAll(/^(?:const|let|var|function|async function)\s+([A-Za-z_$][\w$]*)/gm)].map(
  (m) => m[1],
);

// Each block remembers the line of the file it starts at.
const blockStarts = new Map();

const functionBodies = {
  meta: { name: "murla-function-bodies" },
  preprocess(text, filename) {
    const lines = text.split("\n");
    const blocks = [];
    const starts = [];
    let current = [];
    let start = 1;
    lines.forEach((line, index) => {
      if (stepSeparator.test(line)) {
        blocks.push(current);
        starts.push(start);
        current = [];
        start = index + 2;
      } else {
        current.push(line);
      }
    });
    blocks.push(current);
    starts.push(start);
    blockStarts.set(filename, starts);
    return blocks.map((body, index) => ({
      text: `${wrapperStart}\n${body.join("\n")}\n});\n`,
      filename: `${index}.js`,
    }));
  },
  postprocess(messagesOfBlocks, filename) {
    const starts = blockStarts.get(filename) ?? [];
    blockStarts.delete(filename);
    return messagesOfBlocks.flatMap((messages, index) =>
      messages.map((message) => {
        const shift = (starts[index] ?? 1) - 2;
        return {
          ...message,
          line: message.line + shift,
          ...(message.endLine !== undefined ? { endLine: message.endLine + shift } : {}),
        };
      }),
    );
  },
  supportsAutofix: false,
};

const pageGlobals = { ...globals.browser, murlaCaptureWorklet: "readonly", murlaCaptureFallback: "readonly" };

export default defineConfig(
  {
    files: ["**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["**/*_steps.js", "**/first_paint.js"],
    processor: functionBodies,
  },
  {
    // The helpers are a script of their own, put in front of every step.
    files: ["**/step_helpers.js"],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: "script", globals: pageGlobals },
    rules: { "no-unused-vars": "off" },
  },
  {
    // The steps' wrapped blocks.
    files: ["**/*.js/*.js"],
    extends: [js.configs.recommended],
    languageOptions: {
      sourceType: "script",
      globals: { ...pageGlobals, ...Object.fromEntries(helperNames.map((name) => [name, "readonly"])) },
    },
  },
);
