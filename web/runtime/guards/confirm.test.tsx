import { afterEach, describe, expect, it } from "vitest";
import { confirmCancelMeeting } from ".";
import { showMessageDialog } from "../../shell/native-bridge";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";

// The confirmation through the facade's dialog wrapper and the native shell.

afterEach(removeNativeShell);

describe("the cancel confirmation dialog", () => {
  it("asks the native warning dialog with the three labels and confirms on the delete button", async () => {
    const shell = installNativeShell("overlay").answer("plugin:dialog|message", "永久删除并取消");
    expect(await confirmCancelMeeting()).toBe(true);
    expect(shell.calls).toEqual([
      {
        command: "plugin:dialog|message",
        args: {
          message:
            "这将删除本机和 Murla 云端的原始逐字稿、临时恢复音频及所有派生会议纪要，删除后无法恢复。已经导出到 Murla 之外的文件无法由系统召回。",
          title: "取消并永久删除本次内容？",
          kind: "warning",
          buttons: { yes: "继续录音", no: "永久删除并取消", cancel: "继续录音" },
        },
      },
    ]);
  });

  it.each<[string, (shell: ReturnType<typeof installNativeShell>) => void]>([
    ["keep recording", (shell) => shell.answer("plugin:dialog|message", "继续录音")],
    ["the dialog fails", (shell) => shell.fail("plugin:dialog|message", "dialog failed")],
  ])("is not confirmed when %s", async (_name, setup) => {
    setup(installNativeShell("overlay"));
    expect(await confirmCancelMeeting()).toBe(false);
  });

  it("a plain browser shows no dialog and confirms nothing", async () => {
    expect(await showMessageDialog({ message: "x" })).toBeNull();
    expect(await confirmCancelMeeting()).toBe(false);
  });
});
