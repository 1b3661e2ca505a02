import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { normalizeInviteCode, TeamEnrollment } from ".";
import { installNativeShell, removeNativeShell, settle } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { button, click, field, type } from "../../test/support/page-controls";

afterEach(removeNativeShell);

const WORKSPACE = { name: "研发部", role: "member", user_id: "u-1", user_name: "李雷" };

function fill(host: HTMLElement, code: string, member: string) {
  type(field(host, "团队邀请码"), code);
  type(field(host, "成员名称"), member);
}

describe("invite code field", () => {
  it.each([
    ["abcd efgh jkmn", "ABCD-EFGH-JKMN"],
    ["abcd-efgh-jkmn-pq", "ABCD-EFGH-JKMN"],
    ["I0O1abc", "ABC"],
    ["2345678", "2345-678"],
    ["", ""],
  ])("%j appears as %j", (typed, shown) => expect(normalizeInviteCode(typed)).toBe(shown));
});

describe("enrollment screen", () => {
  it("enables joining only with twelve code characters and both names", () => {
    installNativeShell("main");
    const host = render(<TeamEnrollment onComplete={() => {}} />);
    expect(field(host, "设备名称").value).toBe("这台 Mac");
    expect(host.querySelector("[data-murla-enrollment-server]")?.textContent).toBe("127.0.0.1:8765");
    fill(host, "abcd efgh jkm", "李雷");
    expect(button(host, "加入团队").disabled).toBe(true);
    fill(host, "abcd efgh jkmn", "  ");
    expect(button(host, "加入团队").disabled).toBe(true);
    fill(host, "abcd efgh jkmn", "李雷");
    expect(button(host, "加入团队").disabled).toBe(false);
  });

  it("trusts the origin before the invite is sent, then tells the root", async () => {
    const shell = installNativeShell("main")
      .answer("set_trusted_backend_url", () => "http://127.0.0.1:8765")
      .answer("enroll_workspace", WORKSPACE);
    const onComplete = vi.fn();
    const host = render(<TeamEnrollment onComplete={onComplete} />);
    fill(host, "abcd-efgh-jkmn", " 李雷 ");
    click(host, "加入团队");
    await act(settle);
    expect(shell.commands()).toEqual(["set_trusted_backend_url", "enroll_workspace"]);
    expect(shell.calls[0]!.args).toEqual({ value: "http://127.0.0.1:8765", interactive: true });
    expect(shell.calls[1]!.args).toEqual({
      baseUrl: "http://127.0.0.1:8765",
      inviteCode: "ABCD-EFGH-JKMN",
      userName: "李雷",
      deviceLabel: "这台 Mac",
    });
    expect(onComplete).toHaveBeenCalledWith(WORKSPACE);
  });

  it.each([
    ["set_trusted_backend_url", "用户取消了团队服务器信任确认", ["set_trusted_backend_url"]],
    ["enroll_workspace", "邀请码不可用", ["set_trusted_backend_url", "enroll_workspace"]],
  ])("a failing %s shows %s and sends nothing after it", async (command, text, expected) => {
    const shell = installNativeShell("main")
      .answer("set_trusted_backend_url", (args: { value: string }) => args.value)
      .answer("enroll_workspace", WORKSPACE)
      .fail(command, text);
    const onComplete = vi.fn();
    const host = render(<TeamEnrollment onComplete={onComplete} />);
    fill(host, "ABCDEFGHJKMN", "李雷");
    await act(async () => {
      (host.querySelector("form") as HTMLFormElement).requestSubmit();
      await settle();
    });
    expect(shell.commands()).toEqual(expected);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(text);
    expect(onComplete).not.toHaveBeenCalled();
    expect(button(host, "加入团队").disabled).toBe(false);
  });

  it("quits through the native command", async () => {
    const shell = installNativeShell("main");
    const host = render(<TeamEnrollment onComplete={() => {}} />);
    click(host, "退出 Murla");
    await act(settle);
    expect(shell.commands()).toEqual(["quit_murla"]);
  });
});
