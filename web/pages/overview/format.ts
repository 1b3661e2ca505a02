import { nearest } from "../statistics/stats";

export interface TileValue {
  readonly value: string;
  readonly unit: string;
  readonly value2?: string;
  readonly unit2?: string;
}

/** A duration in seconds as hours and minutes, or minutes alone under an hour. */
export function formatDurationTile(seconds: number): TileValue {
  const minutes = nearest(seconds / 60);
  if (minutes >= 60) {
    const rest = minutes % 60;
    const hours = { value: String(Math.floor(minutes / 60)), unit: "小时" };
    return rest > 0 ? { ...hours, value2: String(rest), unit2: "分钟" } : hours;
  }
  return { value: String(minutes), unit: "分钟" };
}

// n / divisor to one decimal, halves going up, worked out on whole tenths so
// that binary fractions cannot round the wrong way (1,450 gives "1.5").
function tenths(n: number, divisor: number): string {
  const whole = nearest((n * 10) / divisor);
  return `${Math.floor(whole / 10)}.${whole % 10}`;
}

/** A count as "1.2万", "1.5千" or the number itself below 1,000. */
export function formatCount(n: number): string {
  if (n >= 10_000) return `${tenths(n, 10_000)}万`;
  if (n >= 1_000) return `${tenths(n, 1_000)}千`;
  return String(n);
}

/** Characters per minute of dictation; 0 up to a minute of dictation. */
export function averageSpeed(totalChars: number, totalDurationSec: number): number {
  return totalDurationSec > 60 ? nearest(totalChars / (totalDurationSec / 60)) : 0;
}

/** Typing time saved at 50 characters a minute, in seconds. */
export function savedTypingSec(totalChars: number): number {
  return nearest(totalChars / 50) * 60;
}
