// The feedback card of the diagnostics tab: the form that writes a team
// feedback ticket, and after sending the ticket's id and status with refresh,
// withdrawal and a new ticket. The ticket lives only in the card's state.

import { ImagePlus, RefreshCw, X } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import {
  MAX_DESCRIPTION,
  MAX_FEEDBACK_IMAGE_BYTES,
  MAX_FEEDBACK_IMAGES,
  MIN_DESCRIPTION,
  submitTeamFeedback,
  validateFeedbackImages,
  type FeedbackDependencies,
} from "../../runtime/feedback";
import { currentBackendBaseUrl } from "../../runtime/workspace";
import {
  getDiagnosticsPreview,
  getFeedbackTicket,
  submitFeedback,
  withdrawFeedbackTicket,
  type FeedbackTicketStatus,
} from "../../shell/native-bridge";
import { Button, Card, Select, useImageThumbnails } from "../../shell/ui";
import { errorText } from "../../shell/error-text";

export const CATEGORY_OPTIONS = [
  { value: "wake", label: "唤醒与快捷键" },
  { value: "recording", label: "麦克风与录音" },
  { value: "asr", label: "语音识别" },
  { value: "caption", label: "实时字幕" },
  { value: "writeback", label: "输入框写入" },
  { value: "team", label: "团队与 API" },
  { value: "ui", label: "界面与兼容性" },
  { value: "other", label: "其他" },
] as const;
export const SEVERITY_OPTIONS = [
  { value: "blocking", label: "完全无法使用" },
  { value: "major", label: "主要流程受影响" },
  { value: "intermittent", label: "偶发问题" },
  { value: "suggestion", label: "体验建议" },
] as const;
export const OCCURRENCE_OPTIONS = [
  { value: "within_1h", label: "1 小时内" },
  { value: "today", label: "今天" },
  { value: "older", label: "更早" },
] as const;

const STATUS_LABELS: Readonly<Record<string, string>> = {
  submitted: "已提交",
  triaged: "已分诊",
  grouped: "已合并同类问题",
  reproducing: "正在复现",
  needs_admin: "等待管理员处理",
  fix_in_progress: "正在修复",
  awaiting_review: "等待验收",
  approved: "已批准",
  published: "已发布",
  withdrawn: "已撤回",
  rejected: "已关闭",
  closed: "已关闭",
};
const FINAL_STATUSES = new Set(["withdrawn", "rejected", "published", "closed"]);

/** The label of a ticket status; an unknown status is shown as it comes. */
export function ticketStatusLabel(status: string): string {
  return Object.hasOwn(STATUS_LABELS, status) ? (STATUS_LABELS[status] as string) : status;
}

type Busy = "none" | "submitting" | "refreshing" | "withdrawing";

/** What the card calls; the real commands by default. */
export interface FeedbackFormDependencies extends FeedbackDependencies {
  readonly getFeedbackTicket: (baseUrl: string, ticketId: string) => Promise<FeedbackTicketStatus>;
  readonly withdrawFeedbackTicket: (baseUrl: string, ticketId: string) => Promise<FeedbackTicketStatus>;
}

const NATIVE: FeedbackFormDependencies = {
  baseUrl: currentBackendBaseUrl,
  getDiagnosticsPreview,
  submitFeedback,
  getFeedbackTicket,
  withdrawFeedbackTicket,
};

function Thumbnail({
  address,
  position,
  onRemove,
}: {
  readonly address: string | undefined;
  readonly position: number;
  readonly onRemove: () => void;
}) {
  return (
    <div className="relative size-20 overflow-hidden rounded-md border" data-feedback-thumbnail={position}>
      {address !== undefined && <img src={address} alt={`已选截图 ${position}`} className="size-full object-cover" />}
      <button
        type="button"
        title="移除截图"
        aria-label={`移除第 ${position} 张截图`}
        className="absolute right-1 top-1 rounded bg-black/60 p-0.5 text-white"
        onClick={onRemove}
      >
        <X aria-hidden="true" className="size-3" />
      </button>
    </div>
  );
}

