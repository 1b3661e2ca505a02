// The meetings page of the main window: stored meetings with their transcript,
// durability and audio files, and the actions on them.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { FileDown } from "lucide-react";
import {
  confirmCancelMeeting,
  transcriptDurabilityLabel,
  transcriptDurabilityState,
  type TranscriptDurabilityState,
} from "../../runtime/guards";
import { InputJournalClient } from "../../runtime/journal";
import { meetingStore, type MeetingDetail, type MeetingStore } from "../../runtime/meetings";
import {
  emitMeetingControl,
  meetingAudioDeleteSegment,
  meetingAudioExportSegment,
  onMeetingRuntimeState,
} from "../../shell/native-bridge";
import { Button, GlassPanel, PageHeader, type ButtonVariant } from "../../shell/ui";
import { saveTextFile } from "../export";
import { meetingStatusLabel } from "../../meeting/labels";
import {
  DELETABLE_MEETING_STATUSES,
  exportMeetingSegmentAudio,
  exportMeetingText,
  finishRecoveredMeeting,
  meetingDisplayName,
  meetingSummaryLine,
  meetingTranscript,
  permanentlyDeleteMeeting,
  type MeetingTextFormat,
  type PermanentMeetingDeletionDeps,
} from "./model";
import { errorText } from "../../shell/error-text";

export * from "./model";

export const ACTION_FAILED_MESSAGE = "操作失败，会议文字未受影响，请重试";
export const EXPORT_FAILED_MESSAGE = "导出失败，请重试";
export const AUDIO_EXPORT_FAILED_MESSAGE = "录音导出失败，会议文字未受影响";
export const DELETE_FAILED_MESSAGE = "永久删除尚未全部完成，请重试；系统不会将其标记为已彻底删除";

/** What the page works with; the real modules by default. */
export interface MeetingsPageDeps extends PermanentMeetingDeletionDeps {
  readonly emitMeetingControl: (action: string, meetingId: string) => Promise<unknown>;
  readonly exportSegmentAudio: (meetingId: string, segmentIndex: number) => Promise<string | null>;
  readonly deleteSegmentAudio: (meetingId: string, segmentIndex: number) => Promise<unknown>;
  readonly saveText: typeof saveTextFile;
  /** The running meeting's snapshots (the voice runtime's "meeting-runtime-state"); resolves with the unsubscribe. */
  readonly subscribeSnapshots: (handler: (snapshot: unknown) => void) => Promise<() => void>;
}

function defaultDeps(): MeetingsPageDeps {
  return {
    store: meetingStore,
    journal: InputJournalClient(),
    confirm: () => confirmCancelMeeting(),
    now: () => Date.now(),
    createClaimId: () => crypto.randomUUID(),
    emitMeetingControl,
    exportSegmentAudio: meetingAudioExportSegment,
    deleteSegmentAudio: meetingAudioDeleteSegment,
    saveText: saveTextFile,
    subscribeSnapshots: (handler) => onMeetingRuntimeState(handler),
  };
}

export interface MeetingsPageProps {
  readonly recoveredMeetingCount?: number;
  readonly initialDetails?: readonly MeetingDetail[];
  readonly initialDurability?: Readonly<Record<string, TranscriptDurabilityState>>;
  readonly onRecoveredMeetingCountChange?: (count: number) => void;
  readonly deps?: Partial<MeetingsPageDeps>;
}

interface Loaded {
  readonly details: readonly MeetingDetail[];
  readonly durability: Readonly<Record<string, TranscriptDurabilityState>>;
}

/** The stored meetings, newest start first, with the durability of each one's input session. */
export async function loadMeetingDetails(deps: Pick<MeetingsPageDeps, "store" | "journal">): Promise<Loaded> {
  const store: MeetingStore = deps.store;
  const sessions = await store.list();
  const details = (await Promise.all(sessions.map((session) => store.get(session.id)))).filter(
    (detail): detail is MeetingDetail => detail !== null,
  );
  const durability: Record<string, TranscriptDurabilityState> = {};
  await Promise.all(
    details.map(async ({ session }) => {
      if (session.inputSessionId === undefined || session.inputSessionId === "") return;
      try {
        durability[session.id] = transcriptDurabilityState(await deps.journal.getStatus(session.inputSessionId));
      } catch {
        // A status that cannot be read shows no durability label.
      }
    }),
  );
  return { details, durability };
}

/** One action of the page for a meeting. */
interface Action {
  /** Answers the success message; null says nothing (a cancelled dialog). */
  readonly work: () => Promise<string | null>;
  /** The fixed text shown when it fails. */
  readonly failure?: string;
  /** Whether success reloads the list (not for exports). */
  readonly reloads?: boolean;
}

