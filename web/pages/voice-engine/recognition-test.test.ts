// @vitest-environment node
import { describe, expect, it } from "vitest";
import { runRecognitionTest, SLICE_BYTES, WAV_HEADER_BYTES } from "./recognition-test";
import { nodeSocketFactory as wsFactory, useEnrolledWorkspaceServer } from "../../test/support/enrolled-server";

// The voice engine page's recognition test against the real workspace server
// with its scripted recogniser.

const workspace = useEnrolledWorkspaceServer(["faults", "requests", "audio"]);

/** A clip of the built-in clip's shape: a 44-byte header and 97620 bytes of a ramp. */
function clip(): string {
  const pcm = Buffer.alloc(97620);
  for (let i = 0; i < pcm.length; i += 2) pcm.writeInt16LE(((i / 2) % 2000) - 1000, i);
  return Buffer.concat([Buffer.alloc(WAV_HEADER_BYTES, 0x52), pcm]).toString("base64");
}

const options = (limitMs?: number) => ({
  ticketProvider: () => workspace.server.ticket(workspace.token),
  socketFactory: wsFactory,
  newSessionId: () => "5f0c6f0e-2a7b-4d1c-9e58-3c1b2a4d5e6f",
  ...(limitMs === undefined ? {} : { limitMs }),
});

describe("recognition test against the workspace server", () => {
  it("streams the clip's PCM in 100 ms slices with polishing off and answers the final text", async () => {
    await workspace.server.control("POST", "scripts", { scripts: [{ revisions: ["你好"], final: "你好 世界" }] });
    const result = await runRecognitionTest(workspace.server.baseUrl, clip(), options());
    expect(result.text).toBe("你好 世界");
    expect(result.durationSec).toBeCloseTo(97620 / 2 / 16000, 6);
    expect(result.asrMs).toBeGreaterThanOrEqual(0);
    const [audio] = await workspace.server.audio();
    expect(audio).toMatchObject({
      session_id: "5f0c6f0e-2a7b-4d1c-9e58-3c1b2a4d5e6f",
      bytes: 97620,
      frames: Math.ceil(97620 / SLICE_BYTES),
    });
    const sent = Buffer.from(audio!.pcm_base64, "base64");
    expect(sent.equals(Buffer.from(clip(), "base64").subarray(WAV_HEADER_BYTES))).toBe(true);
  });

  it("fails with the server's error", async () => {
    await workspace.server.control("POST", "scripts", {
      scripts: [{ revisions: [], final: "", error: "asr backend unavailable" }],
    });
    await expect(runRecognitionTest(workspace.server.baseUrl, clip(), options())).rejects.toThrow(
      "asr backend unavailable",
    );
  });

  it("gives up at the overall limit when no final comes", async () => {
    await workspace.server.control("POST", "scripts", { scripts: [{ revisions: [], final: "late", delay_ms: 5000 }] });
    await expect(runRecognitionTest(workspace.server.baseUrl, clip(), options(400))).rejects.toThrow("识别测试超时");
  });
});
