// Pure rules of the history page: day groups, record text, provider labels
// and the facts line. Records are open JSON objects from the store; fields of
// the wrong type count as absent, so nothing shows "NaN" or "undefined".

import { isRecordObject, speechLengthSec } from "../statistics/stats";

export type HistoryItem = Readonly<Record<string, unknown>>;

export const HISTORY_PAGE_SIZE = 100;

const PROVIDER_NAMES: Readonly<Record<string, string>> = Object.freeze({
  doubao_v2: "Doubao-Seed-ASR-2.0",
  doubao: "Doubao-Seed-ASR",
  qwen: "qwen3-asr-flash",
  qwen_omni_35_plus: "qwen3.5-omni-plus-realtime",
  qwen_omni_35_flash: "qwen3.5-omni-flash-realtime",
  qwen_omni_flash: "qwen3-omni-flash-realtime",
  qwen_omni_turbo: "qwen-omni-turbo-realtime",
  qwen_omni_plus: "qwen3.5-omni-plus-realtime",
});

export function text(value: unknown): string | undefined {
  return typeof value === "string" && value.length > 0 ? value : undefined;
}

function finite(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** The store's answer with everything that is not an object left out. */
export function historyItems(records: readonly unknown[]): HistoryItem[] {
  return records.filter(isRecordObject);
}

/** The polished text, else the recognised text, else the empty text. */
export function recordText(record: HistoryItem): string {
  return text(record.llmText) ?? text(record.asrText) ?? "";
}

export function isEmptyRecord(record: HistoryItem): boolean {
  return record.isEmpty === true || (recordText(record).length === 0 && finite(record.charCount) === 0);
}

/** Paragraphs split at every run of two or more line breaks. */
export function paragraphs(value: string): string[] {
  return value.split(/(?:\r?\n){2,}/);
}

export function providerLabel(provider: unknown, model: unknown): string | undefined {
  const id = text(provider);
  const name = id === undefined ? undefined : Object.hasOwn(PROVIDER_NAMES, id) ? PROVIDER_NAMES[id] : id;
  const trimmed = typeof model === "string" ? model.trim() : "";
  const modelName = trimmed.length > 0 ? trimmed : undefined;
  if (name === undefined) return modelName;
  if (modelName === undefined || modelName.toLowerCase() === name.toLowerCase()) return name;
  return `${name} · ${modelName}`;
}

/** The timing facts: speech length and recognition time, each to one decimal. */
export function timingFacts(record: HistoryItem): string {
  const asrMs = finite(record.asrMs);
  const llmMs = finite(record.llmMs);
  return `语音长度 ${speechLengthSec(record).toFixed(1)}s | 识别 ${((asrMs + llmMs) / 1000).toFixed(1)}s (ASR ${asrMs}ms + LLM ${llmMs}ms)`;
}

/** The AI part of the facts line, when the record was polished by a model other than the server's. */
export function aiFact(record: HistoryItem): string | undefined {
  const provider = text(record.aiProvider);
  const polished = text(record.llmText);
  if (provider === undefined || provider === "server" || polished === undefined || polished === record.asrText)
    return undefined;
  const model = text(record.aiModel);
  return model === undefined ? `AI: ${provider}` : `AI: ${provider} (${model})`;
}

/** The local month and day in Chinese long form: "10月9日". */
export function monthDayText(ms: number): string {
  const date = new Date(ms);
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

/** The local date in Chinese long form: "2026年10月9日". */
export function fullDateText(ms: number): string {
  return `${new Date(ms).getFullYear()}年${monthDayText(ms)}`;
}

function dayStart(ms: number): number {
  const date = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

export interface DayGroup {
  readonly label: string;
  readonly records: HistoryItem[];
}

/** How many characters of a record's text name it to assistive technology. */
export const RECORD_NAME_CHARS = 16;

/**
 * What tells a record apart where only a name is read out (its actions): its
 * time and the start of its text on one line, or "无有效声音" for an empty one.
 */
export function recordName(record: HistoryItem): string {
  const start = isEmptyRecord(record)
    ? "无有效声音"
    : [...recordText(record).replace(/\s+/g, " ").trim()].slice(0, RECORD_NAME_CHARS).join("");
  return `${timeOfDay(record)} ${start}`;
}

/** The local time of a record as "HH:MM"; "--:--" when it has no numeric time. */
export function timeOfDay(record: HistoryItem): string {
  if (typeof record.timestamp !== "number" || !Number.isFinite(record.timestamp)) return "--:--";
  const date = new Date(record.timestamp);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

/**
 * Records by local day: today first, then yesterday, then older days newest
 * first; records without a numeric time form a last group "未知日期".
 */
export function groupByDay(records: readonly HistoryItem[], now: number): DayGroup[] {
  const today = dayStart(now);
  const yesterday = dayStart(new Date(today).setDate(new Date(today).getDate() - 1));
  const byDay = new Map<number, HistoryItem[]>();
  const undated: HistoryItem[] = [];
  for (const record of records) {
    const timestamp = record.timestamp;
    if (typeof timestamp !== "number" || !Number.isFinite(timestamp)) {
      undated.push(record);
      continue;
    }
    const day = dayStart(timestamp);
    const list = byDay.get(day);
    if (list) list.push(record);
    else byDay.set(day, [record]);
  }
  const groups = [...byDay.entries()]
    .sort((a, b) => {
      const rank = (day: number) => (day === today ? 0 : day === yesterday ? 1 : 2);
      return rank(a[0]) - rank(b[0]) || b[0] - a[0];
    })
    .map(([day, list]) => ({
      label:
        day === today
          ? `今天 · ${monthDayText(day)}`
          : day === yesterday
            ? `昨天 · ${monthDayText(day)}`
            : fullDateText(day),
      records: list,
    }));
  if (undated.length > 0) groups.push({ label: "未知日期", records: undated });
  return groups;
}

/** One line of the history list: a day's heading or one of its records. */
export type HistoryListItem =
  | { readonly kind: "day"; readonly key: string; readonly group: number; readonly label: string }
  | {
      readonly kind: "record";
      readonly key: string;
      readonly group: number;
      readonly record: HistoryItem;
      /** The record's place in its day: the first one has no rule above it. */
      readonly place: number;
    };

/** A day's lines in the list: its heading, then its records from `first` to `last`. */
export interface HistoryListDay {
  readonly heading: number;
  readonly first: number;
  readonly last: number;
}

/**
 * The day groups as one list of lines, each day's heading before its
 * records, with where each day's lines are. Records keep their order; a
 * record without an id is keyed by its place in the list.
 */
export function historyList(groups: readonly DayGroup[]): {
  items: HistoryListItem[];
  days: HistoryListDay[];
} {
  const items: HistoryListItem[] = [];
  const days: HistoryListDay[] = [];
  groups.forEach((day, group) => {
    const heading = items.length;
    items.push({ kind: "day", key: `day:${day.label}`, group, label: day.label });
    day.records.forEach((record, place) => {
      const id = typeof record.id === "string" || typeof record.id === "number" ? String(record.id) : undefined;
      items.push({ kind: "record", key: id === undefined ? `at:${items.length}` : `id:${id}`, group, record, place });
    });
    days.push({ heading, first: heading + 1, last: items.length - 1 });
  });
  return { items, days };
}
