// Lint rules of the web UI. The pages and the voice runtime reach the native
// side only through the command and event facade (shell/native-bridge, whose
// wrappers are checked against the command table's contract): the script
// interface, the facade's inner modules and its raw primitives stay out of
// their reach.
import { defineConfig } from "eslint/config";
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

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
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
    files: ["pages/**/*.{ts,tsx}", "runtime/**/*.{ts,tsx}"],
    // The tests beside the modules drive the script interface and the raw primitives through the fakes.
    ignores: testFiles,
    rules: { "no-restricted-imports": ["error", facadeOnly] },
  },
);
