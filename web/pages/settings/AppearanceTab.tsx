import { Monitor } from "lucide-react";
import { useEffect, useState } from "react";
import { requestRecorderOverlayRefresh } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { getThemeSetting, setTheme, themes, type ThemeSetting } from "../../shell/theme";
import { Card, CardContent, Switch } from "../../shell/ui";
import { LoadFailure } from "../hotwords/LoadFailure";
import {
  booleanOf,
  barColor,
  DURATION_COLORS,
  OVERLAY_WIDTHS,
  overlayWidthOf,
  WAVE_THEMES,
  waveThemeOf,
  type WaveTheme,
} from "./rules";
import { useStoredSetting } from "./use-setting";

const overlayRefresh = () => requestRecorderOverlayRefresh();
const BAR_HEIGHT = 18;

function themeText(id: string, isDark: boolean): string {
  if (id === "dark" || (isDark && id !== "light")) return "始终使用深色外观";
  return id === "light" ? "始终使用浅色外观" : "始终使用暖色外观";
}

function RadioDot({ on }: { readonly on: boolean }) {
  return <span className={cn("inline-block size-3 rounded-full border border-primary", on && "bg-primary")} />;
}

/** The overlay as it will look: bars of the chosen theme moving at about 30 frames a second. */
export function OverlayPreview({
  theme,
  bars,
  showDuration,
}: {
  readonly theme: WaveTheme;
  readonly bars: number;
  readonly showDuration: boolean;
}) {
  const [heights, setHeights] = useState<number[]>(() => Array.from({ length: bars }, () => 3));
  useEffect(() => {
    setHeights(Array.from({ length: bars }, () => 3));
    const timer = setInterval(() => {
      setHeights((current) => current.map((h) => h + (3 + Math.random() * 15 - h) * 0.15));
    }, 33);
    return () => clearInterval(timer);
  }, [bars]);
  return (
    <div className="flex flex-col items-center gap-2">
      <div
        className="inline-flex items-center gap-[2px] rounded-full border border-neutral-700 bg-black px-4 py-2"
        data-overlay-preview-bars={heights.length}
      >
        {heights.map((raw, i) => {
          const h = Math.min(BAR_HEIGHT, Math.max(3, raw));
          return (
            <span
              key={i}
              className="inline-block h-[18px] w-[2.5px] rounded-full"
              style={{
                background: barColor(theme, i, heights.length),
                transform: `scaleY(${h / BAR_HEIGHT})`,
                opacity: 0.7 + (h / BAR_HEIGHT) * 0.3,
              }}
            />
          );
        })}
        {showDuration && (
          <span className="ml-2 font-mono text-[11px]" style={{ color: DURATION_COLORS[theme] }}>
            3.2s
          </span>
        )}
      </div>
      <div className="text-xs text-muted-foreground">悬浮窗预览</div>
    </div>
  );
}

/** The appearance tab: colour theme and the floating overlay's look. */
export function AppearanceTab() {
  const [themeChoice, setThemeChoice] = useState<ThemeSetting>(() => getThemeSetting());
  const wave = useStoredSetting<WaveTheme>("overlayWaveTheme", "black-rainbow", waveThemeOf, overlayRefresh);
  const width = useStoredSetting("overlayWidth", "medium", overlayWidthOf, overlayRefresh);
  const duration = useStoredSetting("overlayShowDuration", true, booleanOf, overlayRefresh);
  const failure = wave.error ?? width.error ?? duration.error;
  const reloadAll = () => {
    wave.reload();
    width.reload();
    duration.reload();
  };
  const chooseTheme = async (value: ThemeSetting) => {
    setThemeChoice(value);
    await setTheme(value);
    setThemeChoice(getThemeSetting());
  };
  const bars = OVERLAY_WIDTHS.find((w) => w.value === width.value)?.bars ?? 18;

  return (
    <div className="space-y-4">
      <Card>
        <CardContent className="space-y-3 pt-6">
          <h3 className="text-base font-semibold">应用主题</h3>
          <p className="text-sm text-muted-foreground">默认跟随 Mac 外观，也可以固定为指定主题。</p>
          <div className="grid gap-2 sm:grid-cols-2">
            <button
              type="button"
              aria-pressed={themeChoice === "system"}
              onClick={() => void chooseTheme("system")}
              className={cn(
                "rounded-lg border p-3 text-left",
                themeChoice === "system" ? "border-primary" : "border-border",
              )}
            >
              <span className="flex items-center gap-2 text-sm font-medium">
                <Monitor className="size-4" />
                跟随系统
              </span>
              <span className="text-xs text-muted-foreground">自动匹配 macOS 的浅色与深色外观</span>
            </button>
            {themes.map((theme) => (
              <button
                key={theme.id}
                type="button"
                aria-pressed={themeChoice === theme.id}
                onClick={() => void chooseTheme(theme.id)}
                className={cn(
                  "rounded-lg border p-3 text-left",
                  themeChoice === theme.id ? "border-primary" : "border-border",
                )}
              >
                <span className="flex items-center gap-2 text-sm font-medium">
                  {theme.name}
                  {/* The outline keeps a swatch of the card's own colour in sight (white on white, near-black on dark). */}
                  {Object.values(theme.previewColors).map((color, i) => (
                    <span
                      key={i}
                      data-murla-swatch={color}
                      className="inline-block size-2.5 rounded-full ring-1 ring-foreground/30"
                      style={{ background: color }}
                    />
                  ))}
                </span>
                <span className="text-xs text-muted-foreground">{themeText(theme.id, theme.isDark)}</span>
              </button>
            ))}
          </div>
        </CardContent>
      </Card>
      <Card>
        <CardContent className="space-y-4 pt-6">
          <h3 className="text-base font-semibold">悬浮窗样式</h3>
          {failure !== null ? (
            <LoadFailure title="无法读取设置" error={failure} onRetry={reloadAll} />
          ) : (
            <>
              <div>
                <div className="mb-2 text-sm">波形主题</div>
                <div className="flex flex-wrap gap-2">
                  {WAVE_THEMES.map((t) => (
                    <button
                      key={t.value}
                      type="button"
                      aria-pressed={wave.value === t.value}
                      onClick={() => void wave.change(t.value)}
                      className="inline-flex items-center gap-2 rounded-md border border-border px-3 py-2 text-sm"
                    >
                      <RadioDot on={wave.value === t.value} />
                      {t.label}
                      {t.swatch.map((c) => (
                        <span key={c} className="inline-block h-3 w-1 rounded" style={{ background: c }} />
                      ))}
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <div className="mb-2 text-sm">悬浮窗长度</div>
                <div className="flex flex-wrap gap-2">
                  {OVERLAY_WIDTHS.map((w) => (
                    <button
                      key={w.value}
                      type="button"
                      aria-pressed={width.value === w.value}
                      onClick={() => void width.change(w.value)}
                      className="inline-flex items-center gap-2 rounded-md border border-border px-3 py-2 text-sm"
                    >
                      <RadioDot on={width.value === w.value} />
                      {w.label}
                    </button>
                  ))}
                </div>
              </div>
              <div className="flex items-center justify-between">
                <div>
                  <div className="text-sm font-medium">显示按住时长</div>
                  <div className="text-xs text-muted-foreground">关闭后仅显示波形</div>
                </div>
                <Switch
                  checked={duration.value}
                  ariaLabel="显示录音时长"
                  onChange={() => void duration.change(!duration.value)}
                />
              </div>
            </>
          )}
          <OverlayPreview theme={wave.value} bars={bars} showDuration={duration.value} />
        </CardContent>
      </Card>
    </div>
  );
}
