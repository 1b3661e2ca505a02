// The history page: stored dictations by day, with search, favourites,
// paging by 100, per-record actions and JSON export.

import { useCallback, useEffect, useRef, useState } from "react";
import { CheckCircle2, Download, FolderOpen, Search } from "lucide-react";
import { countHistory, deleteHistoryRecord, listHistory, setHistoryFavorite } from "../../runtime/settings";
import { onHistoryUpdated, revealFileInFolder } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { Button, GlassToolbar, PageHeader, Tooltip } from "../../shell/ui";
import { exportHistory } from "../export";
import type { ExportResult } from "../export/types";
import { HistoryList } from "./HistoryList";
import { groupByDay, HISTORY_PAGE_SIZE, historyItems, type HistoryItem } from "./model";

export * from "./model";

export const SEARCH_DEBOUNCE_MS = 300;
export const EXPORT_NOTICE_MS = 8000;

function emptyMessage(searchText: string, favoritesOnly: boolean): string {
  if (searchText.trim().length > 0) return "没有匹配的历史记录";
  if (favoritesOnly) return "还没有收藏记录，去历史记录里点一下星标吧。";
  return "还没有记录，去语音工作台试试吧";
}

export function HistoryPage() {
  const [records, setRecords] = useState<HistoryItem[]>([]);
  const [total, setTotal] = useState(0);
  const [searchText, setSearchText] = useState("");
  const [keyword, setKeyword] = useState("");
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [limit, setLimit] = useState(HISTORY_PAGE_SIZE);
  const [exportResult, setExportResult] = useState<ExportResult | null>(null);
  // A press of "加载更多" from the keyboard keeps the focus where the user is:
  // on the button, or, when the button goes because everything is shown, on
  // the first row the press brought (the number of records shown before it).
  const moreButton = useRef<HTMLButtonElement>(null);
  const focusAfterMore = useRef<number | null>(null);
  const [focusRecord, setFocusRecord] = useState<{ readonly id: string } | null>(null);

  const load = useCallback(async () => {
    const [list, count] = await Promise.all([
      listHistory({ keyword, favoriteOnly: favoritesOnly, limit, offset: 0 }),
      countHistory({ keyword, favoriteOnly: favoritesOnly }),
    ]);
    setRecords(historyItems(list));
    setTotal(typeof count === "number" && Number.isFinite(count) ? count : 0);
  }, [keyword, favoritesOnly, limit]);

  useEffect(() => {
    void load();
    return onHistoryUpdated(() => void load());
  }, [load]);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      setKeyword(searchText);
      if (searchText !== keyword) setLimit(HISTORY_PAGE_SIZE);
    }, SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [searchText, keyword]);

  useEffect(() => {
    if (exportResult === null || exportResult.canceled) return;
    const timer = window.setTimeout(() => setExportResult(null), EXPORT_NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [exportResult]);

  const chooseFavorites = (value: boolean) => {
    if (value === favoritesOnly) return;
    setFavoritesOnly(value);
    setLimit(HISTORY_PAGE_SIZE);
  };

  const toggleFavorite = (record: HistoryItem) => {
    const next = record.favorite !== true;
    void setHistoryFavorite(String(record.id), next).then(() =>
      setRecords((shown) => shown.map((item) => (item.id === record.id ? { ...item, favorite: next } : item))),
    );
  };

  const remove = (record: HistoryItem) => {
    void deleteHistoryRecord(String(record.id)).then(() => load());
  };

  const runExport = () => {
    void exportHistory({ keyword }, "json").then(setExportResult);
  };

  const groups = groupByDay(records, Date.now());

  const loadMore = () => {
    focusAfterMore.current =
      moreButton.current !== null && document.activeElement === moreButton.current ? records.length : null;
    setLimit(limit + HISTORY_PAGE_SIZE);
  };

  useEffect(() => {
    const before = focusAfterMore.current;
    if (before === null || records.length <= before) return;
    focusAfterMore.current = null;
    if (moreButton.current !== null) return;
    // The button went away with the last page: the first row it brought takes the focus.
    const first = records[before];
    if (first?.id !== undefined) setFocusRecord({ id: String(first.id) });
  }, [records]);

  return (
    <div className="flex flex-col gap-4" data-murla-page="history">
      <PageHeader
        eyebrow="文字记录"
        title="历史记录"
        description="本地保存的语音转写与整理结果，可搜索、收藏、导出。"
        action={
          <div className="flex rounded-lg bg-muted p-0.5" role="group">
            {[
              [false, "全部"],
              [true, "收藏"],
            ].map(([value, label]) => (
              <button
                key={String(label)}
                type="button"
                aria-pressed={favoritesOnly === value}
                onClick={() => chooseFavorites(value === true)}
                className={cn(
                  "rounded-md px-3 py-1 text-xs",
                  favoritesOnly === value ? "bg-background font-medium shadow-sm" : "text-muted-foreground",
                )}
              >
                {label}
              </button>
            ))}
          </div>
        }
      />
      <GlassToolbar className="flex items-center justify-between gap-3">
        <span className="text-sm text-muted-foreground" data-murla-history-shown="">
          当前显示 {records.length} / {total} 条
        </span>
        <div className="flex items-center gap-2">
          <label className="flex items-center gap-1.5 rounded-lg border border-border bg-background/60 px-2 py-1">
            <Search aria-hidden="true" className="size-4 text-muted-foreground" />
            {/* Not a search input: the engine's clear button in it is named in the engine's words. */}
            <input
              type="text"
              role="searchbox"
              value={searchText}
              onChange={(event) => setSearchText(event.target.value)}
              placeholder="搜索历史关键词"
              aria-label="搜索历史关键词"
              className="w-48 bg-transparent text-sm outline-none"
            />
          </label>
          <Tooltip content="导出数据">
            <Button variant="ghost" size="icon" aria-label="导出数据" title="导出数据" onClick={runExport}>
              <Download className="size-4" />
            </Button>
          </Tooltip>
        </div>
      </GlassToolbar>
      {exportResult !== null &&
        (exportResult.canceled ? (
          <p className="text-sm text-muted-foreground">已取消导出。</p>
        ) : (
          <p className="flex items-center gap-2 text-sm text-green-700">
            <CheckCircle2 aria-hidden="true" className="size-4" />
            已保存到 {exportResult.filePath}
            <Button
              variant="ghost"
              size="sm"
              aria-label="打开导出文件所在目录"
              title="打开导出文件所在目录"
              onClick={() => void revealFileInFolder(String(exportResult.filePath))}
            >
              <FolderOpen className="size-4" />
            </Button>
          </p>
        ))}
      {records.length === 0 ? (
        <p className="py-16 text-center text-sm text-muted-foreground">{emptyMessage(searchText, favoritesOnly)}</p>
      ) : (
        <HistoryList groups={groups} onToggleFavorite={toggleFavorite} onDelete={remove} focusRecord={focusRecord} />
      )}
      {total > records.length && (
        <div className="flex justify-center">
          <Button ref={moreButton} variant="outline" onClick={loadMore}>
            加载更多
          </Button>
        </div>
      )}
    </div>
  );
}
