// Lint rules of the web UI. The pages and the voice runtime reach the native
// side only through the command and event facade (shell/native-bridge, whose
// wrappers are checked against the command table's contract): the script
// interface, the facade's inner modules and its raw primitives stay out of
// their reach.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import tseslint from "typescript-eslint";

const facadeOnly = {
  patterns: [
    {
      group: ["**/shell/script-interface", "**/shell/script-interface.*"],
      message: "Pages and the runtime reach the native side through shell/native-bridge only.",
    },
    {
      group: ["**/shell/native-bridge/*"],
      message: "Import from shell/native-bridge itself; its inner modules and the generated contract are its own.",
    },
    {
      group: ["**/shell/native-bridge", "**/shell/native-bridge/index", "**/shell/native-bridge/index.*"],
      importNames: ["invoke", "listen", "emit"],
      message: "Call a command or event wrapper of the facade instead of a raw primitive.",
    },
  ],
};

const testFiles = ["**/*.test.{ts,tsx}", "**/*.bench.{ts,tsx}", "**/*-bench.ts"];

// The rooms point one way: the shell imports no other room, the runtime only
// the shell; the pages, the overlay and the meeting window never import the
// main window's frame (app/) nor another window's room, except that the
// meetings page reads the meeting window's labels.
const zone = (target, from, message) => ({ target: `./${target}`, from: from.map((f) => `./${f}`), message });
const rooms = [
  zone(
    "shell",
    ["app", "pages", "runtime", "overlay", "meeting"],
    "The shell is the bottom room: it imports no other.",
  ),
  zone("runtime", ["app", "pages", "overlay", "meeting"], "The runtime imports only the shell."),
  zone("pages", ["app", "overlay"], "Pages import the runtime and the shell, never app/ or the overlay."),
  zone("overlay", ["app", "pages", "meeting"], "The overlay imports the runtime and the shell only."),
  zone("meeting", ["app", "pages", "overlay"], "The meeting window imports the runtime and the shell only."),
];

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    // ESLint's recommended rules, less those TypeScript's checker already
    // covers; a name that starts with "_" is unused on purpose.
    extends: [js.configs.recommended, tseslint.configs.eslintRecommended],
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      "no-unused-vars": "off",
      "@typescript-eslint/no-unused-vars": [
        "error",
        {
          argsIgnorePattern: "^_",
          varsIgnorePattern: "^_",
          destructuredArrayIgnorePattern: "^_",
          ignoreRestSiblings: true,
        },
      ],
    },
  },
  {
    // The rules of hooks; the tests' own use* helpers are no React hooks.
    files: ["**/*.{ts,tsx}"],
    ignores: testFiles,
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parser: tseslint.parser,
      // The promise rules need the types: every file belongs to one of the two projects.
      parserOptions: { project: ["./tsconfig.json", "./tsconfig.node.json"], tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      // A promise is awaited, returned or explicitly let go with `void`; none
      // is handed where a plain value or a void callback is expected; only a
      // promise-like value is awaited.
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
    },
  },
  {
    files: ["**/*.{ts,tsx}"],
    ignores: testFiles,
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".json"] })],
    },
    rules: {
      // No circle between modules, type-only imports included.
      "import-x/no-cycle": ["error", { includeTypes: true }],
      "import-x/no-restricted-paths": ["error", { zones: rooms }],
    },
  },
  {
    files: ["pages/**/*.{ts,tsx}", "runtime/**/*.{ts,tsx}"],
    // The tests beside the modules drive the script interface and the raw primitives through the fakes.
    ignores: testFiles,
    rules: { "no-restricted-imports": ["error", facadeOnly] },
  },
);
