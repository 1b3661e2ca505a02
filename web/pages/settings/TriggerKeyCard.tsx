import { Check, Keyboard, RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { openPrivacySettings } from "../../runtime/permissions";
import { Button, Card, CardContent } from "../../shell/ui";
import {
  beginVoiceTriggerTest,
  cancelVoiceTriggerTest,
  commitVoiceTriggerKey,
  failureText,
  getVoiceTriggerOptions,
  getVoiceTriggerStatus,
  onVoiceTriggerTest,
  TapDots,
  type VoiceTriggerKeyDescriptor,
  type VoiceTriggerStatus,
} from "../voice-trigger-onboarding";

/** The trigger key: shown, and changed only after the new key passed two test taps. */
export function TriggerKeyCard() {
  const [status, setStatus] = useState<VoiceTriggerStatus | null>(null);
  const [options, setOptions] = useState<readonly VoiceTriggerKeyDescriptor[]>([]);
  const [editing, setEditing] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [count, setCount] = useState(0);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    Promise.all([getVoiceTriggerStatus(), getVoiceTriggerOptions()]).then(
      ([s, o]) => {
        setStatus(s);
        setOptions(o);
      },
      () => setError("无法读取语音触发键设置"),
    );
    const unsubscribe = onVoiceTriggerTest(setCount);
    return () => {
      unsubscribe();
      void cancelVoiceTriggerTest();
    };
  }, []);

  const choose = async (key: string) => {
    setBusy(true);
    setChosen(key);
    setCount(0);
    setError("");
    try {
      await beginVoiceTriggerTest(key);
    } catch (failure) {
      setError(failureText(failure, "无法测试这个按键"));
    } finally {
      setBusy(false);
    }
  };
  const cancel = () => {
    void cancelVoiceTriggerTest();
    setEditing(false);
    setChosen(null);
    setCount(0);
    setError("");
  };
  const save = async () => {
    setBusy(true);
    try {
      setStatus(await commitVoiceTriggerKey());
      setEditing(false);
      setChosen(null);
      setCount(0);
    } catch (failure) {
      setError(failureText(failure, "无法保存触发键"));
    } finally {
      setBusy(false);
    }
  };
  const chosenLabel = options.find((o) => o.key === chosen)?.displayLabel ?? chosen;

  return (
    <Card>
      <CardContent className="space-y-4 pt-6">
        <div>
          <h3 className="text-base font-semibold">语音触发键</h3>
          <p className="text-sm text-muted-foreground">按一次开始语音输入，再按一次结束并插入文字。</p>
        </div>
        <div className="flex items-center gap-3">
          <Keyboard className="size-5" />
          <kbd className="rounded-md border border-border px-2 py-1 text-sm">{status?.displayLabel ?? "需要设置"}</kbd>
          {!editing && (
            <Button variant="outline" size="sm" onClick={() => setEditing(true)}>
              <RotateCcw className="size-4" />
              更换触发键
            </Button>
          )}
        </div>
        {editing && (
          <div className="space-y-3">
            <div className="flex flex-wrap gap-2">
              {options.map((option) => (
                <Button
                  key={option.key}
                  variant="outline"
                  size="sm"
                  disabled={busy}
                  aria-pressed={option.key === chosen}
                  onClick={() => void choose(option.key)}
                >
                  {option.key === chosen && <Check className="size-4" />}
                  {option.displayLabel}
                </Button>
              ))}
            </div>
            <div className="flex items-center justify-between rounded-lg border border-border p-3">
              <div>
                <div className="text-sm font-medium">{chosen !== null ? `测试 ${chosenLabel}` : "请选择新触发键"}</div>
                <div className="text-sm text-muted-foreground">
                  {chosen !== null
                    ? `请短按所选实体按键两次，已完成 ${count}/2 次。`
                    : "新按键通过测试前不会替换当前设置。"}
                </div>
              </div>
              <TapDots taps={count} />
            </div>
            <div className="flex flex-wrap gap-2">
              {status !== null && !status.inputMonitoringGranted && (
                <Button variant="outline" size="sm" onClick={() => void openPrivacySettings("inputMonitoring")}>
                  打开输入监控设置
                </Button>
              )}
              <Button variant="ghost" size="sm" onClick={cancel}>
                取消
              </Button>
              <Button size="sm" disabled={count < 2 || busy} onClick={() => void save()}>
                保存新按键
              </Button>
            </div>
          </div>
        )}
        {error !== "" && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
      </CardContent>
    </Card>
  );
}
