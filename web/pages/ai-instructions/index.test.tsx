import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AiInstructionsPage } from ".";
import { promptPreview } from "./rules";
import { builtinAppPromptRules, builtinPromptPresets } from "../../runtime/prompts";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { button, click, field, hasButton, type } from "../../test/support/page-controls";

function promptShell(initial: Record<string, unknown> = {}) {
  const stored = new Map<string, unknown>(Object.entries(initial));
  const shell = installNativeShell("main")
    .answer("store_get", (args: { key: string }) => (stored.has(args.key) ? stored.get(args.key) : null))
    .answer("store_set", (args: { key: string; value: unknown }) => {
      stored.set(args.key, args.value);
      return null;
    });
  return { shell, stored };
}

/** Store writes and emitted events in call order, by key and event name. */
function writes(shell: FakeNativeShell): string[] {
  return shell.calls.flatMap((c) => {
    if (c.command === "store_set") return [`set ${String(c.args.key)}`];
    if (c.command === "plugin:event|emit") return [`emit ${String(c.args.event)}`];
    return [];
  });
}

async function showPage() {
  const host = render(<AiInstructionsPage />);
  for (let i = 0; i < 3; i += 1) await act(settle);
  return host;
}

async function press(host: ParentNode, text: string) {
  click(host, text);
  for (let i = 0; i < 3; i += 1) await act(settle);
}

const ruleRow = (host: HTMLElement, id: string) => host.querySelector(`[data-murla-app-rule="${id}"]`) as HTMLElement;
const activeIds = (host: HTMLElement) =>
  Array.from(host.querySelectorAll('[role="radio"][aria-checked="true"]')).map((n) =>
    n.closest("[data-murla-preset]")!.getAttribute("data-murla-preset"),
  );

afterEach(removeNativeShell);

const CUSTOM = { id: "m1", name: "会议纪要", systemPrompt: "把口述整理成会议纪要。" };

describe("AI instructions page", () => {
  it("lists the presets with the active one marked, built-in labels and 60-character previews", async () => {
    promptShell({ promptPresets: [CUSTOM], activePresetId: "m1" });
    const host = await showPage();
    const rows = Array.from(host.querySelectorAll("[data-murla-preset]"));
    expect(rows.map((r) => r.getAttribute("data-murla-preset"))).toEqual([
      ...builtinPromptPresets.map((p) => p.id),
      "m1",
    ]);
    expect(activeIds(host)).toEqual(["m1"]);
    expect(rows[0]!.textContent).toContain("内置");
    expect(rows[0]!.textContent).toContain(promptPreview(builtinPromptPresets[0]!.systemPrompt));
    expect(rows[3]!.textContent).not.toContain("内置");
    expect(rows.map((r) => hasButton(r, `删除 ${r.querySelector(".font-medium")!.textContent}`))).toEqual([
      false,
      false,
      false,
      true,
    ]);
  });

  it.each([
    ["", "..."],
    ["短", "短..."],
    ["字".repeat(61), `${"字".repeat(60)}...`],
  ])("previews %j as %j", (prompt, preview) => expect(promptPreview(prompt)).toBe(preview));

  it("the AI switch shows the stored value, then stores the flipped value and refreshes", async () => {
    const { shell, stored } = promptShell({ aiEnabled: true });
    const host = await showPage();
    const toggle = button(host, "AI 整理");
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(host.textContent).toContain("开启后，会自动整理口述内容，修正错字、整理语序");
    await press(host, "AI 整理");
    expect(stored.get("aiEnabled")).toBe(false);
    expect(writes(shell)).toEqual(["set aiEnabled", "emit recorder-settings-refresh"]);
    expect(host.textContent).toContain("关闭后，将原样输出语音识别的文字，不做修改");
  });

  it("selecting a preset stores it as active and refreshes", async () => {
    const { shell, stored } = promptShell();
    const host = await showPage();
    await press(host, builtinPromptPresets[1]!.name);
    expect(stored.get("activePresetId")).toBe(builtinPromptPresets[1]!.id);
    expect(writes(shell)).toEqual(["set activePresetId", "emit recorder-settings-refresh"]);
    expect(activeIds(host)).toEqual([builtinPromptPresets[1]!.id]);
  });

  it("creates a preset: save stays disabled while blank, and an inactive preset sends no refresh", async () => {
    const { shell, stored } = promptShell();
    const host = await showPage();
    await press(host, "新建");
    expect(button(host, "保存").disabled).toBe(true);
    type(field(host, "名称"), "邮件");
    expect(button(host, "保存").disabled).toBe(true);
    type(field<HTMLTextAreaElement>(host, "系统提示词（System Prompt）"), "写成邮件。");
    await press(host, "保存");
    const saved = stored.get("promptPresets") as Array<{ id: string; name: string }>;
    expect(saved.map((p) => p.name)).toEqual(["邮件"]);
    expect(saved[0]!.id).toMatch(/^[0-9a-z]+$/);
    expect(writes(shell)).toEqual(["set promptPresets"]);
    expect(host.querySelector("[data-murla-preset-form]")).toBeNull();
    expect(host.querySelectorAll("[data-murla-preset]")).toHaveLength(builtinPromptPresets.length + 1);
  });

  it("edits the active built-in preset: the name is fixed, restore puts the built-in text back, save refreshes", async () => {
    const { shell, stored } = promptShell();
    const host = await showPage();
    const intent = builtinPromptPresets.find((p) => p.id === "intent")!;
    await press(host, `编辑 ${intent.name}`);
    expect(field(host, "名称").readOnly).toBe(true);
    const prompt = field<HTMLTextAreaElement>(host, "系统提示词（System Prompt）");
    type(prompt, "别的提示词");
    await press(host, "恢复默认");
    expect(prompt.value).toBe(intent.systemPrompt);
    type(prompt, "改过的提示词");
    await press(host, "保存");
    expect(stored.get("promptPresets")).toEqual([{ id: "intent", name: intent.name, systemPrompt: "改过的提示词" }]);
    expect(writes(shell)).toEqual(["set promptPresets", "emit recorder-settings-refresh"]);
  });

  it("deleting the active custom preset makes intent active and refreshes", async () => {
    const { shell, stored } = promptShell({ promptPresets: [CUSTOM], activePresetId: "m1" });
    const host = await showPage();
    await press(host, "删除 会议纪要");
    expect(stored.get("promptPresets")).toEqual([]);
    expect(activeIds(host)).toEqual(["intent"]);
    expect(writes(shell).at(-1)).toBe("emit recorder-settings-refresh");
    expect(host.querySelector('[data-murla-preset="m1"]')).toBeNull();
  });
});

