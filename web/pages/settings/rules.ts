// The pure rules of the settings pages: choices and their labels, the
// microphone's list label and test level, and the overlay preview's colours.

export type WaveTheme = "black-white" | "black-blue" | "black-rainbow";
export type OverlayWidth = "short" | "medium" | "long";
export type MicLevel = "idle" | "silent" | "low" | "normal";

export const WAVE_THEMES: readonly {
  readonly value: WaveTheme;
  readonly label: string;
  readonly swatch: readonly string[];
}[] = [
  { value: "black-white", label: "黑底白色", swatch: ["#e2e8f0", "#cbd5e1", "#94a3b8"] },
  { value: "black-blue", label: "黑底蓝色", swatch: ["#22d3ee", "#3b82f6", "#6366f1"] },
  { value: "black-rainbow", label: "黑底彩色", swatch: ["#4ade80", "#facc15", "#fb923c", "#f87171"] },
];

export const OVERLAY_WIDTHS: readonly {
  readonly value: OverlayWidth;
  readonly label: string;
  readonly bars: number;
}[] = [
  { value: "short", label: "短", bars: 12 },
  { value: "medium", label: "中", bars: 18 },
  { value: "long", label: "长", bars: 24 },
];

export const RETENTION_CHOICES: readonly { readonly days: number; readonly label: string }[] = [
  { days: 7, label: "7 天" },
  { days: 15, label: "15 天" },
  { days: 30, label: "1 个月" },
  { days: 90, label: "3 个月" },
];

export const MIC_LEVELS: Readonly<
  Record<Exclude<MicLevel, "idle">, { readonly label: string; readonly tone: string; readonly description: string }>
> = {
  silent: {
    label: "静音",
    tone: "text-destructive",
    description: "未检测到声音，请检查麦克风是否被静音或被其他应用占用",
  },
  low: { label: "声音偏小", tone: "text-amber-500", description: "声音较小，建议靠近麦克风或调高系统麦克风音量" },
  normal: { label: "正常", tone: "text-green-600", description: "麦克风工作正常" },
};

export const PERMISSION_LABELS = { granted: "已允许", denied: "未允许", prompt: "待确认", unknown: "未检测" } as const;

/** A value of `choices`, or undefined for anything else. */
export function oneOf<T extends string | number>(value: unknown, choices: readonly T[]): T | undefined {
  return choices.includes(value as T) ? (value as T) : undefined;
}

export const waveThemeOf = (value: unknown) =>
  oneOf(
    value,
    WAVE_THEMES.map((t) => t.value),
  );
export const overlayWidthOf = (value: unknown) =>
  oneOf(
    value,
    OVERLAY_WIDTHS.map((w) => w.value),
  );
export const retentionOf = (value: unknown) =>
  oneOf(
    value,
    RETENTION_CHOICES.map((r) => r.days),
  );
export const booleanOf = (value: unknown) => (typeof value === "boolean" ? value : undefined);
export const textOf = (value: unknown) => (typeof value === "string" ? value : undefined);

const USB_ID = /\s*\(\s*[0-9a-f]{4}:[0-9a-f]{4}\s*\)\s*$/i;

/** A device's list label: its name without a trailing USB identifier, else "麦克风 " and the id's first 8 characters. */
export function microphoneLabel(name: string, deviceId: string): string {
  const label = name.replace(USB_ID, "").trim();
  return label === "" ? `麦克风 ${deviceId.slice(0, 8)}` : label;
}

/** The root mean square of time-domain bytes, each read as (byte − 128) / 128. */
export function rootMeanSquare(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = (samples[i]! - 128) / 128;
    sum += v * v;
  }
  return Math.sqrt(sum / samples.length);
}

/** The level a test's peak gives. */
export function micLevelOf(peak: number): Exclude<MicLevel, "idle"> {
  if (peak < 0.002) return "silent";
  if (peak < 0.02) return "low";
  return "normal";
}

/** The whole number nearest to x, halves going up. */
export const nearest = (x: number) => Math.floor(x + 0.5);

/** The colour of bar i of n in the overlay preview. */
export function barColor(theme: WaveTheme, i: number, n: number): string {
  const a = i / Math.max(1, n - 1);
  switch (theme) {
    case "black-white":
      return "#f1f5f9";
    case "black-rainbow":
      return `hsl(${140 - nearest(a * 110)} 95% ${64 - nearest(Math.abs(a - 0.5) * 12)}%)`;
    case "black-blue":
      return `hsl(${190 + nearest(a * 30)} 90% ${62 - nearest(Math.abs(a - 0.5) * 14)}%)`;
  }
}

export const DURATION_COLORS: Readonly<Record<WaveTheme, string>> = {
  "black-white": "#e5e7eb",
  "black-rainbow": "#fef08a",
  "black-blue": "#bae6fd",
};
