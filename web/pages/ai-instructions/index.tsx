import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState, type FocusEvent, type ReactNode } from "react";
import { isAiEnabled, loadAiEnabled, rememberAiEnabled } from "./ai-enabled";
import {
  builtinAppPromptRule,
  builtinPromptPreset,
  deletePromptPreset,
  getActivePresetId,
  loadAppPromptRules,
  loadPromptPresets,
  saveAppPromptRules,
  savePromptPreset,
  setActivePresetId,
  sortRulesByPriority,
  type AppPromptRule,
  type PromptPreset,
} from "../../runtime/prompts";
import { setSetting } from "../../runtime/settings";
import { requestRecorderSettingsRefresh } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { Button, Card, CardContent, PageHeader, Switch } from "../../shell/ui";
import { matcherSummary, newPresetId, promptPreview, ruleChanged } from "./rules";

const DEFAULT_PRESET_ID = "intent";
const INHERIT = "";

const refresh = () => void requestRecorderSettingsRefresh();

// A pre-filled text field reached from the keyboard takes the caret at the
// end of its text, where typing goes on; a click leaves it where it lands.
let pointerPressed = false;
const notePointer = () => {
  pointerPressed = true;
  window.setTimeout(() => (pointerPressed = false), 0);
};
function caretAtEnd(event: FocusEvent<HTMLInputElement | HTMLTextAreaElement>) {
  if (pointerPressed) return;
  const field = event.currentTarget;
  field.setSelectionRange(field.value.length, field.value.length);
}
const KEYBOARD_CARET = { onFocus: caretAtEnd, onPointerDown: notePointer } as const;

function InstructionCard({
  title,
  note,
  action,
  children,
}: {
  readonly title: string;
  readonly note?: string;
  readonly action?: ReactNode;
  readonly children?: ReactNode;
}) {
  return (
    <Card>
      <CardContent className="space-y-3 pt-6">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h3 className="text-base font-semibold">{title}</h3>
            {note !== undefined && <p className="text-sm text-muted-foreground">{note}</p>}
          </div>
          {action}
        </div>
        {children}
      </CardContent>
    </Card>
  );
}

function AiSwitchCard() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  useEffect(() => {
    let shown = true;
    void loadAiEnabled()
      .catch(() => {})
      .then(() => shown && setEnabled(isAiEnabled()));
    return () => {
      shown = false;
    };
  }, []);
  const on = enabled === true;
  const toggle = () => {
    const next = !on;
    setEnabled(next);
    rememberAiEnabled(next);
    void setSetting("aiEnabled", next)
      .catch(() => {})
      .then(refresh);
  };
  return (
    <InstructionCard
      title="AI 整理"
      action={<Switch checked={on} ariaLabel="AI 整理" disabled={enabled === null} onChange={toggle} />}
    >
      <p className="text-sm text-muted-foreground">
        {on ? "开启后，会自动整理口述内容，修正错字、整理语序" : "关闭后，将原样输出语音识别的文字，不做修改"}
      </p>
    </InstructionCard>
  );
}

interface PresetDraft {
  readonly preset: PromptPreset;
}

