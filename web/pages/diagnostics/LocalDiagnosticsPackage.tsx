import { Download, ImagePlus, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  addPickedImages,
  ISSUE_OCCURRENCES,
  issueOccurrenceLabel,
  loadDiagnosticsPreview,
  MAX_DIAGNOSTIC_IMAGE_BYTES,
  MAX_DIAGNOSTIC_IMAGES,
  packDiagnostics,
  validateDiagnosticImages,
  type DiagnosticsPreview,
  type IssueOccurrence,
} from "../../runtime/diagnostics";
import { cn } from "../../shell/cn";
import { Button, Card, CardContent, PageHeader, Tooltip, useImageThumbnails } from "../../shell/ui";
import { errorText } from "../../shell/error-text";

const PLACEHOLDER =
  "请描述你做了什么、预期结果是什么、实际出现了什么。\n例如：按住说话后识别成功，但没有自动粘贴到 Teams、Outlook 或记事本。";

function SummaryRow({ label, value }: { readonly label: string; readonly value: string }) {
  return (
    <div className="flex justify-between gap-4 text-sm" data-murla-summary-row={label}>
      <span className="text-muted-foreground">{label}</span>
      <span className="text-right">{value}</span>
    </div>
  );
}

function Summary({
  preview,
  loading,
  occurrence,
  imageCount,
}: {
  readonly preview: DiagnosticsPreview | null;
  readonly loading: boolean;
  readonly occurrence: string;
  readonly imageCount: number;
}) {
  if (preview === null)
    return (
      <p className="text-sm text-muted-foreground">{loading ? "正在整理诊断摘要..." : "暂时无法生成诊断摘要。"}</p>
    );
  return (
    <div className="space-y-1">
      <SummaryRow label="应用版本" value={preview.systemInfo.appVersion} />
      <SummaryRow label="系统平台" value={preview.systemInfo.platform} />
      <SummaryRow label="诊断时间" value={preview.generatedAt} />
      <SummaryRow label="时间范围" value={issueOccurrenceLabel(occurrence)} />
      <SummaryRow label="扫描日志文件" value={`${preview.filesScanned} 个`} />
      <SummaryRow label="覆盖记录起点" value={preview.rangeStart ?? "暂无"} />
      <SummaryRow label="覆盖记录终点" value={preview.rangeEnd ?? "暂无"} />
      <SummaryRow label="截图数量" value={`${imageCount} 张`} />
      <SummaryRow
        label="摘要内容"
        value={`关键事件 ${preview.totalTimelineEntries} 条，错误 ${preview.summary.errors} 条，警告 ${preview.summary.warnings} 条`}
      />
    </div>
  );
}

/**
 * The local diagnostics package: the user describes the problem, picks when
 * it happened and adds screenshots; the archive is written natively and
 * saved where the user chooses. Embedded in the diagnostics tab it has no
 * page title of its own.
 */