describe("application rules", () => {
  const teams = builtinAppPromptRules.find((r) => r.id === "teams")!;

  it("shows each rule's matcher summary", async () => {
    promptShell();
    const host = await showPage();
    expect(
      Array.from(host.querySelectorAll("[data-murla-app-rule]")).map((r) => r.getAttribute("data-murla-app-rule")),
    ).toEqual(builtinAppPromptRules.map((r) => r.id));
    expect(ruleRow(host, "teams").textContent).toContain(
      "应用: Microsoft Teams | Bundle ID: com.microsoft.teams2 | 窗口: teams",
    );
  });

  it("a switched rule changes nothing stored until 保存规则, which stores the sorted list and refreshes", async () => {
    const { shell, stored } = promptShell();
    const host = await showPage();
    const row = ruleRow(host, "teams");
    await press(row, `启用应用规则 ${teams.name}`);
    expect(writes(shell)).toEqual([]);
    await press(row, `${teams.name} 详情`);
    type(field<HTMLSelectElement>(row, "基础预设"), "");
    type(field<HTMLTextAreaElement>(row, "附加提示词"), "更口语。");
    expect(writes(shell)).toEqual([]);
    await press(row, "保存规则");
    expect(writes(shell)).toEqual(["set appPromptRules", "emit recorder-settings-refresh"]);
    const saved = stored.get("appPromptRules") as Array<{
      id: string;
      enabled: boolean;
      presetId: string;
      promptAppend: string;
      priority: number;
    }>;
    expect(saved.map((r) => r.priority)).toEqual([...saved.map((r) => r.priority)].sort((a, b) => b - a));
    expect(saved.find((r) => r.id === "teams")).toMatchObject({
      enabled: true,
      presetId: "",
      promptAppend: "更口语。",
    });
    expect(button(row, "保存规则").disabled).toBe(true);
  });

  it("restores a rule's built-in definition", async () => {
    const { stored } = promptShell({ appPromptRules: [{ ...teams, enabled: true, promptAppend: "自定义" }] });
    const host = await showPage();
    const row = ruleRow(host, "teams");
    expect(button(row, `停用应用规则 ${teams.name}`).getAttribute("aria-checked")).toBe("true");
    await press(row, `${teams.name} 详情`);
    await press(row, "恢复默认");
    const saved = stored.get("appPromptRules") as Array<{ id: string; enabled: boolean; promptAppend: string }>;
    expect(saved.find((r) => r.id === "teams")).toMatchObject({ enabled: false, promptAppend: teams.promptAppend });
    expect(field<HTMLTextAreaElement>(row, "附加提示词").value).toBe(teams.promptAppend);
  });
});
