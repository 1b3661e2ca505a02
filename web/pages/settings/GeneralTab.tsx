import { Accessibility, Check, Download, ExternalLink, FolderOpen, Keyboard, Mic, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  openPrivacySettings,
  readPermissionSnapshot,
  requestAccessibilityPermission,
  requestInputMonitoringPermission,
  requestMicrophoneAccess,
  type PermissionSnapshot,
  type PermissionState,
  type PrivacySettingsKind,
} from "../../runtime/permissions";
import {
  getAutoLaunch,
  onExportProgress,
  requestRecorderSettingsRefresh,
  revealFileInFolder,
  setAutoLaunch,
} from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { Button, Card, CardContent, NotedCard, Switch } from "../../shell/ui";
import { pageExports } from "../export/bound";
import type { ExportResult } from "../export";
import { LoadFailure } from "../hotwords/LoadFailure";
import { MicrophoneCard } from "./MicrophoneCard";
import { booleanOf, PERMISSION_LABELS, retentionOf, RETENTION_CHOICES } from "./rules";
import { TriggerKeyCard } from "./TriggerKeyCard";
import { useStoredSetting, type StoredSetting } from "./use-setting";

const settingsRefresh = () => requestRecorderSettingsRefresh();

/** A switch over one stored setting; disabled with the read error until a read succeeds. */
function SettingSwitch({ setting, label }: { readonly setting: StoredSetting<boolean>; readonly label: string }) {
  if (setting.error !== null)
    return <LoadFailure title="无法读取设置" error={setting.error} onRetry={setting.reload} />;
  return <Switch checked={setting.value} ariaLabel={label} onChange={() => void setting.change(!setting.value)} />;
}

function SwitchRow({
  title,
  description,
  control,
}: {
  readonly title: string;
  readonly description: string;
  readonly control: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div>
        <div className="text-sm font-medium">{title}</div>
        <div className="text-xs text-muted-foreground">{description}</div>
      </div>
      {control}
    </div>
  );
}

const PERMISSION_ROWS: readonly {
  readonly kind: PrivacySettingsKind;
  readonly icon: ReactNode;
  readonly title: string;
  readonly description: string;
  readonly request: () => Promise<PermissionState>;
}[] = [
  {
    kind: "microphone",
    icon: <Mic className="size-5" />,
    title: "麦克风权限",
    description: "捕获口述音频，发送到团队 Murla API 进行识别。",
    request: requestMicrophoneAccess,
  },
  {
    kind: "inputMonitoring",
    icon: <Keyboard className="size-5" />,
    title: "输入监控权限",
    description: "仅监听你选择的语音触发键；其他按键不会被记录或保存。",
    request: requestInputMonitoringPermission,
  },
  {
    kind: "accessibility",
    icon: <Accessibility className="size-5" />,
    title: "辅助功能权限",
    description: "将识别结果粘贴到当前 macOS 应用的输入框。",
    request: requestAccessibilityPermission,
  },
];

