import { RotateCcw } from "lucide-react";
import { Button } from "../../shell/ui";

/** The load error of a page section, with a button that loads again. Editing stays off until a load succeeds. */
export function LoadFailure({
  title,
  error,
  onRetry,
}: {
  readonly title: string;
  readonly error: string;
  readonly onRetry: () => void;
}) {
  return (
    <div
      role="alert"
      className="flex flex-wrap items-center gap-3 rounded-lg border border-destructive/40 px-4 py-3 text-sm text-destructive"
    >
      <span>
        {title}：{error}
      </span>
      <Button variant="outline" size="sm" onClick={onRetry}>
        <RotateCcw className="size-4" />
        重新加载
      </Button>
    </div>
  );
}