export function MeetingsPage({
  recoveredMeetingCount = 0,
  initialDetails,
  initialDurability,
  onRecoveredMeetingCountChange,
  deps: overrides,
}: MeetingsPageProps) {
  const depsRef = useRef<MeetingsPageDeps | null>(null);
  depsRef.current ??= { ...defaultDeps(), ...overrides };
  const deps = depsRef.current;
  const reportRef = useRef(onRecoveredMeetingCountChange);
  reportRef.current = onRecoveredMeetingCountChange;

  const [details, setDetails] = useState<readonly MeetingDetail[]>(initialDetails ?? []);
  const [durability, setDurability] = useState<Readonly<Record<string, TranscriptDurabilityState>>>(
    initialDurability ?? {},
  );
  const [loading, setLoading] = useState(initialDetails === undefined);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [message, setMessage] = useState("");
  const mounted = useRef(true);
  // Given details stand for the first load; later count changes load again.
  const skipNextLoad = useRef(initialDetails !== undefined);

  const reload = useCallback(async () => {
    try {
      const loaded = await loadMeetingDetails(deps);
      if (!mounted.current) return;
      setDetails(loaded.details);
      setDurability(loaded.durability);
      reportRef.current?.(loaded.details.filter((detail) => detail.session.status === "recoverable").length);
    } catch (error) {
      if (mounted.current) setMessage(`读取会议失败：${errorText(error)}`);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [deps]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (skipNextLoad.current) skipNextLoad.current = false;
    else void reload();
  }, [recoveredMeetingCount, reload]);

  // A meeting the voice runtime runs changes its status while the page is
  // open (recording, reconnecting, completed): each change loads the list
  // again, so that a finished meeting never stays "正在重连" here.
  useEffect(() => {
    const statuses = new Map<string, string>();
    let stop: (() => void) | null = null;
    let gone = false;
    deps
      .subscribeSnapshots((snapshot) => {
        const { meetingId, status } = (snapshot ?? {}) as { meetingId?: unknown; status?: unknown };
        if (typeof meetingId !== "string" || typeof status !== "string" || statuses.get(meetingId) === status) return;
        statuses.set(meetingId, status);
        void reload();
      })
      .then(
        (unsubscribe) => {
          if (gone) unsubscribe();
          else stop = unsubscribe;
        },
        () => undefined,
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [deps, reload]);

  /**
   * One action for a meeting: the meeting is busy while it runs; `work`
   * answers the success message (null: nothing to say, e.g. a cancelled
   * dialog); a failure shows the action's fixed failure text.
   */
  const run = async (meetingId: string, { work, failure = ACTION_FAILED_MESSAGE, reloads = true }: Action) => {
    setBusyId(meetingId);
    setMessage("");
    try {
      const success = await work();
      if (!mounted.current) return;
      if (success !== null) {
        setMessage(success);
        if (reloads) await reload();
      }
    } catch {
      if (mounted.current) setMessage(failure);
    } finally {
      if (mounted.current) setBusyId(null);
    }
  };

  const actionButton = (
    meetingId: string,
    label: ReactNode,
    action: Action,
    style: { readonly variant?: ButtonVariant; readonly disabled?: boolean; readonly title?: string } = {},
  ) => (
    <Button
      size="sm"
      variant={style.variant ?? "outline"}
      disabled={busyId === meetingId || style.disabled === true}
      title={style.title}
      onClick={() => void run(meetingId, action)}
    >
      {label}
    </Button>
  );

  const exportText = (detail: MeetingDetail, format: MeetingTextFormat): Action => ({
    work: async () => {
      const result = await exportMeetingText(detail, format, { save: deps.saveText, now: () => new Date(deps.now()) });
      return result.canceled ? null : "会议转写已导出";
    },
    failure: EXPORT_FAILED_MESSAGE,
    reloads: false,
  });

  const recoverableCount = loading
    ? recoveredMeetingCount
    : details.filter((d) => d.session.status === "recoverable").length;

  return (
    <div className="flex flex-col gap-4" data-murla-page="meetings">
      <PageHeader
        eyebrow="长语音"
        title="会议"
        description="会议转写按段保存在本机，不会进入语音输入历史，也不会自动粘贴到其他应用。"
      />
      {recoverableCount > 0 && (
        <GlassPanel className="p-4">
          <p className="font-medium" role="status">{`有 ${recoverableCount} 个会议等待处理`}</p>
          <p className="text-sm text-muted-foreground">
            Murla 已保留最近的本地检查点。只有点击“继续录音”才会重新打开麦克风。
          </p>
        </GlassPanel>
      )}
      {message !== "" && (
        <p className="text-sm" data-murla-meetings-message="">
          {message}
        </p>
      )}
      {loading ? (
        <p className="text-sm text-muted-foreground">正在读取本地会议…</p>
      ) : details.length === 0 ? (
        <GlassPanel className="p-6 text-center">
          <p className="font-medium">还没有长语音会议</p>
          <p className="text-sm text-muted-foreground">语音输入超过安全时长后，会自动转为可恢复会议。</p>
        </GlassPanel>
      ) : (
        <ul className="flex flex-col gap-3">
          {details.map((detail) => {
            const { session } = detail;
            const id = session.id;
            const transcript = meetingTranscript(detail);
            const withAudio = detail.segments.filter(
              (segment) => segment.audioFilePath !== undefined && segment.audioFilePath !== "",
            );
            const deletable = DELETABLE_MEETING_STATUSES.includes(session.status);
            return (
              <li key={id} data-meeting-id={id}>
                <GlassPanel className="flex flex-col gap-2 p-4">
                  <div className="flex flex-wrap items-center gap-2">
                    <h2 className="font-semibold">{meetingDisplayName(session)}</h2>
                    <span className="rounded-full bg-secondary px-2 text-xs">{meetingStatusLabel(session.status)}</span>
                    <span className="text-xs text-muted-foreground" aria-label="逐字稿保存状态">
                      {transcriptDurabilityLabel(durability[id])}
                    </span>
                  </div>
                  <p className="text-xs text-muted-foreground">{meetingSummaryLine(detail)}</p>
                  <p className="line-clamp-3 whitespace-pre-line text-sm">
                    {transcript !== "" ? transcript : "暂无可导出的转写文字"}
                  </p>
                  {withAudio.length > 0 && (
                    <div role="group" aria-label="本地会议录音" className="flex flex-wrap gap-2">
                      {withAudio.map(({ segmentIndex }) => {
                        const name = `第 ${segmentIndex + 1} 段录音`;
                        return (
                          <span
                            key={segmentIndex}
                            className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs"
                          >
                            {name}
                            {actionButton(
                              id,
                              "导出",
                              {
                                work: async () =>
                                  (await exportMeetingSegmentAudio(detail, segmentIndex, deps.exportSegmentAudio)) !==
                                  null
                                    ? `${name}已导出`
                                    : null,
                                failure: AUDIO_EXPORT_FAILED_MESSAGE,
                                reloads: false,
                              },
                              { variant: "ghost" },
                            )}
                            {actionButton(
                              id,
                              "删除录音",
                              {
                                work: async () => {
                                  await deps.deleteSegmentAudio(id, segmentIndex);
                                  return `${name}已删除，会议文字已保留`;
                                },
                              },
                              { variant: "ghost" },
                            )}
                          </span>
                        );
                      })}
                    </div>
                  )}
                  <div className="flex flex-wrap gap-2">
                    {session.status === "recoverable" && (
                      <>
                        {actionButton(
                          id,
                          "继续录音",
                          {
                            work: async () => {
                              await deps.emitMeetingControl("continue-as-new-segment", id);
                              return "已发送继续录音请求";
                            },
                          },
                          { variant: "default" },
                        )}
                        {actionButton(id, "完成并保留", {
                          work: async () => {
                            await finishRecoveredMeeting(detail, deps);
                            return "会议已完成，检查点已保留";
                          },
                        })}
                      </>
                    )}
                    {actionButton(
                      id,
                      <>
                        <FileDown aria-hidden="true" className="size-4" />
                        {" TXT"}
                      </>,
                      exportText(detail, "txt"),
                    )}
                    {actionButton(
                      id,
                      <>
                        <FileDown aria-hidden="true" className="size-4" />
                        {" Markdown"}
                      </>,
                      exportText(detail, "markdown"),
                    )}
                    {actionButton(
                      id,
                      withAudio.length > 0 ? "删除会议和录音" : "删除",
                      {
                        work: async () =>
                          (await permanentlyDeleteMeeting(detail, deps)) === null ? null : "本机已删除，云端删除待完成",
                        failure: DELETE_FAILED_MESSAGE,
                      },
                      {
                        variant: "destructive",
                        disabled: !deletable,
                        title: deletable ? "删除本地会议记录" : "会议进行中，暂不能删除",
                      },
                    )}
                  </div>
                </GlassPanel>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