export function LocalDiagnosticsPackage({ embedded = false }: { readonly embedded?: boolean }) {
  const [occurrence, setOccurrence] = useState<IssueOccurrence>("within_1h");
  const [preview, setPreview] = useState<DiagnosticsPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [description, setDescription] = useState("");
  const [images, setImages] = useState<readonly File[]>([]);
  const [error, setError] = useState("");
  const [packing, setPacking] = useState(false);
  const [saved, setSaved] = useState(false);
  const request = useRef(0);
  const picker = useRef<HTMLInputElement>(null);
  const thumbnails = useImageThumbnails(images, MAX_DIAGNOSTIC_IMAGE_BYTES);

  const check = validateDiagnosticImages(images);
  const firstImageError = check.errors[0] ?? "";

  const refresh = async (chosen: IssueOccurrence) => {
    const mine = ++request.current;
    setLoading(true);
    setError("");
    try {
      const answer = await loadDiagnosticsPreview(chosen);
      if (mine === request.current) setPreview(answer);
    } catch (failure) {
      if (mine === request.current) {
        setPreview(null);
        setError(errorText(failure));
      }
    } finally {
      if (mine === request.current) setLoading(false);
    }
  };

  // Loaded when the card opens and on every change of the choice.
  useEffect(() => {
    void refresh(occurrence);
  }, [occurrence]);

  const choose = (files: FileList | null) => {
    const next = addPickedImages(images, Array.from(files ?? []));
    setImages(next);
    setError(validateDiagnosticImages(next).errors[0] ?? "");
    if (picker.current) picker.current.value = "";
  };

  const remove = (index: number) => {
    const next = images.filter((_, i) => i !== index);
    setImages(next);
    setError(validateDiagnosticImages(next).errors[0] ?? "");
  };

  const clear = () => {
    setDescription("");
    setImages([]);
    setSaved(false);
    setError("");
  };

  const pack = async () => {
    setSaved(false);
    setError("");
    setPacking(true);
    try {
      const result = await packDiagnostics({ description, issueOccurrence: occurrence, images });
      if (result.saved) {
        setSaved(true);
        setDescription("");
        setImages([]);
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPacking(false);
    }
  };

  const blank = description.trim() === "";
  const shownError = error !== "" ? error : firstImageError;

  return (
    <div data-murla-diagnostics-package="" className="space-y-2">
      {!embedded && (
        <PageHeader
          eyebrow="诊断"
          title="本地诊断包"
          description="在本机生成诊断包，由你选择保存位置和后续分享方式。"
        />
      )}
      <Card>
        <CardContent className="space-y-5 pt-6">
          <div className="flex items-start justify-between gap-4">
            <div>
              <h3 className="text-base font-semibold">本地诊断包</h3>
              <p className="text-sm text-muted-foreground">在本机生成诊断包，由你选择保存位置和后续分享方式。</p>
            </div>
            <Button variant="outline" size="sm" onClick={() => void refresh(occurrence)}>
              <RefreshCw
                className={cn("size-4", loading && "animate-spin")}
                data-murla-spinning={loading ? "" : undefined}
              />
              刷新摘要
            </Button>
          </div>

          <fieldset className="space-y-2">
            <legend className="text-sm font-medium">问题什么时候发生</legend>
            <div className="flex gap-4">
              {ISSUE_OCCURRENCES.map((choice) => (
                <label key={choice.value} className="flex items-center gap-1.5 text-sm">
                  <input
                    type="radio"
                    name="diagnostics-occurrence"
                    value={choice.value}
                    checked={occurrence === choice.value}
                    onChange={() => setOccurrence(choice.value)}
                  />
                  {choice.label}
                </label>
              ))}
            </div>
          </fieldset>

          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">
              问题描述
              <span aria-hidden="true" className="text-red-500">
                *
              </span>
            </span>
            {/* Named by the label alone: the engine would name it with the label's whole text, what it holds included. */}
            <textarea
              aria-label="问题描述"
              aria-required="true"
              rows={2}
              value={description}
              placeholder={PLACEHOLDER}
              onChange={(event) => setDescription(event.target.value)}
              className="max-h-48 min-h-16 resize-y rounded-md border border-input bg-background px-3 py-2 text-sm [field-sizing:content]"
            />
          </label>

          <div className="space-y-2">
            <div className="flex items-baseline gap-2 text-sm">
              <span className="font-medium">截图</span>
              <span className="text-muted-foreground">单张不超过 5MB，最多 5 张</span>
            </div>
            <div className="flex flex-wrap gap-3">
              {images.map((file, index) => (
                <figure
                  key={`${index}-${file.name}`}
                  className="group relative w-24 text-xs"
                  data-murla-thumbnail={file.name}
                >
                  {thumbnails[index] !== undefined ? (
                    <img src={thumbnails[index]} alt={file.name} className="h-20 w-24 rounded-md border object-cover" />
                  ) : (
                    <div className="h-20 w-24 rounded-md border bg-muted" />
                  )}
                  {/* Faded out away from the pointer, but still reached with Tab and by screen readers. */}
                  <button
                    type="button"
                    aria-label={`删除 ${file.name}`}
                    onClick={() => remove(index)}
                    className="absolute right-1 top-1 rounded bg-background/90 px-1.5 py-0.5 text-xs opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
                  >
                    删除
                  </button>
                  <figcaption className="truncate">{file.name}</figcaption>
                </figure>
              ))}
              {images.length < MAX_DIAGNOSTIC_IMAGES && (
                <>
                  <button
                    type="button"
                    onClick={() => picker.current?.click()}
                    className="flex h-20 w-24 cursor-pointer flex-col items-center justify-center gap-1 rounded-md border border-dashed text-xs text-muted-foreground"
                  >
                    <ImagePlus aria-hidden="true" className="size-4" />
                    点击上传截图
                  </button>
                  <input
                    ref={picker}
                    type="file"
                    accept="image/*"
                    multiple
                    hidden
                    onChange={(event) => choose(event.target.files)}
                  />
                </>
              )}
            </div>
          </div>

          <div className="space-y-2 rounded-lg border border-border p-3">
            <h4 className="text-sm font-medium">本次提交内容</h4>
            <Summary preview={preview} loading={loading} occurrence={occurrence} imageCount={images.length} />
          </div>

          {shownError !== "" && (
            <p
              role="alert"
              className="rounded-md border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950/40"
            >
              {shownError}
            </p>
          )}
          {saved && (
            <div
              role="status"
              className="rounded-md border border-green-300 bg-green-50 px-3 py-2 text-sm text-green-700 dark:bg-green-950/40"
            >
              <p className="font-medium">诊断包已保存</p>
              <p>请将文件发送给技术支持人员。</p>
            </div>
          )}

          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={clear} disabled={packing}>
              清空
            </Button>
            <Tooltip content={blank ? "请先填写问题描述" : ""}>
              <Button onClick={() => void pack()} disabled={packing || blank}>
                <Download className="size-4" />
                {packing ? "正在打包..." : "下载诊断包"}
              </Button>
            </Tooltip>
          </div>
        </CardContent>
      </Card>
      <p className="text-xs text-muted-foreground" data-murla-image-check="">
        当前截图校验状态：{check.valid ? "通过" : firstImageError || "未通过"}。单张上限 5MB。
      </p>
    </div>
  );
}
