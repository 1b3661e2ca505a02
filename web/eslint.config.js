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

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
  },
  {
    files: ["pages/**/*.{ts,tsx}", "runtime/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", facadeOnly] },
  },
);
