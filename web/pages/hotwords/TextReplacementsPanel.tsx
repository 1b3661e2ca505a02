import { Plus, X } from "lucide-react";
import { useEffect, useState } from "react";
import {
  addReplacementRule,
  loadTextReplacements,
  normalizeReplacementRules,
  removeReplacementRule,
  saveTextReplacements,
  toggleReplacementRule,
  type TextReplacementRule,
} from "../../runtime/hotwords";
import { cn } from "../../shell/cn";
import { Button, Switch } from "../../shell/ui";
import { LoadFailure } from "./LoadFailure";
import { useLoad } from "./loaded";

const FIELD = "h-9 min-w-0 flex-1 rounded-md border border-input bg-background px-3 text-sm";

/** The replacement rules in application order; every change of the loaded list is stored whole. */
export function TextReplacementsPanel() {
  // null until the load succeeded: nothing is stored before that.
  const [rules, setRules] = useState<readonly TextReplacementRule[] | null>(null);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const { state, reload } = useLoad(loadTextReplacements, (loaded) => setRules(normalizeReplacementRules(loaded)));

  useEffect(() => {
    if (rules !== null) void saveTextReplacements(rules);
  }, [rules]);

  const editable = state.phase === "ready" && rules !== null;
  const add = () => {
    if (!editable) return;
    const next = addReplacementRule(rules, from, to);
    if (next === null) return;
    if (next !== rules) setRules(next);
    setFrom("");
    setTo("");
  };
  const onEnter = (event: { key: string }) => event.key === "Enter" && add();
  const list = rules ?? [];
  const enabled = list.filter((rule) => rule.enabled).length;

  return (
    <div className="space-y-4">
      <p className="text-sm text-muted-foreground">
        识别后自动替换指定文本，例如将项目代号替换为正式名称。
        {list.length > 0 && `${enabled} 条启用 · 共 ${list.length} 条规则`}
      </p>
      <div className="flex items-center gap-2">
        <input
          value={from}
          disabled={!editable}
          placeholder="原文"
          aria-label="原文"
          onChange={(e) => setFrom(e.target.value)}
          onKeyDown={onEnter}
          className={FIELD}
        />
        <input
          value={to}
          disabled={!editable}
          placeholder="替换为（留空则删除）"
          aria-label="替换为（留空则删除）"
          onChange={(e) => setTo(e.target.value)}
          onKeyDown={onEnter}
          className={FIELD}
        />
        <Button variant="outline" disabled={!editable || from.trim() === ""} onClick={add}>
          <Plus className="size-4" />
          添加
        </Button>
      </div>
      {state.phase === "failed" && <LoadFailure title="无法读取替换规则" error={state.error} onRetry={reload} />}
      {editable && list.length > 0 && (
        <table className="w-full table-fixed overflow-hidden rounded-lg border border-border text-sm">
          <colgroup>
            <col className="w-1/2" />
            <col />
            <col className="w-10" />
          </colgroup>
          <thead>
            <tr className="text-left text-xs text-muted-foreground">
              <th className="px-3 py-2">原文</th>
              <th className="px-3 py-2">替换为</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((rule) => (
              <tr key={rule.id} className={cn("group border-t border-border", !rule.enabled && "opacity-50")}>
                <td className="px-3 py-2">
                  <span className="flex items-center gap-2">
                    <Switch
                      size="sm"
                      checked={rule.enabled}
                      ariaLabel={`${rule.enabled ? "停用" : "启用"}替换规则 ${rule.from}`}
                      onChange={() => setRules(toggleReplacementRule(list, rule.id))}
                    />
                    <span
                      className={cn("min-w-0 wrap-anywhere", !rule.enabled && "text-muted-foreground line-through")}
                    >
                      {rule.from}
                    </span>
                  </span>
                </td>
                <td className="px-3 py-2 wrap-anywhere">
                  {rule.to === "" ? <em className="text-muted-foreground">删除</em> : rule.to}
                </td>
                <td className="w-10 px-2">
                  <button
                    type="button"
                    aria-label={`删除 ${rule.from}`}
                    onClick={() => setRules(removeReplacementRule(list, rule.id))}
                    className="rounded p-1 opacity-0 hover:bg-accent focus-visible:opacity-100 group-hover:opacity-100"
                  >
                    <X className="size-4" />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editable && list.length === 0 && (
        <div className="rounded-lg border border-dashed border-border px-4 py-6 text-center text-sm text-muted-foreground">
          还没有替换规则，在上方添加第一条吧
        </div>
      )}
    </div>
  );
}
