// How safe an input session's transcript is, derived from its journal status,
// with the label the meeting window and the meetings page show.

export type TranscriptDurabilityState =
  | "local_saved"
  | "cloud_syncing"
  | "double_safe"
  | "auth_required"
  | "integrity_conflict"
  | "recovered"
  | "cloud_delete_pending"
  | "deleted";

export const TRANSCRIPT_DURABILITY_LABELS: Readonly<Record<TranscriptDurabilityState, string>> = Object.freeze({
  local_saved: "本地已保存",
  cloud_syncing: "云端备份中",
  double_safe: "双重安全",
  auth_required: "同步需要登录",
  integrity_conflict: "完整性异常",
  recovered: "已恢复",
  cloud_delete_pending: "本机已删除，云端删除待完成",
  deleted: "已彻底删除",
});

/** The journal status fields the state is derived from. */
export interface TranscriptDurabilitySource {
  readonly state?: unknown;
  readonly syncState?: unknown;
  readonly deletionState?: unknown;
  readonly highestRemoteAckSeq?: unknown;
}

/** The state of a journal status; the first rule that applies wins, and an unknown status is local_saved. */
export function transcriptDurabilityState(
  status: TranscriptDurabilitySource | null | undefined,
): TranscriptDurabilityState {
  if (status === null || status === undefined) return "local_saved";
  const { state, syncState, deletionState, highestRemoteAckSeq } = status;
  if (deletionState === "deleted") return "deleted";
  if (deletionState === "local_deleted_cloud_pending") return "cloud_delete_pending";
  if (state === "recoverable") return "recovered";
  if (syncState === "auth_required") return "auth_required";
  if (syncState === "conflict") return "integrity_conflict";
  if (syncState === "safe") return "double_safe";
  const acknowledged = typeof highestRemoteAckSeq === "number" && highestRemoteAckSeq > 0;
  if (syncState === "syncing" || (syncState === "pending" && acknowledged)) return "cloud_syncing";
  return "local_saved";
}

/** The label of a state; an unknown state shows as local_saved. */
export function transcriptDurabilityLabel(state: string | null | undefined): string {
  return Object.hasOwn(TRANSCRIPT_DURABILITY_LABELS, state ?? "")
    ? TRANSCRIPT_DURABILITY_LABELS[state as TranscriptDurabilityState]
    : TRANSCRIPT_DURABILITY_LABELS.local_saved;
}