export function FeedbackForm({ deps = NATIVE }: { readonly deps?: FeedbackFormDependencies }) {
  const [category, setCategory] = useState("writeback");
  const [severity, setSeverity] = useState("major");
  const [occurrence, setOccurrence] = useState("within_1h");
  const [description, setDescription] = useState("");
  const [files, setFiles] = useState<File[]>([]);
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState<Busy>("none");
  const [message, setMessage] = useState("");
  const [ticket, setTicket] = useState<FeedbackTicketStatus | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const imageCheck = useMemo(() => validateFeedbackImages(files), [files]);
  const thumbnails = useImageThumbnails(files, MAX_FEEDBACK_IMAGE_BYTES);
  const trimmedLength = description.trim().length;
  const canSend =
    trimmedLength >= MIN_DESCRIPTION &&
    trimmedLength <= MAX_DESCRIPTION &&
    imageCheck.valid &&
    confirmed &&
    busy === "none";

  const chooseFiles = (list: FileList | null) => {
    const next = [...files, ...Array.from(list ?? [])].slice(0, MAX_FEEDBACK_IMAGES);
    setFiles(next);
    setMessage(validateFeedbackImages(next).errors[0] ?? "");
    if (input.current) input.current.value = "";
  };
  const removeFile = (index: number) => {
    const next = files.filter((_, i) => i !== index);
    setFiles(next);
    setMessage(validateFeedbackImages(next).errors[0] ?? "");
  };

  const send = async () => {
    setBusy("submitting");
    setMessage("");
    try {
      const receipt = await submitTeamFeedback(deps, { category, severity, occurrence }, description, files);
      setTicket({ ...receipt, category, severity, updatedAt: receipt.createdAt, attachments: [] });
      setDescription("");
      setFiles([]);
      setConfirmed(false);
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setBusy("none");
    }
  };
  const act = async (kind: "refreshing" | "withdrawing") => {
    if (ticket === null) return;
    setBusy(kind);
    setMessage("");
    try {
      const call = kind === "refreshing" ? deps.getFeedbackTicket : deps.withdrawFeedbackTicket;
      setTicket(await call(deps.baseUrl(), ticket.ticketId));
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setBusy("none");
    }
  };

  if (ticket !== null) {
    const idle = busy === "none";
    return (
      <Card data-feedback-card="ticket" className="p-6">
        <h3 className="text-lg font-semibold">反馈已提交</h3>
        {/* A status the table has no label for is shown as it comes, after "状态：". */}
        <p className="mt-2 text-sm">
          状态：<span data-ticket-status>{ticketStatusLabel(ticket.status)}</span>
        </p>
        <p className="mt-1 font-mono text-sm" data-ticket-id>
          {ticket.ticketId}
        </p>
        <div className="mt-4 flex gap-2">
          <Button
            type="button"
            variant="outline"
            disabled={!idle}
            onClick={() => {
              setTicket(null);
              setMessage("");
            }}
          >
            提交新反馈
          </Button>
          <Button type="button" variant="outline" disabled={!idle} onClick={() => void act("refreshing")}>
            <RefreshCw aria-hidden="true" className={busy === "refreshing" ? "size-4 animate-spin" : "size-4"} />
            刷新状态
          </Button>
          {!FINAL_STATUSES.has(ticket.status) && (
            <Button type="button" variant="outline" disabled={!idle} onClick={() => void act("withdrawing")}>
              撤回
            </Button>
          )}
        </div>
        {message !== "" && (
          <p role="status" className="mt-3 text-sm text-red-600">
            {message}
          </p>
        )}
      </Card>
    );
  }

  const shownMessage = message !== "" ? message : imageCheck.valid ? "" : (imageCheck.errors[0] ?? "");
  return (
    <Card data-feedback-card="form" className="flex flex-col gap-4 p-6">
      <div>
        <h3 className="text-lg font-semibold">提交团队反馈</h3>
        <p className="mt-1 text-sm text-muted-foreground">
          提交给团队后，系统会按严重程度分诊，你可在此查看进度或撤回。
        </p>
      </div>
      <div className="grid grid-cols-3 gap-3">
        <label className="flex flex-col gap-1 text-sm">
          问题类型
          <Select ariaLabel="问题类型" value={category} onChange={setCategory} options={CATEGORY_OPTIONS} />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          影响程度
          <Select ariaLabel="影响程度" value={severity} onChange={setSeverity} options={SEVERITY_OPTIONS} />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          发生时间
          <Select ariaLabel="发生时间" value={occurrence} onChange={setOccurrence} options={OCCURRENCE_OPTIONS} />
        </label>
      </div>
      <div className="flex flex-col gap-1">
        <label htmlFor="team-feedback-description" className="text-sm font-medium">
          问题说明
        </label>
        <p className="text-xs text-muted-foreground">说明你做了什么、预期结果和实际结果。</p>
        <textarea
          id="team-feedback-description"
          rows={4}
          maxLength={MAX_DESCRIPTION}
          placeholder="例如：识别已成功，但文字没有写入当前光标所在的输入框。"
          value={description}
          onChange={(event) => setDescription(event.target.value)}
          className="rounded-md border bg-background p-2 text-sm"
        />
        <p className="text-right text-xs text-muted-foreground" data-description-count>
          {description.length} / {MAX_DESCRIPTION}
        </p>
      </div>
      <div className="flex flex-col gap-2">
        <p className="text-sm font-medium">截图</p>
        <p className="text-xs text-muted-foreground">仅上传你手动选择的 PNG 或 JPEG，最多 {MAX_FEEDBACK_IMAGES} 张。</p>
        {files.length < MAX_FEEDBACK_IMAGES && (
          <Button type="button" variant="outline" className="self-start" onClick={() => input.current?.click()}>
            <ImagePlus aria-hidden="true" className="size-4" />
            选择截图
          </Button>
        )}
        <input
          ref={input}
          type="file"
          multiple
          accept="image/png,image/jpeg"
          className="hidden"
          data-feedback-files
          onChange={(event) => chooseFiles(event.target.files)}
        />
        {files.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {files.map((file, index) => (
              <Thumbnail
                key={`${index}-${file.name}`}
                address={thumbnails[index]}
                position={index + 1}
                onRemove={() => removeFile(index)}
              />
            ))}
          </div>
        )}
        <p className="text-xs text-muted-foreground">单张上限 5MB，总上限 20MB。</p>
      </div>
      <div className="rounded-md bg-secondary p-3 text-xs leading-5">
        <p>将发送：问题描述、你选择的截图、脱敏诊断摘要。</p>
        <p>不会发送：录音、识别文字、剪贴板、窗口标题、API Key 或团队令牌。</p>
        <label className="mt-2 flex items-center gap-2">
          <input type="checkbox" checked={confirmed} onChange={(event) => setConfirmed(event.target.checked)} />
          我已检查截图，确认其中不包含不应共享的信息。
        </label>
      </div>
      <div className="flex items-center justify-between gap-3">
        <p role="status" className="text-sm text-red-600">
          {shownMessage}
        </p>
        <Button type="button" disabled={!canSend} onClick={() => void send()}>
          {busy === "submitting" ? "正在提交" : "提交反馈"}
        </Button>
      </div>
    </Card>
  );
}