function PresetForm({
  draft,
  onChange,
  onCancel,
  onSave,
}: {
  readonly draft: PromptPreset;
  readonly onChange: (preset: PromptPreset) => void;
  readonly onCancel: () => void;
  readonly onSave: () => void;
}) {
  const builtin = builtinPromptPreset(draft.id);
  const isBuiltin = draft.builtin && builtin !== undefined;
  const name = useRef<HTMLInputElement>(null);
  const prompt = useRef<HTMLTextAreaElement>(null);
  // The form takes the focus when it opens: its first field that can be edited.
  useEffect(() => {
    (isBuiltin ? prompt.current : name.current)?.focus();
    // Only when it opens for a preset, not on every change of the draft.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft.id]);
  return (
    <div className="space-y-3 rounded-lg border border-border p-3" data-murla-preset-form={draft.id}>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">名称</span>
        <input
          ref={name}
          {...KEYBOARD_CARET}
          aria-label="名称"
          className="h-9 rounded-md border border-input bg-background px-3"
          placeholder="例如：会议纪要整理"
          readOnly={isBuiltin}
          value={draft.name}
          onChange={(e) => onChange({ ...draft, name: e.target.value })}
        />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">系统提示词（System Prompt）</span>
        <textarea
          ref={prompt}
          {...KEYBOARD_CARET}
          aria-label="系统提示词（System Prompt）"
          className="min-h-40 rounded-md border border-input bg-background p-3"
          value={draft.systemPrompt}
          onChange={(e) => onChange({ ...draft, systemPrompt: e.target.value })}
        />
        <span className="text-xs text-muted-foreground">定义 AI 的角色和处理规则，语音文本会自动附加为用户消息。</span>
      </label>
      <div className="flex justify-end gap-2">
        {isBuiltin && (
          <Button variant="ghost" onClick={() => onChange({ ...draft, systemPrompt: builtin.systemPrompt })}>
            恢复默认
          </Button>
        )}
        <Button variant="outline" onClick={onCancel}>
          取消
        </Button>
        <Button disabled={draft.name.trim() === "" || draft.systemPrompt.trim() === ""} onClick={onSave}>
          保存
        </Button>
      </div>
    </div>
  );
}

function RuleRow({
  rule,
  presets,
  onStore,
}: {
  readonly rule: AppPromptRule;
  readonly presets: readonly PromptPreset[];
  readonly onStore: (rule: AppPromptRule) => Promise<void>;
}) {
  const [draft, setDraft] = useState(rule);
  const [expanded, setExpanded] = useState(false);
  const [saving, setSaving] = useState(false);
  const header = useRef<HTMLButtonElement>(null);
  useEffect(() => setDraft(rule), [rule]);
  // The pressed button is disabled while the rule is stored and stays so once
  // the draft is the stored rule: the focus goes back to the row.
  const store = async (next: AppPromptRule) => {
    setSaving(true);
    try {
      await onStore(next);
    } finally {
      setSaving(false);
      header.current?.focus();
    }
  };
  const original = builtinAppPromptRule(rule.id);
  return (
    <div className="rounded-lg border border-border" data-murla-app-rule={rule.id}>
      <div className="flex items-center justify-between gap-3 p-3">
        <button
          ref={header}
          type="button"
          className="flex min-w-0 flex-1 items-start gap-2 rounded-md text-left"
          aria-expanded={expanded}
          aria-label={`${rule.name} 详情`}
          onClick={() => setExpanded((v) => !v)}
        >
          {expanded ? (
            <ChevronDown className="mt-0.5 size-4 shrink-0" />
          ) : (
            <ChevronRight className="mt-0.5 size-4 shrink-0" />
          )}
          <span className="min-w-0">
            <span className="text-sm font-medium">{rule.name}</span>{" "}
            {rule.builtin && <span className="rounded bg-muted px-1.5 text-xs">内置</span>}
            <span className="block truncate text-xs text-muted-foreground">{matcherSummary(rule)}</span>
          </span>
        </button>
        <Switch
          checked={draft.enabled}
          ariaLabel={`${draft.enabled ? "停用" : "启用"}应用规则 ${rule.name}`}
          onChange={() => setDraft((d) => ({ ...d, enabled: !d.enabled }))}
        />
      </div>
      {expanded && (
        <div className="space-y-3 border-t border-border p-3">
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">基础预设</span>
            <select
              aria-label="基础预设"
              className="h-9 rounded-md border border-input bg-background px-2"
              value={draft.presetId ?? INHERIT}
              onChange={(e) => {
                const value = e.target.value;
                setDraft((d) => {
                  const { presetId: _dropped, ...rest } = d;
                  return value === INHERIT ? rest : { ...rest, presetId: value };
                });
              }}
            >
              <option value={INHERIT}>继承当前全局预设</option>
              {presets.map((preset) => (
                <option key={preset.id} value={preset.id}>
                  {preset.name}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">附加提示词</span>
            <textarea
              {...KEYBOARD_CARET}
              aria-label="附加提示词"
              className="min-h-24 rounded-md border border-input bg-background p-3"
              placeholder="补充当前应用的语言风格或格式要求"
              value={draft.promptAppend}
              onChange={(e) => setDraft((d) => ({ ...d, promptAppend: e.target.value }))}
            />
          </label>
          <div className="flex justify-end gap-2">
            {original && (
              <Button variant="ghost" disabled={saving} onClick={() => void store(original)}>
                恢复默认
              </Button>
            )}
            <Button disabled={saving || !ruleChanged(draft, rule)} onClick={() => void store(draft)}>
              {saving ? "保存中..." : "保存规则"}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

/** The AI instructions page: the polishing switch, the prompt presets and the per-application rules. */
export function AiInstructionsPage() {
  const [presets, setPresets] = useState<PromptPreset[]>([]);
  const [activeId, setActiveId] = useState(DEFAULT_PRESET_ID);
  const [rules, setRules] = useState<AppPromptRule[]>([]);
  const [editing, setEditing] = useState<PresetDraft | null>(null);
  const shown = useRef(true);
  // Where the focus goes once the preset form closes: the preset's own 编辑
  // button (a new preset's once it is listed), else the button that opened it.
  const opener = useRef<HTMLElement | null>(null);
  const focusAfterForm = useRef<string | null>(null);
  const page = useRef<HTMLDivElement>(null);

  const openForm = (preset: PromptPreset, from: HTMLElement) => {
    opener.current = from;
    setEditing({ preset });
  };
  const closeForm = (presetId: string | null) => {
    focusAfterForm.current = presetId ?? "";
    setEditing(null);
  };
  useEffect(() => {
    const presetId = focusAfterForm.current;
    if (editing !== null || presetId === null) return;
    focusAfterForm.current = null;
    const row = [...(page.current?.querySelectorAll<HTMLElement>("[data-murla-preset]") ?? [])].find(
      (element) => element.dataset.murlaPreset === presetId,
    );
    const own = row?.querySelector<HTMLElement>("[data-murla-preset-edit]");
    (own ?? (opener.current?.isConnected ? opener.current : null))?.focus();
  }, [editing, presets]);

  const reloadPresets = async () => {
    const next = await loadPromptPresets();
    if (shown.current) setPresets(next);
  };

  useEffect(() => {
    shown.current = true;
    void (async () => {
      try {
        const [nextPresets, nextActive, nextRules] = await Promise.all([
          loadPromptPresets(),
          getActivePresetId(),
          loadAppPromptRules(),
        ]);
        if (!shown.current) return;
        setPresets(nextPresets);
        setActiveId(nextActive);
        setRules(nextRules);
      } catch (error) {
        console.warn("[ai-instructions] loading the presets and rules failed:", error);
      }
    })();
    return () => {
      shown.current = false;
    };
  }, []);

  const select = async (id: string) => {
    setActiveId(id);
    await setActivePresetId(id).catch(() => {});
    refresh();
  };

  const save = async () => {
    if (!editing) return;
    const preset = editing.preset;
    try {
      await savePromptPreset(preset);
      await reloadPresets();
      closeForm(preset.id);
      if (preset.id === activeId) refresh();
    } catch (error) {
      console.warn("[ai-instructions] saving the preset failed:", error);
    }
  };

  const remove = async (preset: PromptPreset) => {
    try {
      await deletePromptPreset(preset.id);
      await reloadPresets();
      if (preset.id === activeId) {
        setActiveId(DEFAULT_PRESET_ID);
        refresh();
      }
    } catch (error) {
      console.warn("[ai-instructions] deleting the preset failed:", error);
    }
  };

  const storeRule = async (next: AppPromptRule) => {
    const list = sortRulesByPriority(rules.map((rule) => (rule.id === next.id ? next : rule)));
    try {
      await saveAppPromptRules(list);
      if (shown.current) setRules(list);
      refresh();
    } catch (error) {
      console.warn("[ai-instructions] saving the rules failed:", error);
    }
  };

  return (
    <div ref={page} className="space-y-4">
      <PageHeader
        eyebrow="AI 指令"
        title="指令"
        description="配置 AI 如何整理识别出的文字，包括校对开关、提示词预设和按应用生效的规则。"
      />
      <AiSwitchCard />
      <InstructionCard
        title="润色模式"
        note="选择或自定义 AI 对语音文本的处理方式。"
        action={
          <Button
            size="sm"
            variant="outline"
            onClick={(event) =>
              openForm({ id: newPresetId(), name: "", builtin: false, systemPrompt: "" }, event.currentTarget)
            }
          >
            新建
          </Button>
        }
      >
        <div className="space-y-2">
          {presets.map((preset) => (
            <div
              key={preset.id}
              data-murla-preset={preset.id}
              className={cn(
                "flex items-start gap-3 rounded-lg border p-3",
                preset.id === activeId ? "border-primary" : "border-border",
              )}
            >
              <button
                type="button"
                role="radio"
                aria-checked={preset.id === activeId}
                aria-label={preset.name}
                className="flex min-w-0 flex-1 items-start gap-2 text-left"
                onClick={() => void select(preset.id)}
              >
                <span
                  className={cn(
                    "mt-1 size-3 shrink-0 rounded-full border",
                    preset.id === activeId ? "border-primary bg-primary" : "border-input",
                  )}
                />
                <span className="min-w-0">
                  <span className="text-sm font-medium">{preset.name}</span>{" "}
                  {preset.builtin && <span className="rounded bg-muted px-1.5 text-xs">内置</span>}
                  <span className="block text-xs text-muted-foreground">{promptPreview(preset.systemPrompt)}</span>
                </span>
              </button>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`编辑 ${preset.name}`}
                data-murla-preset-edit=""
                onClick={(event) => openForm({ ...preset }, event.currentTarget)}
              >
                编辑
              </Button>
              {!preset.builtin && (
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`删除 ${preset.name}`}
                  onClick={() => void remove(preset)}
                >
                  删除
                </Button>
              )}
            </div>
          ))}
        </div>
        {editing && (
          <PresetForm
            draft={editing.preset}
            onChange={(preset) => setEditing({ preset })}
            onCancel={() => closeForm(null)}
            onSave={() => void save()}
          />
        )}
      </InstructionCard>
      <InstructionCard
        title="应用 Prompt 规则"
        note="根据当前输入应用自动切换或增强 Prompt。内置 Teams、Outlook、Kiro、Visual Studio Code、Cursor 和备忘录。"
      >
        <div className="space-y-2">
          {rules.map((rule) => (
            <RuleRow key={rule.id} rule={rule} presets={presets} onStore={storeRule} />
          ))}
        </div>
      </InstructionCard>
    </div>
  );
}
