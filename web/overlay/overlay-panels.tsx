// The overlay's panels: the meeting pill, the fallback card, the live caption
// card and the compact pill. Every look comes from classes of the compiled
// stylesheet; the values that vary continuously (bar heights, bar colours,
// the caption's scroll offset) are set through the element's style object,
// which the page's content-security policy leaves alone (it refuses style
// attributes written into markup and style elements added at run time).

import Check from "lucide-react/icons/check";
import X from "lucide-react/icons/x";
import { useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { cn } from "../shell/cn";
import {
  barColor,
  captionOffsetFor,
  captionText,
  durationText,
  fallbackMessage,
  fallbackReasonDetail,
  listeningStatusLine,
  meetingClock,
  meetingNetworkText,
  meetingSavingText,
  meetingStatusText,
  RESTING_BAR_HEIGHT,
  type OverlayTheme,
  type OverlayViewState,
} from "./overlay-state";

/** What the panels' buttons call. */
export interface OverlayButtonHandlers {
  readonly cancel: () => void;
  readonly retry: () => void;
  readonly finish: () => void;
  readonly copyAndClose: () => void;
}

interface PanelProps {
  readonly view: OverlayViewState;
  readonly on: OverlayButtonHandlers;
}

/** Three lines of 24-pixel caption text. */
export const CAPTION_LINE_HEIGHT = 24;
export const CAPTION_VISIBLE_LINES = 3;
export const CAPTION_VIEWPORT_HEIGHT = CAPTION_LINE_HEIGHT * CAPTION_VISIBLE_LINES;

// Literal class names, so the stylesheet's build finds and compiles them.
const THEME_CLASSES: Readonly<Record<OverlayTheme, { duration: string; accentText: string; accentFill: string }>> = {
  "black-white": { duration: "text-[#e5e7eb]", accentText: "text-[#e2e8f0]", accentFill: "bg-[#e2e8f0]" },
  "black-blue": { duration: "text-[#bae6fd]", accentText: "text-[#38bdf8]", accentFill: "bg-[#38bdf8]" },
  "black-rainbow": { duration: "text-[#fef08a]", accentText: "text-[#facc15]", accentFill: "bg-[#facc15]" },
};

// The thinking progress line fills over the view's thinkingSeconds.
const PROGRESS_FILL_CLASSES: Readonly<Record<number, string>> = {
  2: "animate-[progress-fill_2s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  3: "animate-[progress-fill_3s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  4: "animate-[progress-fill_4s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  5: "animate-[progress-fill_5s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  7: "animate-[progress-fill_7s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  9: "animate-[progress-fill_9s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  11: "animate-[progress-fill_11s_cubic-bezier(0.4,0,0.2,1)_forwards]",
  13: "animate-[progress-fill_13s_cubic-bezier(0.4,0,0.2,1)_forwards]",
};

const PANEL =
  "murla-overlay-panel pointer-events-auto border border-(--overlay-border) bg-(--overlay-bg) text-(--overlay-text)";

/** Keeps keyboard focus where it is when a button is pressed. */
const keepFocus = (event: MouseEvent) => event.preventDefault();

interface IconButtonProps {
  readonly title: string;
  readonly label: string;
  readonly onClick: () => void;
  /** Buttons of the caption card and the meeting pill leave keyboard focus alone. */
  readonly holdFocus: boolean;
  readonly children: ReactNode;
}

function IconButton({ title, label, onClick, holdFocus, children }: IconButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      onClick={onClick}
      onMouseDown={holdFocus ? keepFocus : undefined}
      className="inline-flex size-6 shrink-0 items-center justify-center rounded-full text-(--overlay-text-muted) transition-colors hover:bg-white/10 hover:text-(--overlay-text)"
    >
      {children}
    </button>
  );
}

interface LevelBarsProps {
  readonly bars: readonly number[];
  readonly theme: OverlayTheme;
  /** How many of the first bars are shown. */
  readonly count: number;
  readonly maxHeight: number;
  /** The caption's bars: 3 pixels wide, brighter when taller, eased between heights. */
  readonly caption: boolean;
}

function LevelBars({ bars, theme, count, maxHeight, caption }: LevelBarsProps) {
  const shown = bars.slice(0, count);
  return (
    <div
      className={cn("flex shrink-0 items-center", caption ? "h-[14px] gap-[2px]" : "h-3 gap-[2px]")}
      aria-hidden="true"
    >
      {shown.map((raw, i) => {
        const height = Math.min(maxHeight, Math.max(RESTING_BAR_HEIGHT, raw));
        const style: CSSProperties = { height: `${height}px`, backgroundColor: barColor(theme, i, shown.length) };
        if (caption) style.opacity = 0.72 + (0.28 * Math.min(14, height)) / 14;
        return (
          <span
            key={i}
            data-murla-level-bar=""
            className={cn(
              "block shrink-0 rounded-full",
              caption ? "w-[3px] transition-[height,opacity] duration-50 ease-linear" : "w-[2px]",
            )}
            style={style}
          />
        );
      })}
    </div>
  );
}

/** State "meeting": the small pill of a running meeting. */
export function MeetingPill({ view, on }: PanelProps) {
  const theme = THEME_CLASSES[view.theme];
  return (
    <section
      data-murla-overlay-panel="meeting"
      role="status"
      aria-live="polite"
      aria-label="会议录音中"
      className={cn(PANEL, "flex w-full max-w-[420px] items-center gap-3 rounded-2xl px-4 py-2.5")}
    >
      <LevelBars bars={view.bars} theme={view.theme} count={10} maxHeight={12} caption={false} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2 text-[13px] leading-5 font-medium">
          <span className="truncate">{meetingStatusText(view)}</span>
          <span className={cn("tabular-nums", theme.duration)}>{meetingClock(view)}</span>
        </div>
        <div className="truncate text-[11px] leading-4 text-(--overlay-text-muted)">
          {`第 ${view.meetingSegmentIndex + 1} 段 · ${meetingSavingText(view)} · ${meetingNetworkText(view)}`}
        </div>
      </div>
      <IconButton title="取消会议并删除内容" label="取消会议并删除内容" onClick={on.cancel} holdFocus>
        <X className="size-3.5" aria-hidden="true" />
      </IconButton>
      <IconButton title="结束会议并保存" label="结束会议并保存" onClick={on.finish} holdFocus>
        <Check className="size-3.5" aria-hidden="true" />
      </IconButton>
    </section>
  );
}

/** State "fallback": the recognised text, to copy by hand after a failed insertion. */
export function FallbackCard({ view, on }: PanelProps) {
  const text = view.fallbackText;
  const reasonDetail = fallbackReasonDetail(view);
  return (
    <section
      data-murla-overlay-panel="fallback"
      className={cn(PANEL, "flex h-full w-full max-w-[520px] flex-col gap-3 rounded-2xl p-4")}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="text-[11px] leading-4 font-medium tracking-[0.16em] text-(--overlay-text-muted)">
            识别文本
          </div>
          <p data-murla-fallback-message="" className="mt-1 text-[13px] leading-5">
            {fallbackMessage(view)}
          </p>
          {reasonDetail !== "" && (
            <p
              data-murla-fallback-reason=""
              className="mt-0.5 truncate text-[11px] leading-4 text-(--overlay-text-dim)"
              title={reasonDetail}
            >
              {reasonDetail}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          <IconButton title="关闭" label="关闭提示" onClick={on.cancel} holdFocus={false}>
            <X className="size-3.5" aria-hidden="true" />
          </IconButton>
          <IconButton title="确认并关闭" label="确认复制并关闭" onClick={on.copyAndClose} holdFocus={false}>
            <Check className="size-3.5" aria-hidden="true" />
          </IconButton>
        </div>
      </div>
      <div className="min-h-0 rounded-xl bg-(--overlay-surface) px-3 py-2.5">
        <p
          data-murla-fallback-text=""
          className={cn(
            "custom-scrollbar max-h-[108px] overflow-y-auto text-[14px] leading-6 break-words whitespace-pre-wrap select-text",
            text === "" && "text-(--overlay-text-dim)",
          )}
        >
          {text === "" ? "（无文本）" : text}
        </p>
      </div>
    </section>
  );
}

/** Keeps the newest caption line in view: the track moves up by what does not fit. */
function useCaptionOffset(text: string) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const trackRef = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const viewport = viewportRef.current;
    const track = trackRef.current;
    if (!viewport || !track) return;
    const measure = () => setOffset(captionOffsetFor(track.offsetHeight, viewport.offsetHeight));
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(viewport);
    observer.observe(track);
    return () => observer.disconnect();
  }, [text]);
  return { viewportRef, trackRef, offset };
}

function CaptionHeaderStatus({ view }: { readonly view: OverlayViewState }) {
  const theme = THEME_CLASSES[view.theme];
  switch (view.state) {
    case "listening":
      return (
        <>
          <LevelBars bars={view.bars} theme={view.theme} count={18} maxHeight={14} caption />
          <span className={cn("murla-caption-status truncate", view.warning !== "" && "is-warning")}>
            {listeningStatusLine(view)}
          </span>
        </>
      );
    case "thinking":
      return (
        <>
          <span className={cn("block size-1.5 shrink-0 rounded-full", theme.accentFill)} aria-hidden="true" />
          <span className={cn("text-xs leading-4 font-medium", theme.accentText)}>正在整理</span>
        </>
      );
    case "final":
      return (
        <>
          <Check className="size-3.5 shrink-0 text-emerald-400" aria-hidden="true" />
          <span className="text-xs leading-4 font-medium text-emerald-400">已写入</span>
        </>
      );
    case "error":
      return <span className="text-xs leading-4 font-medium text-red-400">语音输入未完成</span>;
    default:
      return null;
  }
}

/** The listening, thinking, final and error states with text: the live caption card. */
export function CaptionCard({ view, on }: PanelProps) {
  const text = captionText(view);
  const { viewportRef, trackRef, offset } = useCaptionOffset(text);
  const listening = view.state === "listening";
  const thinking = view.state === "thinking";
  const ended = view.state === "final" || view.state === "error";
  const theme = THEME_CLASSES[view.theme];

  let trailing: ReactNode = null;
  if (view.permanentDeletionRetry) {
    trailing = (
      <button
        type="button"
        onClick={on.retry}
        onMouseDown={keepFocus}
        className="rounded-full px-2 py-0.5 text-xs leading-4 font-medium text-red-400 transition-colors hover:bg-red-500/15"
      >
        再次尝试永久删除
      </button>
    );
  } else if (listening) {
    trailing = (
      <button
        type="button"
        onClick={on.finish}
        onMouseDown={keepFocus}
        className="rounded-full bg-white/10 px-2.5 py-0.5 text-xs leading-4 font-medium transition-colors hover:bg-white/20"
      >
        完成并写入
      </button>
    );
  } else if (!thinking) {
    trailing = (
      <IconButton
        title="确认并关闭"
        label={view.persistentError ? "我知道了" : "确认并关闭"}
        onClick={on.cancel}
        holdFocus
      >
        <Check className="size-3.5" aria-hidden="true" />
      </IconButton>
    );
  }

  const running = listening || thinking;
  const viewportStyle = { "--murla-caption-height": `${CAPTION_VIEWPORT_HEIGHT}px` } as CSSProperties;
  const trackStyle = { "--murla-caption-offset": `${offset}px` } as CSSProperties;
  return (
    <section
      data-murla-overlay-panel="caption"
      className={cn(PANEL, "murla-live-caption flex h-full w-full max-w-[520px] flex-col rounded-2xl px-4 pt-2 pb-3")}
    >
      <header className="murla-caption-header flex h-8 shrink-0 items-center justify-between gap-3">
        <div className="flex min-w-0 items-center gap-2">
          <CaptionHeaderStatus view={view} />
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          {view.showDuration && !ended && (
            <span data-murla-duration="" className={cn("text-xs leading-4 tabular-nums", theme.duration)}>
              {durationText(view)}
            </span>
          )}
          {!view.permanentDeletionRetry && (
            <IconButton
              title={running ? "取消语音输入" : "关闭"}
              label={running ? "取消语音输入" : "关闭提示"}
              onClick={on.cancel}
              holdFocus
            >
              <X className="size-3.5" aria-hidden="true" />
            </IconButton>
          )}
          {trailing}
        </div>
      </header>
      <div
        ref={viewportRef}
        role="status"
        aria-live="polite"
        aria-atomic="false"
        className={cn("murla-caption-viewport mt-2", offset > 0 && "is-overflowing")}
        style={viewportStyle}
      >
        <div ref={trackRef} className="murla-caption-track" style={trackStyle}>
          <p
            className={cn(
              "murla-caption-copy",
              thinking && "is-dimmed",
              view.state === "error" && "is-error",
              listening && text !== "" && "is-live",
            )}
          >
            {text}
          </p>
        </div>
      </div>
    </section>
  );
}

/** Every other state: the compact pill (dots while waiting, the progress line while thinking). */
export function BasePill({ view, on }: PanelProps) {
  const theme = THEME_CLASSES[view.theme];
  let content: ReactNode = null;
  if (view.state === "waiting" || view.state === "hidden") {
    content = (
      <span className="flex items-center gap-[3px]" aria-hidden="true">
        <span
          data-murla-dot=""
          className="block size-[3px] animate-[dot-pulse_1s_ease-in-out_infinite] rounded-full bg-(--overlay-text-dim)"
        />
        <span
          data-murla-dot=""
          className="block size-[3px] animate-[dot-pulse_1s_ease-in-out_infinite] rounded-full bg-(--overlay-text-dim) [animation-delay:0.15s]"
        />
        <span
          data-murla-dot=""
          className="block size-[3px] animate-[dot-pulse_1s_ease-in-out_infinite] rounded-full bg-(--overlay-text-dim) [animation-delay:0.3s]"
        />
      </span>
    );
  } else if (view.state === "thinking") {
    content = (
      <>
        <span className="block h-1 w-12 shrink-0 overflow-hidden rounded-full bg-white/10" aria-hidden="true">
          <span
            data-murla-progress-fill=""
            className={cn(
              "block h-full w-full rounded-full",
              theme.accentFill,
              PROGRESS_FILL_CLASSES[view.thinkingSeconds] ?? PROGRESS_FILL_CLASSES[2],
            )}
          />
        </span>
        <span className={cn("text-xs leading-4 font-medium", theme.accentText)}>正在整理</span>
        <IconButton title="取消语音输入" label="取消语音输入" onClick={on.cancel} holdFocus={false}>
          <X className="size-3.5" aria-hidden="true" />
        </IconButton>
      </>
    );
  }
  return (
    <section
      data-murla-overlay-panel="pill"
      className={cn(PANEL, "inline-flex h-9 min-w-9 items-center justify-center gap-2.5 rounded-full px-4")}
    >
      {content}
    </section>
  );
}
