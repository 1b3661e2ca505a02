import { Check, FolderOpen, Minus, RefreshCw, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import {
  filterRingEvents,
  formatEventClock,
  getDiagnosticEvents,
  logLinesNewestFirst,
  readBackendHealth,
  RING_FILTERS,
  ringChipLabel,
  SystemStatusCheck,
  type DiagnosticEvent,
  type RingFilter,
  type StatusRow,
  type SystemStatusProbe,
} from "../../runtime/diagnostics";
import { readPermissionSnapshot } from "../../runtime/permissions";
import { currentBackendBaseUrl, hasWorkspaceToken } from "../../runtime/workspace";
import { getWorkspaceStatus, openLogFolder, readLogFile } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { FeedbackForm } from "../feedback";
import { Button, Card, CardContent, Tooltip } from "../../shell/ui";
import { errorText } from "../../shell/error-text";
import { LocalDiagnosticsPackage } from "./LocalDiagnosticsPackage";

/** The status check against this window's permissions, credential and backend origin. */
export function pageStatusProbe(): SystemStatusProbe {
  return {
    readPermissions: readPermissionSnapshot,
    hasToken: hasWorkspaceToken,
    readBackendHealth: () => readBackendHealth(currentBackendBaseUrl()),
    readWorkspaceStatus: async () => {
      const status: unknown = await getWorkspaceStatus(currentBackendBaseUrl());
      if (status === null || typeof status !== "object" || Array.isArray(status))
        throw new Error("Murla 工作区响应无效");
      return status as Readonly<Record<string, unknown>>;
    },
  };
}

const STATUS_MARKS = {
  ok: { icon: Check, className: "text-green-600" },
  error: { icon: X, className: "text-red-600" },
  unknown: { icon: Minus, className: "text-muted-foreground" },
} as const;

function StatusLine({ row }: { readonly row: StatusRow }) {
  const mark = STATUS_MARKS[row.status];
  const Icon = mark.icon;
  return (
    <li className="flex items-center gap-2 text-sm" data-murla-status-row={row.label} data-murla-status={row.status}>
      <Icon className={cn("size-4 shrink-0", mark.className)} aria-hidden="true" />
      <span className="font-medium">{row.label}</span>
      <span className="text-muted-foreground">{row.detail}</span>
    </li>
  );
}

const LEVEL_CLASSES: Readonly<Record<string, string>> = { error: "text-red-600", warn: "text-amber-600" };

function EventLine({ event }: { readonly event: DiagnosticEvent }) {
  return (
    <li className="flex gap-2 font-mono text-xs" data-murla-ring-event="">
      <span className="shrink-0 text-muted-foreground">{formatEventClock(event.time)}</span>
      <span className={cn("shrink-0 font-semibold", LEVEL_CLASSES[event.level] ?? "text-muted-foreground")}>
        {event.level.toUpperCase()}
      </span>
      <span className="shrink-0">[{event.source}]</span>
      <span className="truncate">{event.message}</span>
    </li>
  );
}

type LogText =
  | { readonly kind: "loading" }
  | { readonly kind: "empty" }
  | { readonly kind: "lines"; readonly lines: readonly string[] }
  | { readonly kind: "failed"; readonly error: string };

function logBoxText(log: LogText): string {
  if (log.kind === "loading") return "";
  if (log.kind === "empty") return "（日志文件为空）";
  if (log.kind === "failed") return `读取失败: ${log.error}`;
  return log.lines.join("\n");
}

function IconButton({
  label,
  tooltip,
  disabled,
  onClick,
  children,
}: {
  readonly label: string;
  readonly tooltip: string;
  readonly disabled?: boolean;
  readonly onClick: () => void;
  readonly children: ReactNode;
}) {
  return (
    <Tooltip content={tooltip}>
      <Button variant="ghost" size="icon" aria-label={label} disabled={disabled} onClick={onClick}>
        {children}
      </Button>
    </Tooltip>
  );
}

/**
 * The settings page's feedback-and-diagnostics tab: the feedback form, the
 * system status, the main window's recent diagnostic events and log file,
 * and the local diagnostics package. The status, the event snapshot and the
 * log are read when the tab opens and on the refresh buttons only.
 */
export function DiagnosticsPanel() {
  const [rows, setRows] = useState<readonly StatusRow[]>([]);
  const [checking, setChecking] = useState(false);
  const [events, setEvents] = useState<readonly DiagnosticEvent[]>(() => getDiagnosticEvents());
  const [filter, setFilter] = useState<RingFilter>("error");
  const [log, setLog] = useState<LogText>({ kind: "loading" });

  const checkStatus = async () => {
    setChecking(true);
    setEvents(getDiagnosticEvents());
    try {
      setRows(await SystemStatusCheck(pageStatusProbe()));
    } finally {
      setChecking(false);
    }
  };

  const readLog = async () => {
    try {
      const text = await readLogFile("current");
      setLog(text === null ? { kind: "empty" } : { kind: "lines", lines: logLinesNewestFirst(text) });
    } catch (failure) {
      setLog({ kind: "failed", error: errorText(failure) });
    }
  };

  useEffect(() => {
    void checkStatus();
    void readLog();
  }, []);

  const shown = filterRingEvents(events, filter);
  const chip = RING_FILTERS.find((c) => c.id === filter) ?? RING_FILTERS[0]!;

  return (
    <div className="space-y-4" data-murla-diagnostics-panel="">
      {/* The team feedback form goes first in this tab. */}
      <FeedbackForm />

      <Card data-murla-card="status">
        <CardContent className="space-y-3 pt-6">
          <div className="flex items-center justify-between">
            <h3 className="text-base font-semibold">系统状态</h3>
            <IconButton
              label={checking ? "正在刷新系统状态" : "刷新系统状态"}
              tooltip={checking ? "检测中..." : "刷新状态"}
              disabled={checking}
              onClick={() => void checkStatus()}
            >
              <RefreshCw className={cn("size-4", checking && "animate-spin")} />
            </IconButton>
          </div>
          <ul className="space-y-1.5">
            {rows.map((row) => (
              <StatusLine key={row.label} row={row} />
            ))}
          </ul>
        </CardContent>
      </Card>

      <Card data-murla-card="run-log">
        <CardContent className="space-y-3 pt-6">
          <h3 className="text-base font-semibold">运行日志</h3>
          <div className="flex gap-2" role="group" aria-label="日志级别">
            {RING_FILTERS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                aria-pressed={filter === entry.id}
                onClick={() => setFilter(entry.id)}
                className={cn(
                  "rounded-full border px-3 py-1 text-xs",
                  filter === entry.id ? "bg-primary text-primary-foreground" : "hover:bg-accent",
                )}
              >
                {ringChipLabel(entry.label, filterRingEvents(events, entry.id).length)}
              </button>
            ))}
          </div>
          <div className="max-h-48 overflow-y-auto rounded-md border border-border p-2" data-murla-ring-list="">
            {shown.length === 0 ? (
              <p className="text-xs text-muted-foreground">{chip.empty}</p>
            ) : (
              <ul className="space-y-1">
                {shown.map((event, index) => (
                  <EventLine key={`${event.time}-${index}`} event={event} />
                ))}
              </ul>
            )}
          </div>
          <div className="flex items-center justify-between">
            <p className="text-xs text-muted-foreground">显示最近 200KB 日志内容</p>
            <div className="flex gap-1">
              <IconButton label="刷新日志" tooltip="刷新日志" onClick={() => void readLog()}>
                <RefreshCw className="size-4" />
              </IconButton>
              <IconButton
                label="打开日志所在文件夹"
                tooltip="打开日志所在文件夹"
                onClick={() => void openLogFolder().catch(() => undefined)}
              >
                <FolderOpen className="size-4" />
              </IconButton>
            </div>
          </div>
          <pre
            className="max-h-72 overflow-auto whitespace-pre-wrap break-all rounded-md bg-muted p-3 font-mono text-xs"
            data-murla-log-text=""
          >
            {logBoxText(log)}
          </pre>
        </CardContent>
      </Card>

      <LocalDiagnosticsPackage embedded />
    </div>
  );
}
