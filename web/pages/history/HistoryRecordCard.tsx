import { useEffect, useState } from "react";
import { Check, ChevronDown, ChevronUp, Copy, Star, Trash2, VolumeX } from "lucide-react";
import { copyText } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { Tooltip } from "../../shell/ui";
import {
  aiFact,
  isEmptyRecord,
  paragraphs,
  providerLabel,
  recordName,
  recordText,
  text,
  timeOfDay,
  timingFacts,
  type HistoryItem,
} from "./model";

export const COPIED_MS = 1500;

export interface HistoryRecordCardProps {
  readonly record: HistoryItem;
  readonly onToggleFavorite: (record: HistoryItem) => void;
  readonly onDelete: (record: HistoryItem) => void;
}

function IconAction({
  label,
  tooltip,
  onClick,
  children,
}: {
  label: string;
  tooltip: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <Tooltip content={tooltip}>
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="rounded-md p-1.5 hover:bg-foreground/8 [&_svg]:size-4"
      >
        {children}
      </button>
    </Tooltip>
  );
}

export function HistoryRecordCard({ record, onToggleFavorite, onDelete }: HistoryRecordCardProps) {
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const empty = isEmptyRecord(record);
  const body = recordText(record);
  const favorite = record.favorite === true;

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    void copyText(body).then(() => setCopied(true));
  };
  const copyUnlessSelecting = () => {
    const selection = window.getSelection();
    if (selection && selection.toString().length > 0) return;
    copy();
  };
  const asrLabel = providerLabel(record.asrProvider, record.asrModel);
  // Each action's name carries the record, so that the rows' actions can be told apart by name.
  const name = recordName(record);
  const ai = aiFact(record);

  return (
    <div className="group flex gap-4 px-4 py-3" data-murla-history-record={String(record.id ?? "")}>
      <div className="w-12 shrink-0 pt-0.5 text-xs tabular-nums text-muted-foreground">{timeOfDay(record)}</div>
      <div className="min-w-0 flex-1">
        {empty ? (
          <p className="flex items-center gap-1.5 text-sm italic text-muted-foreground/70">
            <VolumeX aria-hidden="true" className="size-4" />
            无有效声音
          </p>
        ) : (
          <div className="cursor-pointer text-sm leading-6" onClick={copyUnlessSelecting}>
            {paragraphs(body).map((paragraph, index) => (
              <p key={index} className="whitespace-pre-wrap wrap-anywhere">
                {paragraph}
              </p>
            ))}
          </div>
        )}
        <div
          className={cn(
            "grid transition-[grid-template-rows] duration-200",
            open ? "grid-rows-[1fr]" : "grid-rows-[0fr]",
          )}
        >
          <div className="overflow-hidden" data-murla-history-details={open ? "open" : "closed"}>
            {!empty && text(record.asrText) !== undefined && (
              <p className="mt-2 whitespace-pre-wrap wrap-anywhere text-xs text-muted-foreground">
                ASR 原文：{String(record.asrText)}
              </p>
            )}
            <p className="mt-2 flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
              {text(record.workMode) !== undefined && (
                <>
                  <span className="rounded bg-foreground/8 px-1.5 py-0.5 text-[10px]">Murla API</span>
                  {asrLabel !== undefined && <span>ASR: {asrLabel}</span>}
                  {ai !== undefined && <span>{ai}</span>}
                  <span>|</span>
                </>
              )}
              <span>{timingFacts(record)}</span>
            </p>
          </div>
        </div>
      </div>
      <div className="flex shrink-0 items-start gap-0.5 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        {!empty && (
          <IconAction label={`复制 ${name}`} tooltip={copied ? "已复制" : "复制文本"} onClick={copy}>
            {copied ? <Check className="text-green-600" /> : <Copy />}
          </IconAction>
        )}
        <IconAction
          label={`${favorite ? "取消收藏" : "收藏"} ${name}`}
          tooltip={favorite ? "取消收藏" : "收藏"}
          onClick={() => onToggleFavorite(record)}
        >
          <Star
            className={cn(favorite && "fill-amber-400 text-amber-500")}
            data-murla-favorite={favorite ? "true" : "false"}
          />
        </IconAction>
        <IconAction label={`详情 ${name}`} tooltip={open ? "收起详情" : "展开详情"} onClick={() => setOpen(!open)}>
          {open ? <ChevronUp /> : <ChevronDown />}
        </IconAction>
        <IconAction label={`删除 ${name}`} tooltip="删除记录" onClick={() => onDelete(record)}>
          <Trash2 className="text-red-600" />
        </IconAction>
      </div>
    </div>
  );
}
