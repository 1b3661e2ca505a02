// The meeting window: the live view of the running meeting, fed by the
// "meeting-runtime-state" event of the overlay window's voice runtime. Every
// control is sent back as "meeting-control"; the window itself decides
// nothing and closing it only hides it.

import { useEffect, useState } from "react";
import { confirmCancelMeeting } from "../runtime/guards/confirm";
import { transcriptDurabilityLabel } from "../runtime/guards/durability";
import { emitMeetingControl, hideMeetingWindow, onMeetingRuntimeState } from "../shell/native-bridge";
import { Button } from "../shell/ui";
import { formatMeetingDuration, networkStateLabel, savingStateLabel } from "./labels";

/** The fields of the published meeting snapshot that the window shows. */
export interface MeetingWindowState {
  readonly meetingId: string;
  readonly status: string;
  readonly durationSec: number;
  readonly segmentIndex: number;
  readonly savingState: string;
  readonly networkState: string;
  readonly transcript: string;
  readonly audioCaptureEnabled: boolean;
  readonly audioError?: string;
  readonly durabilityState?: string;
  readonly highestLocalSeq?: number;
  readonly highestRemoteAckSeq?: number;
  readonly [field: string]: unknown;
}

export const defaultMeetingRuntimeState: MeetingWindowState = Object.freeze({
  meetingId: "",
  status: "promoting",
  durationSec: 0,
  segmentIndex: 0,
  savingState: "saved",
  networkState: "connected",
  transcript: "",
  audioCaptureEnabled: false,
});

const AUDIO_TOGGLE_STATUSES = ["recording", "reconnecting", "paused"];

export interface MeetingWindowDeps {
  readonly emit: (action: string, meetingId: string) => Promise<unknown>;
  readonly hide: () => Promise<unknown>;
  readonly subscribe: (handler: (snapshot: MeetingWindowState) => void) => Promise<() => void>;
  /** Asks before the meeting is cancelled and deleted for good; true to go on. */
  readonly confirm: () => Promise<boolean>;
  /** The label of a transcript durability state. */
  readonly durabilityLabel: (state: string) => string;
}

const defaultDeps: MeetingWindowDeps = {
  emit: emitMeetingControl,
  hide: hideMeetingWindow,
  subscribe: (handler) => onMeetingRuntimeState<MeetingWindowState>(handler),
  confirm: () => confirmCancelMeeting(),
  durabilityLabel: transcriptDurabilityLabel,
};

export interface MeetingWindowProps {
  readonly initialState?: MeetingWindowState;
  readonly deps?: Partial<MeetingWindowDeps>;
}

function logFailure(what: string) {
  return (error: unknown) => console.error(`[meeting-window] ${what} failed:`, error);
}

export function MeetingWindow({ initialState, deps: overrides }: MeetingWindowProps) {
  const deps: MeetingWindowDeps = { ...defaultDeps, ...overrides };
  const subscribe = deps.subscribe;
  const [state, setState] = useState<MeetingWindowState>(initialState ?? defaultMeetingRuntimeState);
  const live = initialState === undefined;

  useEffect(() => {
    if (!live) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    subscribe((snapshot) => {
      if (!gone) setState(snapshot);
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    }, logFailure("subscribe"));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [live, subscribe]);

  const send = (action: string) => void deps.emit(action, state.meetingId).catch(logFailure(action));
  const paused = state.status === "paused";
  const localSeq = typeof state.highestLocalSeq === "number" ? state.highestLocalSeq : 0;
  const remoteSeq = typeof state.highestRemoteAckSeq === "number" ? state.highestRemoteAckSeq : 0;

  return (
    <main className="flex min-h-screen flex-col gap-3 bg-slate-50 p-5 text-slate-900 dark:bg-slate-900 dark:text-slate-100">
      <header className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h1 className="text-lg font-semibold">会议记录</h1>
          <p className="text-xs text-slate-600 dark:text-slate-400">
            {`第 ${state.segmentIndex + 1} 段 · ${savingStateLabel(state.savingState)} · ${networkStateLabel(state.networkState)}`}
          </p>
          <p className="text-xs text-slate-600 dark:text-slate-400">
            <span aria-label="逐字稿保存状态">{deps.durabilityLabel(state.durabilityState ?? "local_saved")}</span>
            {localSeq > 0 && <span className="ml-1" data-murla-durability-seq="">{`${remoteSeq}/${localSeq}`}</span>}
          </p>
        </div>
        <div className="flex items-center gap-2">
          <span className="font-mono text-lg tabular-nums" aria-label="会议时长">
            {formatMeetingDuration(state.durationSec)}
          </span>
          <Button
            size="sm"
            variant="ghost"
            aria-label="隐藏会议窗口"
            onClick={() => void deps.hide().catch(logFailure("hide"))}
          >
            关闭窗口
          </Button>
        </div>
      </header>
      <section
        role="log"
        aria-live="polite"
        aria-label="会议转写"
        className="min-h-32 flex-1 overflow-auto whitespace-pre-wrap rounded-md border p-3 text-sm"
      >
        {state.transcript !== "" ? state.transcript : "正在等待会议转写…"}
      </section>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={state.audioCaptureEnabled}
          disabled={!AUDIO_TOGGLE_STATUSES.includes(state.status)}
          onChange={() => send("audio")}
        />
        保存本次录音
      </label>
      {typeof state.audioError === "string" && state.audioError !== "" && (
        <p role="alert" className="text-sm text-red-600">
          {state.audioError}
        </p>
      )}
      <footer className="flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="destructive"
          aria-label="永久删除并取消会议"
          onClick={() =>
            void deps
              .confirm()
              .then((confirmed) => confirmed && send("delete"))
              .catch(logFailure("confirm"))
          }
        >
          永久删除并取消
        </Button>
        {paused ? (
          <Button size="sm" aria-label="继续会议录音" onClick={() => send("continue")}>
            继续录音
          </Button>
        ) : (
          <Button size="sm" variant="outline" aria-label="暂停会议录音" onClick={() => send("pause")}>
            暂停
          </Button>
        )}
        <Button size="sm" variant="secondary" onClick={() => send("stop")}>
          结束会议
        </Button>
      </footer>
    </main>
  );
}
