// The first page of the main window: totals, service readiness, trigger key.

import { useEffect, useState } from "react";
import { Clock, FileText, Mic, Zap } from "lucide-react";
import { getStats, type DictationStats } from "../../runtime/settings";
import { cn } from "../../shell/cn";
import { RouteLink } from "../shared/hash-router";
import { useShownAgain } from "../shared/shown-again";
import { getVoiceTriggerStatus } from "../voice-trigger-onboarding/api";
import { GlassPanel, GlassToolbar, MetricTile, PageHeader } from "../../shell/ui";
import { averageSpeed, formatCount, formatDurationTile, savedTypingSec, type TileValue } from "./format";
import { checkServiceStatus, SERVICE_STATE_LABELS, type ServiceState } from "./service-status";

export interface OverviewPageProps {
  readonly recoveredMeetingCount?: number;
}

function tileValue(tile: TileValue) {
  if (tile.value2 === undefined) return { value: tile.value, unit: tile.unit };
  return {
    value: (
      <>
        {tile.value}
        <span className="mx-1 text-sm font-normal text-muted-foreground">{tile.unit}</span>
        {tile.value2}
      </>
    ),
    unit: tile.unit2,
  };
}

export function OverviewPage({ recoveredMeetingCount = 0 }: OverviewPageProps) {
  const [stats, setStats] = useState<DictationStats>({ totalDurationSec: 0, totalChars: 0 });
  const [keyLabel, setKeyLabel] = useState<string | null>(null);
  const [service, setService] = useState<ServiceState>("checking");
  // Read when the page is shown, and again each time the window shows it again.
  const shownAgain = useShownAgain();

  useEffect(() => {
    let current = true;
    void getStats().then((value) => current && setStats(value));
    getVoiceTriggerStatus().then(
      (status) => current && setKeyLabel(typeof status.displayLabel === "string" ? status.displayLabel : null),
      () => undefined,
    );
    void checkServiceStatus().then((state) => current && setService(state));
    return () => {
      current = false;
    };
  }, [shownAgain]);

  const { totalChars, totalDurationSec } = stats;
  const tiles = [
    { label: "总口述时间", icon: <Clock />, ...tileValue(formatDurationTile(totalDurationSec)) },
    { label: "口述字数", icon: <Mic />, value: formatCount(totalChars), unit: "字" },
    { label: "节省时间", icon: <Zap />, ...tileValue(formatDurationTile(savedTypingSec(totalChars))) },
    {
      label: "平均口述速度",
      icon: <FileText />,
      value: String(averageSpeed(totalChars, totalDurationSec)),
      unit: "每分钟字数",
    },
  ];

  return (
    <div className="flex flex-col gap-4" data-murla-page="overview">
      <PageHeader
        eyebrow="语音工作台"
        title="Murla 语音输入"
        description="在任意应用中口述内容，由内部 Murla API 识别并整理成可插入文本。"
        action={
          <span className="rounded-full bg-foreground/8 px-3 py-1 text-xs">
            触发键 <span className="font-medium">{keyLabel ?? "需要设置"}</span>
          </span>
        }
      />
      <GlassToolbar className="flex items-center justify-between gap-3">
        <span className="flex items-center gap-2 text-sm" data-murla-service-state={service}>
          <span className={cn("size-2 rounded-full", service === "ready" ? "bg-green-500" : "bg-amber-500")} />
          {SERVICE_STATE_LABELS[service]}
        </span>
        {service === "ready" ? (
          <span className="text-xs text-muted-foreground">再按一次触发键结束语音输入并插入文字</span>
        ) : (
          <RouteLink to="/team-workspace" className="text-xs text-primary underline-offset-2 hover:underline">
            前往团队设置
          </RouteLink>
        )}
      </GlassToolbar>
      {recoveredMeetingCount > 0 && (
        <GlassPanel className="flex flex-col items-start gap-1 border-amber-400/60 bg-amber-50/60 p-4 text-sm">
          <p>待恢复会议：{recoveredMeetingCount} 个</p>
          <p className="text-muted-foreground">本地检查点已保留，麦克风不会自动启动。</p>
          <RouteLink to="/meetings" className="text-primary">
            查看会议
          </RouteLink>
        </GlassPanel>
      )}
      {totalChars === 0 && totalDurationSec === 0 && (
        <GlassPanel className="p-4 text-sm">
          在目标输入框中按下 {keyLabel ?? "已设置按键"} 即可开始语音输入。Murla 默认不连接第三方模型供应商。
        </GlassPanel>
      )}
      <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-4">
        {tiles.map(({ label, ...tile }) => (
          <MetricTile key={label} label={label} {...tile} />
        ))}
      </div>
    </div>
  );
}
