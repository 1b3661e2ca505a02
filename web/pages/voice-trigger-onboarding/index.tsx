import { Check, Keyboard, Power, RefreshCw, Settings, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { openPrivacySettings, requestInputMonitoringPermission } from "../../runtime/permissions";
import { cn } from "../../shell/cn";
import { Button } from "../../shell/ui";
import {
  beginVoiceTriggerTest,
  cancelVoiceTriggerTest,
  commitVoiceTriggerKey,
  failureText,
  getVoiceTriggerOptions,
  getVoiceTriggerStatus,
  onVoiceTriggerTest,
  quitApp,
  restartApp,
  selectableTriggerKey,
  type VoiceTriggerKeyDescriptor,
  type VoiceTriggerStatus,
} from "./api";
import { TriggerDesktopPanel } from "./TriggerDesktopPanel";

export * from "./api";
export * from "./trigger-desktop";

export type OnboardingPhase =
  "choose" | "permission-required" | "test-first-tap" | "test-second-tap" | "ready-to-finish" | "error";

export interface VoiceTriggerOnboardingProps {
  readonly initialError: string;
  readonly onComplete: (status: VoiceTriggerStatus) => void;
}

const ALLOW_HINT =
  "请在“隐私与安全性 > 输入监控”中允许 Murla。若列表为空，请点击左下角“+”，选择 /Applications/Murla.app；打开开关后返回并重新检测。";
const RECHECK_HINT =
  "尚未检测到输入监控权限。若列表为空，请点击左下角“+”，选择 /Applications/Murla.app；辅助功能权限不能替代输入监控权限。";

/** The first-run screen: choose a trigger key, tap it twice, save; on Wayland, where the trigger comes from. */
export function VoiceTriggerOnboarding({ initialError, onComplete }: VoiceTriggerOnboardingProps) {
  const [selected, setSelected] = useState<string | null>(null);
  const [options, setOptions] = useState<readonly VoiceTriggerKeyDescriptor[]>([]);
  const [taps, setTaps] = useState(0);
  const [phase, setPhase] = useState<OnboardingPhase>(initialError !== "" ? "error" : "choose");
  const [message, setMessage] = useState(initialError);
  const [busy, setBusy] = useState(false);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  useEffect(() => {
    getVoiceTriggerOptions().then(setOptions, () => {
      setPhase("error");
      setMessage("无法读取可用按键，请重新打开 Murla。");
    });
    const unsubscribe = onVoiceTriggerTest((count) => {
      setTaps(count);
      setPhase(count >= 2 ? "ready-to-finish" : "test-second-tap");
    });
    return () => {
      unsubscribe();
      void cancelVoiceTriggerTest();
    };
  }, []);

  const select = useCallback(async (key: string) => {
    setBusy(true);
    setSelected(key);
    selectedRef.current = key;
    setTaps(0);
    setMessage("");
    try {
      await beginVoiceTriggerTest(key);
      const status = await getVoiceTriggerStatus();
      setPhase(status.inputMonitoringGranted ? "test-first-tap" : "permission-required");
    } catch (error) {
      setPhase("error");
      setMessage(failureText(error, "无法开始按键测试"));
    } finally {
      setBusy(false);
    }
  }, []);

  const recheck = useCallback(async (): Promise<boolean> => {
    const key = selectedRef.current;
    if (key === null) return false;
    const status = await getVoiceTriggerStatus();
    if (!status.inputMonitoringGranted) return false;
    await beginVoiceTriggerTest(key);
    setTaps(0);
    setMessage("");
    setPhase("test-first-tap");
    return true;
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.repeat) return;
      const key = selectableTriggerKey(event.code, selectedRef.current);
      if (key === null) return;
      event.preventDefault();
      void select(key);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [select]);

  useEffect(() => {
    if (phase !== "permission-required") return;
    const onFocus = () => void recheck().catch(() => {});
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [phase, recheck]);

  const allow = async () => {
    setBusy(true);
    try {
      await requestInputMonitoringPermission();
      if (!(await recheck())) {
        setPhase("permission-required");
        setMessage(ALLOW_HINT);
      }
    } catch {
      setPhase("permission-required");
    } finally {
      setBusy(false);
    }
  };

  const recheckPressed = async () => {
    setBusy(true);
    try {
      if (!(await recheck())) {
        setPhase("permission-required");
        setMessage(RECHECK_HINT);
      }
    } catch (error) {
      setPhase("permission-required");
      setMessage(failureText(error, RECHECK_HINT));
    } finally {
      setBusy(false);
    }
  };

  const finish = async () => {
    setBusy(true);
    try {
      onComplete(await commitVoiceTriggerKey());
    } catch (error) {
      setPhase("error");
      setMessage(failureText(error, "无法保存触发键"));
    } finally {
      setBusy(false);
    }
  };

  const label = options.find((o) => o.key === selected)?.displayLabel ?? selected;
  let line = "点击上方按键，或直接按下一个可用按键。";
  if (phase === "permission-required") line = "需要输入监控权限才能监听所选按键；辅助功能权限不能替代它。";
  else if (taps >= 2) line = "两次测试均已通过，可以完成设置。";
  else if (selected !== null) line = `请短按所选实体按键两次，已完成 ${taps}/2 次。`;

  return (
    <div
      className="murla-window-stage murla-onboarding-root h-full overflow-y-auto"
      data-murla-voice-trigger-onboarding=""
    >
      <div className="murla-onboarding-content">
        <section className="murla-onboarding-panel space-y-5">
          <div className="murla-onboarding-heading">
            <div className="murla-onboarding-icon">
              <Keyboard aria-hidden="true" className="size-6" />
            </div>
            <div>
              <p className="text-xs text-muted-foreground">首次设置</p>
              <h1 className="text-2xl font-semibold">选择语音触发键</h1>
              <p className="mt-1 text-sm text-muted-foreground">
                按一次开始语音输入，再按一次结束并插入文字。请选择不会影响日常输入的按键。
              </p>
            </div>
          </div>
          <div role="group" aria-label="可用触发键" className="grid grid-cols-2 gap-2 sm:grid-cols-3 md:grid-cols-5">
            {options.map((option) => (
              <button
                key={option.key}
                type="button"
                disabled={busy}
                aria-pressed={option.key === selected}
                onClick={() => void select(option.key)}
                className={cn("murla-key-choice", option.key === selected && "is-selected")}
              >
                {option.key === selected && <Check aria-hidden="true" className="size-4" />}
                {option.displayLabel}
              </button>
            ))}
          </div>
          <div className="murla-trigger-test">
            <div className="flex items-start gap-3">
              <ShieldCheck aria-hidden="true" className="size-5 shrink-0" />
              <div>
                <div className="text-sm font-medium">{selected !== null ? `测试 ${label}` : "测试 尚未选择按键"}</div>
                <div className="text-sm text-muted-foreground">{line}</div>
              </div>
            </div>
            <TapDots taps={taps} />
          </div>
          {phase === "permission-required" && (
            <div className="flex flex-wrap gap-2">
              <Button disabled={busy} onClick={() => void allow()}>
                允许输入监控
              </Button>
              <Button variant="outline" disabled={busy} onClick={() => void recheckPressed()}>
                <RefreshCw className="size-4" />
                重新检测
              </Button>
              <Button variant="outline" disabled={busy} onClick={() => void restartApp()}>
                重新启动 Murla
              </Button>
              <Button
                variant="ghost"
                size="icon"
                title="打开系统设置"
                aria-label="打开输入监控系统设置"
                onClick={() => void openPrivacySettings("inputMonitoring")}
              >
                <Settings className="size-4" />
              </Button>
            </div>
          )}
          {message !== "" && (
            <p role="alert" className="text-sm text-destructive">
              {message}
            </p>
          )}
          <TriggerDesktopPanel selected={selected} />
          <div className="murla-onboarding-footer flex items-center justify-between pt-5">
            <Button variant="ghost" onClick={() => void quitApp()}>
              <Power className="size-4" />
              退出 Murla
            </Button>
            <Button className="murla-onboarding-complete" disabled={taps < 2 || busy} onClick={() => void finish()}>
              完成设置
            </Button>
          </div>
        </section>
      </div>
    </div>
  );
}

/** Two progress dots filled as the tap count reaches 1 and 2. */
export function TapDots({ taps }: { readonly taps: number }) {
  return (
    <div role="group" aria-label={`测试进度 ${taps}/2`} className="murla-test-dots">
      {[1, 2].map((n) => (
        <span key={n} className={cn("murla-test-dot", taps >= n && "is-complete")} />
      ))}
    </div>
  );
}
