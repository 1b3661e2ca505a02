// The settings page's tab "使用统计": statistics over the stored history.

import { Fragment, useEffect, useMemo, useState } from "react";
import { listHistory } from "../../runtime/settings";
import { cn } from "../../shell/cn";
import { emptyUserStats, loadUserStats, type UserStats } from "../../runtime/prompts";
import { Card, CardContent } from "../../shell/ui";
import { fullDateText } from "../history/model";
import {
  barPercent,
  buildUsageStats,
  daysOfUse,
  formatStatsDuration,
  hourColumnHeight,
  mergedAppUsage,
  periodTiles,
  RANGE_OPTIONS,
  recordsInRange,
  sortedEntries,
  valuePieces,
  workModeLabel,
  type RangeId,
} from "./stats";

export * from "./stats";

/** The number of records the statistics read. */
export const STATS_RECORD_LIMIT = 10_000;

const EMPTY_USER_STATS: UserStats = Object.freeze(emptyUserStats());

const numberFormat = new Intl.NumberFormat("zh-CN");

function Figure({ label, value }: { readonly label: string; readonly value: string }) {
  return (
    <div>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="mt-1 text-lg font-semibold">
        {valuePieces(value).map((piece, index) => (
          <Fragment key={index}>
            {index > 0 && " "}
            <span className="whitespace-nowrap">{piece}</span>
          </Fragment>
        ))}
      </div>
    </div>
  );
}

function HourChart({ buckets }: { readonly buckets: readonly number[] }) {
  const top = Math.max(1, ...buckets);
  return (
    <Card data-murla-stats="hours">
      <CardContent className="pt-6">
        <h3 className="mb-3 text-sm font-medium">使用时段</h3>
        <div className="flex h-16 items-end gap-[3px]">
          {buckets.map((count, hour) => (
            <div
              key={hour}
              title={`${hour}时 ${count}次`}
              className="flex-1 rounded-sm bg-primary/70"
              style={{ height: `${hourColumnHeight(count, top)}px` }}
            />
          ))}
        </div>
        <div className="mt-1 flex justify-between text-[10px] text-muted-foreground">
          {[0, 6, 12, 18, 24].map((mark) => (
            <span key={mark}>{mark}</span>
          ))}
        </div>
        <div className="mt-4 grid grid-cols-4 gap-2">
          {periodTiles(buckets).map((tile) => (
            <div key={tile.label} className="rounded-lg bg-muted/50 p-2 text-center">
              <div className="text-xs text-muted-foreground">{tile.label}</div>
              <div className="text-sm font-semibold">{tile.sum}</div>
              <div className="text-[11px] text-muted-foreground">{tile.percent}%</div>
            </div>
          ))}
        </div>
      </CardContent>
    </Card>
  );
}

function BarList({
  title,
  entries,
  wide = false,
}: {
  readonly title: string;
  readonly entries: [string, number][];
  readonly wide?: boolean;
}) {
  const first = entries[0]?.[1] ?? 0;
  return (
    <Card data-murla-stats={title}>
      <CardContent className="pt-6">
        <h3 className="mb-3 text-sm font-medium">{title}</h3>
        <div className="flex flex-col gap-2">
          {entries.map(([label, count]) => (
            <div key={label} className="flex items-center gap-2 text-xs">
              <span className={cn("truncate", wide ? "w-32" : "w-20")} title={label}>
                {label}
              </span>
              <div className="h-2 flex-1 rounded-full bg-muted">
                <div className="h-2 rounded-full bg-primary/70" style={{ width: `${barPercent(count, first)}%` }} />
              </div>
              <span className="w-14 text-right text-muted-foreground">{count} 次</span>
            </div>
          ))}
        </div>
      </CardContent>
    </Card>
  );
}

/** The usage statistics tab. `now` is read once per render unless given. */
export function UsageStatsView({ now }: { readonly now?: number }) {
  const [records, setRecords] = useState<readonly unknown[]>([]);
  const [userStats, setUserStats] = useState<UserStats>(EMPTY_USER_STATS);
  const [rangeId, setRangeId] = useState<RangeId>("all");

  useEffect(() => {
    let current = true;
    void listHistory({ limit: STATS_RECORD_LIMIT }).then((list) => current && setRecords(list));
    loadUserStats().then(
      (stats) => current && setUserStats(stats),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);

  const at = now ?? Date.now();
  const range = RANGE_OPTIONS.find((option) => option.id === rangeId) ?? RANGE_OPTIONS[3]!;
  const stats = useMemo(() => buildUsageStats(recordsInRange(records, range, at), range.days), [records, range, at]);
  const apps = sortedEntries(mergedAppUsage(stats.appUsage, userStats.appUsageCount, rangeId));
  const modes = sortedEntries(stats.workModeCount).map(([mode, count]): [string, number] => [
    workModeLabel(mode),
    count,
  ]);
  const presets = sortedEntries(stats.presetCount);
  const firstUsedAt = rangeId === "all" ? userStats.firstUsedAt : undefined;

  return (
    <div className="flex flex-col gap-4" data-murla-usage-stats="">
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold">使用统计</h2>
          <p className="text-sm text-muted-foreground">基于本地历史记录统计，数据不会上传。</p>
        </div>
        <div className="flex rounded-lg bg-muted p-0.5" role="group" aria-label="统计范围">
          {RANGE_OPTIONS.map((option) => (
            <button
              key={option.id}
              type="button"
              aria-pressed={option.id === rangeId}
              onClick={() => setRangeId(option.id)}
              className={cn(
                "rounded-md px-3 py-1 text-xs",
                option.id === rangeId ? "bg-background font-medium shadow-sm" : "text-muted-foreground",
              )}
            >
              {option.label}
            </button>
          ))}
        </div>
      </div>
      <Card>
        <CardContent className="pt-6">
          {firstUsedAt !== undefined && (
            <p className="mb-3 text-sm text-muted-foreground">
              自 {fullDateText(firstUsedAt)} 起，已使用 {daysOfUse(firstUsedAt, at)} 天
            </p>
          )}
          <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
            <Figure label="累计字数" value={numberFormat.format(stats.totalChars)} />
            <Figure label="历史记录" value={`${numberFormat.format(stats.recordCount)} 条`} />
            <Figure label="口述时长" value={formatStatsDuration(stats.totalDurationSec)} />
            <Figure label="节省时间" value={formatStatsDuration(stats.savedTimeSec)} />
          </div>
          <hr className="my-4 border-border" />
          <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
            <Figure label="平均每次字数" value={String(stats.avgCharsPerSession)} />
            <Figure label="平均口述速度" value={`${stats.avgSpeed} 字/分`} />
            <Figure
              label="单次最长录音"
              value={stats.maxDurationSec > 0 ? formatStatsDuration(stats.maxDurationSec) : "-"}
            />
            <Figure label="日均使用" value={`${stats.dailyAvgRecords} 次 / ${stats.dailyAvgChars} 字`} />
          </div>
        </CardContent>
      </Card>
      {stats.recordCount > 0 && <HourChart buckets={stats.hourBuckets} />}
      {(modes.length > 0 || presets.length > 0) && (
        <div className="grid gap-4 md:grid-cols-2">
          {modes.length > 0 && <BarList title="工作模式" entries={modes} />}
          {presets.length > 0 && <BarList title="Prompt 预设" entries={presets} />}
        </div>
      )}
      {apps.length > 0 && <BarList title="应用使用次数" entries={apps} wide />}
    </div>
  );
}
