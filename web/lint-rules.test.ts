// @vitest-environment node
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The rules of eslint.config.js, run on snippets at made-up paths. Those
// paths belong to no tsconfig project, so each check states how they are
// parsed: without types for the import rules, in a default project of the
// web UI's tsconfig for the promise rules.

const webRoot = fileURLToPath(new URL(".", import.meta.url));
// Loading the parser and building a type program take a while on a busy machine.
const LINT_TIMEOUT_MS = 180_000;

const PROMISE_RULES = [
  "@typescript-eslint/no-floating-promises",
  "@typescript-eslint/no-misused-promises",
  "@typescript-eslint/await-thenable",
];

const untyped = new ESLint({
  cwd: webRoot,
  overrideConfig: {
    languageOptions: { parserOptions: { project: null } },
    rules: Object.fromEntries(PROMISE_RULES.map((rule) => [rule, "off"])),
  },
});

const typed = new ESLint({
  cwd: webRoot,
  overrideConfig: {
    languageOptions: {
      parserOptions: {
        project: null,
        projectService: { allowDefaultProject: ["*/*/x.ts", "*/*/x.tsx", "*/x.ts"], defaultProject: "./tsconfig.json" },
        tsconfigRootDir: webRoot,
      },
    },
  },
});

async function messagesOf(
  eslint: ESLint,
  filePath: string,
  code: string,
): Promise<{ ruleId: string | null; line: number }[]> {
  const [result] = await eslint.lintText(code, { filePath });
  return (result?.messages ?? []).map((m) => ({ ruleId: m.ruleId, line: m.line }));
}

describe("the facade import rule", () => {
  it.each<[string, string, string, boolean]>([
    ["a wrapper from the facade", "pages/export/x.ts", 'import { storeGet } from "../../shell/native-bridge";', false],
    [
      "a facade type",
      "runtime/settings/x.ts",
      'import type { HistoryRecord } from "../../shell/native-bridge";',
      false,
    ],
    [
      "the script interface",
      "pages/export/x.ts",
      'import { invokeCommand } from "../../shell/script-interface";',
      true,
    ],
    [
      "the primitives module",
      "runtime/settings/x.ts",
      'import { invoke } from "../../shell/native-bridge/primitives";',
      true,
    ],
    [
      "the generated contract",
      "pages/export/x.ts",
      'import c from "../../shell/native-bridge/generated/command-contract.json";',
      true,
    ],
    [
      "a raw primitive through the facade",
      "runtime/settings/x.ts",
      'import { listen } from "../../shell/native-bridge";',
      true,
    ],
    [
      "the script interface from the shell itself",
      "shell/native-bridge/x.ts",
      'import { invokeCommand } from "../script-interface";',
      false,
    ],
  ])(
    "%s",
    async (_name, filePath, code, refused) => {
      const messages = await messagesOf(untyped, filePath, code);
      expect(messages.filter((m) => m.ruleId === null)).toEqual([]);
      expect(messages.some((m) => m.ruleId === "no-restricted-imports")).toBe(refused);
    },
    LINT_TIMEOUT_MS,
  );
});

describe("the room rules", () => {
  const restricted = "import-x/no-restricted-paths";
  const cycle = "import-x/no-cycle";
  it.each<[string, string, string, string | null]>([
    ["a page reading the runtime", "pages/export/x.ts", 'export { getSetting } from "../../runtime/settings";', null],
    [
      "a page reading the frame",
      "pages/overview/x.tsx",
      'export { AppRoot } from "../../app/root/AppRoot";',
      restricted,
    ],
    [
      "a page reading the overlay",
      "pages/history/x.ts",
      'export { createOverlayStore } from "../../overlay/overlay-store";',
      restricted,
    ],
    [
      "the runtime reading a page",
      "runtime/voice/x.ts",
      'export { pageExports } from "../../pages/export/bound";',
      restricted,
    ],
    [
      "the runtime reading the meeting window",
      "runtime/guards/x.ts",
      'export * from "../../meeting/labels";',
      restricted,
    ],
    [
      "the shell reading the runtime",
      "shell/ui/x.ts",
      'export { getSetting } from "../../runtime/settings";',
      restricted,
    ],
    ["the overlay reading the meeting window", "overlay/x.ts", 'export * from "../meeting/labels";', restricted],
    [
      "the meeting window reading the runtime's guards",
      "meeting/x.ts",
      'export * from "../runtime/guards/confirm";',
      null,
    ],
    [
      "a test beside a page reading the frame",
      "pages/meetings/x.test.tsx",
      'export { AppRoot } from "../../app/root/AppRoot";',
      null,
    ],
    [
      "a module importing one that imports it",
      "pages/team-workspace/admin.tsx",
      'export { TeamWorkspacePage } from "./index";',
      cycle,
    ],
    [
      "a type-only import of one that imports it",
      "pages/team-workspace/admin.tsx",
      'import type { TeamWorkspacePage } from "./index";\nexport type Page = typeof TeamWorkspacePage;',
      cycle,
    ],
  ])(
    "%s",
    async (_name, filePath, code, refusedBy) => {
      const messages = await messagesOf(untyped, filePath, code);
      expect(messages.map((m) => m.ruleId)).toEqual(refusedBy === null ? [] : [refusedBy]);
    },
    LINT_TIMEOUT_MS,
  );
});

describe("the promise rules", () => {
  const faults = [
    "async function work(): Promise<number> { return 1; }",
    "export function dropped(): void { work(); }",
    "export const callback: () => void = async () => { await work(); };",
    "export async function notAPromise(): Promise<void> { await 3; }",
    "export function condition(): number { return work() ? 1 : 0; }",
  ].join("\n");
  const sound = [
    "async function work(): Promise<number> { return 1; }",
    "export function letGo(): void { void work(); }",
    "export function caught(): void { work().catch(() => undefined); }",
    "export const callback: () => void = () => void work();",
    "export async function awaited(): Promise<number> { return (await work()) + 1; }",
  ].join("\n");

  it.each([["runtime/voice/x.ts"], ["pages/export/x.tsx"], ["test/x.ts"]])(
    "refuse a dropped promise, a promise where a void callback or a condition is expected and an await of a plain value in %s",
    async (filePath) => {
      expect(await messagesOf(typed, filePath, faults)).toEqual([
        { ruleId: "@typescript-eslint/no-floating-promises", line: 2 },
        { ruleId: "@typescript-eslint/no-misused-promises", line: 3 },
        { ruleId: "@typescript-eslint/await-thenable", line: 4 },
        { ruleId: "@typescript-eslint/no-misused-promises", line: 5 },
      ]);
    },
    LINT_TIMEOUT_MS,
  );

  it(
    "let a promise go that is awaited, caught, returned or voided",
    async () => {
      expect(await messagesOf(typed, "runtime/voice/x.ts", sound)).toEqual([]);
    },
    LINT_TIMEOUT_MS,
  );
});
