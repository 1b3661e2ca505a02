// @vitest-environment node
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The import rule of eslint.config.js: pages and the voice runtime reach the
// native side through the facade's wrappers only.

const webRoot = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: webRoot });
// Loading the parser takes a while on a busy machine.
const LINT_TIMEOUT_MS = 60_000;

async function restricted(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath });
  return (result?.messages ?? []).filter((m) => m.ruleId === "no-restricted-imports").map((m) => m.message);
}

describe("the facade import rule", () => {
  it.each<[string, string, string, boolean]>([
    ["a wrapper from the facade", "pages/export/x.ts", 'import { storeGet } from "../../shell/native-bridge";', false],
    ["a facade type", "runtime/settings/x.ts", 'import type { HistoryRecord } from "../../shell/native-bridge";', false],
    ["the script interface", "pages/export/x.ts", 'import { invokeCommand } from "../../shell/script-interface";', true],
    ["the primitives module", "runtime/settings/x.ts", 'import { invoke } from "../../shell/native-bridge/primitives";', true],
    ["the generated contract", "pages/export/x.ts", 'import c from "../../shell/native-bridge/generated/command-contract.json";', true],
    ["a raw primitive through the facade", "runtime/settings/x.ts", 'import { listen } from "../../shell/native-bridge";', true],
    ["the script interface from the shell itself", "shell/native-bridge/x.ts", 'import { invokeCommand } from "../script-interface";', false],
  ])("%s", async (_name, filePath, code, refused) => {
    const messages = await restricted(filePath, code);
    expect(messages.length > 0).toBe(refused);
  }, LINT_TIMEOUT_MS);
});
