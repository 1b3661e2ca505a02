import { describe, expect, it } from "vitest";

import { errorText, platformErrorText } from "./error-text";

class QuotaError extends Error {
  override name = "QuotaExceededError";
}

describe("error texts", () => {
  it.each([
    ["a command's text", "journal_session_invalid", "journal_session_invalid", "journal_session_invalid"],
    ["an Error", new Error("更新版本号无效"), "更新版本号无效", "Error: 更新版本号无效"],
    ["a named error", new QuotaError("full"), "full", "QuotaExceededError: full"],
    ["a TypeError", new TypeError("Failed to fetch"), "Failed to fetch", "TypeError: Failed to fetch"],
    ["anything else", 42, "42", "42"],
    ["nothing", undefined, "undefined", "undefined"],
  ])("reads %s", (_label, error, message, platform) => {
    expect(errorText(error)).toBe(message);
    expect(platformErrorText(error)).toBe(platform);
  });
});
