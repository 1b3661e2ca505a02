// The team workspace page's small rules: invite states, the use-count field,
// the expiry choices and how times are shown.

import type { Invite, ProviderStatus } from "./api";

export const INITIAL_PROVIDER: ProviderStatus = Object.freeze({
  enabled: false,
  provider_label: "未配置",
  model: "-",
  last_test_status: "not_tested",
});

export const EXPIRY_CHOICES: readonly { readonly label: string; readonly seconds: number }[] = Object.freeze([
  { label: "24 小时", seconds: 86400 },
  { label: "7 天", seconds: 604800 },
  { label: "30 天", seconds: 30 * 86400 },
]);

export const MAX_INVITE_USES = 50;
export const INVITE_LABEL_LIMIT = 80;

/** The use-count field: clamped to 1..50; anything that is not a number is 1. */
export function clampMaxUses(typed: string): number {
  const value = Number.parseInt(typed, 10);
  if (!Number.isFinite(value)) return 1;
  return Math.min(MAX_INVITE_USES, Math.max(1, value));
}

/** An invite's state at `nowSeconds`. */
export function inviteState(invite: Invite, nowSeconds: number): string {
  if (invite.revoked) return "已撤销";
  if (invite.use_count >= invite.max_uses) return "已用尽";
  if (invite.expires_at <= nowSeconds) return "已过期";
  return "可使用";
}

/** A time in seconds since the epoch as local month, day, hour and minute; an empty time "尚未使用". */
export function formatWorkspaceTime(seconds: number | string | null | undefined): string {
  if (seconds === null || seconds === undefined || seconds === "") return "尚未使用";
  const value = Number(seconds);
  if (!Number.isFinite(value)) return "尚未使用";
  return new Date(value * 1000).toLocaleString("zh-CN", {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** A provider status from a reply, with the initial value's fields where it has none. */
export function providerOf(value: unknown): ProviderStatus {
  if (value === null || typeof value !== "object") return INITIAL_PROVIDER;
  const record = value as Record<string, unknown>;
  const text = (key: keyof ProviderStatus, fallback: string) =>
    typeof record[key] === "string" ? (record[key] as string) : fallback;
  return {
    enabled: record.enabled === true,
    provider_label: text("provider_label", ""),
    model: text("model", ""),
    last_test_status: text("last_test_status", ""),
  };
}