function PermissionsCard() {
  const [snapshot, setSnapshot] = useState<PermissionSnapshot>({
    microphone: "unknown",
    inputMonitoring: "unknown",
    accessibility: "unknown",
  });
  const [checking, setChecking] = useState(false);
  const [requesting, setRequesting] = useState<PrivacySettingsKind | null>(null);
  const reload = async () => {
    setChecking(true);
    try {
      setSnapshot(await readPermissionSnapshot());
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => void reload(), []);
  const request = async (kind: PrivacySettingsKind, run: () => Promise<PermissionState>) => {
    setRequesting(kind);
    try {
      const state = await run();
      setSnapshot((s) => ({ ...s, [kind]: state }));
    } catch {
      // The row keeps its state.
    } finally {
      setRequesting(null);
    }
  };
  const busy = checking || requesting !== null;
  return (
    <Card>
      <CardContent className="space-y-3 pt-6">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h3 className="text-base font-semibold">macOS 权限</h3>
            <p className="text-sm text-muted-foreground">录音、全局触发和文字插入分别使用独立的最小权限。</p>
          </div>
          <Button
            variant="outline"
            size="icon"
            title="重新检测"
            aria-label="重新检测 macOS 权限"
            disabled={busy}
            onClick={() => void reload()}
          >
            <RefreshCw className={cn("size-4", checking && "animate-spin")} />
          </Button>
        </div>
        {PERMISSION_ROWS.map((row) => {
          const state = snapshot[row.kind];
          return (
            <div key={row.kind} className="flex items-center justify-between gap-3 rounded-lg border border-border p-3">
              <div className="flex items-start gap-3">
                {row.icon}
                <div>
                  <div className="text-sm font-medium">
                    {row.title}{" "}
                    <span className={cn("text-xs", state === "granted" ? "text-green-600" : "text-muted-foreground")}>
                      {PERMISSION_LABELS[state]}
                    </span>
                  </div>
                  <div className="text-xs text-muted-foreground">{row.description}</div>
                </div>
              </div>
              <div className="flex gap-2">
                {state !== "granted" && (
                  <Button
                    variant="outline"
                    size="sm"
                    disabled={requesting === row.kind}
                    onClick={() => void request(row.kind, row.request)}
                  >
                    {requesting === row.kind ? "请求中" : "请求权限"}
                  </Button>
                )}
                <Button
                  variant="ghost"
                  size="icon"
                  title="打开系统设置"
                  aria-label={`打开${row.title}系统设置`}
                  onClick={() => void openPrivacySettings(row.kind)}
                >
                  <ExternalLink className="size-4" />
                </Button>
              </div>
            </div>
          );
        })}
        <p className="sr-only" aria-live="polite">
          {`麦克风权限${PERMISSION_LABELS[snapshot.microphone]}，输入监控权限${PERMISSION_LABELS[snapshot.inputMonitoring]}，辅助功能权限${PERMISSION_LABELS[snapshot.accessibility]}`}
        </p>
      </CardContent>
    </Card>
  );
}

function ExportCard() {
  const [result, setResult] = useState<ExportResult | null>(null);
  const [fullRunning, setFullRunning] = useState(false);
  const [progress, setProgress] = useState<{ current: number; total: number } | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    },
    [],
  );
  const show = (shown: ExportResult, keepMs: number) => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    setResult(shown);
    if (!shown.canceled) hideTimer.current = setTimeout(() => setResult(null), keepMs);
  };
  const exportSettings = async () => show(await pageExports.exportSettings(), 8000);
  const exportAll = async () => {
    setFullRunning(true);
    const unlisten = await onExportProgress(setProgress);
    try {
      show(await pageExports.exportFullArchive(), 15000);
    } finally {
      unlisten();
      setProgress(null);
      setFullRunning(false);
    }
  };
  return (
    <NotedCard title="数据导出" note="可导出当前设置，或一键打包导出历史、收藏、热词和设置。">
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" onClick={() => void exportSettings()}>
          <Download className="size-4" />
          导出设置
        </Button>
        <Button variant="outline" disabled={fullRunning} onClick={() => void exportAll()}>
          <Download className="size-4" />
          {fullRunning ? "导出中..." : "导出全部（含音频）"}
        </Button>
      </div>
      {progress !== null && (
        <div className="space-y-1">
          <div className="h-1 rounded bg-muted">
            <div
              className="h-1 rounded bg-primary"
              style={{ width: `${Math.floor((progress.current / Math.max(1, progress.total)) * 100 + 0.5)}%` }}
            />
          </div>
          <div className="text-xs text-muted-foreground">
            {progress.current} / {progress.total} 文件
          </div>
        </div>
      )}
      {result !== null && result.canceled && <p className="text-sm text-muted-foreground">已取消导出。</p>}
      {result !== null && !result.canceled && (
        <p className="flex items-center gap-2 text-sm">
          <Check className="size-4 text-green-600" />
          已保存到 {result.filePath}
          <Button
            variant="ghost"
            size="icon"
            aria-label="打开导出文件所在目录"
            onClick={() => void revealFileInFolder(result.filePath ?? "")}
          >
            <FolderOpen className="size-4" />
          </Button>
        </p>
      )}
    </NotedCard>
  );
}

/** The general tab: trigger key, ready sound, permissions, microphone, application, log retention, export. */
export function GeneralTab() {
  const readySound = useStoredSetting("readySoundEnabled", true, booleanOf, settingsRefresh);
  const autoCheck = useStoredSetting("autoCheckUpdate", true, booleanOf);
  const retention = useStoredSetting("logRetentionDays", 30, (v) =>
    typeof v === "number" ? (retentionOf(v) ?? 30) : 30,
  );
  const [autoLaunch, setAutoLaunchShown] = useState(false);
  const launchTouched = useRef(false);
  useEffect(() => {
    let alive = true;
    getAutoLaunch().then(
      (enabled) => alive && !launchTouched.current && setAutoLaunchShown(enabled),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const toggleAutoLaunch = () => {
    launchTouched.current = true;
    const next = !autoLaunch;
    setAutoLaunchShown(next);
    void setAutoLaunch(next);
  };

  return (
    <div className="space-y-4">
      <TriggerKeyCard />
      <NotedCard title="录音就绪提示音">
        <SwitchRow
          title="录音就绪提示音"
          description="按下触发键后，录音准备好时播放一声短促提示音"
          control={<SettingSwitch setting={readySound} label="录音就绪提示音" />}
        />
      </NotedCard>
      <PermissionsCard />
      <MicrophoneCard />
      <NotedCard title="应用">
        <SwitchRow
          title="开机自启动"
          description="系统启动时自动运行 Murla"
          control={<Switch checked={autoLaunch} ariaLabel="开机自启动" onChange={toggleAutoLaunch} />}
        />
        <SwitchRow
          title="自动检测更新"
          description="启动时自动检查是否有新版本可用"
          control={<SettingSwitch setting={autoCheck} label="自动检测更新" />}
        />
      </NotedCard>
      <NotedCard title="日志保留" note="运行日志用于排查问题，超过保留时长的日志将自动清理。">
        {retention.error !== null ? (
          <LoadFailure title="无法读取设置" error={retention.error} onRetry={retention.reload} />
        ) : (
          <div className="flex flex-wrap gap-2">
            {RETENTION_CHOICES.map((choice) => (
              <Button
                key={choice.days}
                variant={retention.value === choice.days ? "default" : "outline"}
                size="sm"
                aria-pressed={retention.value === choice.days}
                onClick={() => void retention.change(choice.days)}
              >
                {choice.label}
              </Button>
            ))}
          </div>
        )}
      </NotedCard>
      <ExportCard />
    </div>
  );
}
