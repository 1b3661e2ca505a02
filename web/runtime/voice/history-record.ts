// The history record of one inserted or offered final text.

import type { DictationHistoryFinal } from "../dictation";
import type { ComposedPrompt } from "../prompts";

export interface VoiceHistoryRecord {
  readonly id: string;
  readonly timestamp: number;
  readonly asrText: string;
  readonly llmText: string;
  readonly asrMs: number;
  readonly llmMs: number;
  readonly durationSec: number;
  readonly charCount: number;
  readonly appId?: string;
  readonly appName?: string;
  readonly promptPresetId?: string;
  readonly promptPresetName?: string;
  readonly promptRuleId?: string;
  readonly promptSummary?: string;
  readonly autoAppliedHotwords: readonly string[];
  readonly workMode: "server";
  readonly asrProvider: string;
  readonly asrModel?: string;
  readonly aiProvider?: "murla-api";
}

export interface HistoryTarget {
  readonly applicationId?: string;
  readonly applicationName?: string;
}

export interface HistoryRecordInput {
  readonly final: DictationHistoryFinal;
  readonly target: HistoryTarget | null;
  readonly prompt: ComposedPrompt | null;
  readonly autoAppliedHotwords: readonly string[];
  readonly id: string;
  readonly now: number;
}

/** `final.text` is the text after the replacements. Absent values are left out of the record. */
export function buildHistoryRecord({
  final,
  target,
  prompt,
  autoAppliedHotwords,
  id,
  now,
}: HistoryRecordInput): VoiceHistoryRecord {
  const record: Record<string, unknown> = {
    id,
    timestamp: now,
    asrText: final.asrText !== "" ? final.asrText : final.text,
    llmText: final.text,
    asrMs: final.asrMs,
    llmMs: final.polishMs,
    durationSec: final.durationSec,
    charCount: final.text.length,
    appId: target?.applicationId,
    appName: target?.applicationName,
    promptPresetId: prompt?.preset.id,
    promptPresetName: prompt?.preset.name,
    promptRuleId: prompt?.matchedRule?.id,
    promptSummary: prompt?.summary,
    autoAppliedHotwords: [...autoAppliedHotwords],
    workMode: "server",
    asrProvider: final.asrProvider !== "" ? final.asrProvider : "murla-api",
    asrModel: final.asrModel !== "" ? final.asrModel : undefined,
    aiProvider: final.polishMs > 0 || final.polishedText !== "" ? "murla-api" : undefined,
  };
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  return record as unknown as VoiceHistoryRecord;
}
