// The update dialog above every page of the main window: it follows the
// window's update store from "new version" through the download to the
// hand-over of the verified image, and is hidden while idle or checking.

import { AlertTriangle, Download, FolderOpen, Loader2, X, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useSyncExternalStore, type KeyboardEvent, type SyntheticEvent } from "react";
import { updateStore, type UpdateState, type UpdateStore } from "../../runtime/updates";
import { Button } from "../../shell/ui";

interface DialogAction {
  readonly label: string;
  readonly run: (store: UpdateStore) => void;
  readonly primary?: boolean;
}

interface DialogView {
  readonly icon: LucideIcon;
  readonly spinning?: boolean;
  readonly title: string;
  readonly description: string;
  readonly actions: readonly DialogAction[];
  readonly closable: boolean;
}

const later: DialogAction = { label: "稍后", run: (store) => store.dismiss() };
const download = (label: string): DialogAction => ({ label, run: (store) => void store.download(), primary: true });

/** What the dialog shows in a phase; null while it is hidden. */
export function dialogView(state: UpdateState): DialogView | null {
  const version = state.version ?? "";
  switch (state.phase) {
    case "available":
      return {
        icon: Download,
        title: `Murla ${version} 已可用`,
        description: "下载完成后仍需由你确认打开 DMG，不会自动替换当前应用。",
        actions: [later, download("下载更新")],
        closable: true,
      };
    case "downloading":
      return {
        icon: Loader2,
        spinning: true,
        title: `正在下载 Murla ${version}`,
        description: "正在校验文件大小和 SHA-512，请保持网络连接。",
        actions: [],
        closable: false,
      };
    case "downloaded":
      return {
        icon: FolderOpen,
        title: "更新包已验证",
        description: "文件完整性检查已通过。打开 DMG 后，请按 macOS 提示完成安装。",
        actions: [later, { label: "打开安装包", run: (store) => void store.open(), primary: true }],
        closable: true,
      };
    case "opening":
      return {
        icon: Loader2,
        spinning: true,
        title: "正在打开安装包",
        description: "Murla 正在请求 macOS 打开已经验证的 DMG。",
        actions: [],
        closable: false,
      };
    case "error":
      return {
        icon: AlertTriangle,
        title: "无法完成更新",
        description: state.error || "更新被中止，当前版本未发生变化。",
        actions: state.info ? [later, download("重试下载")] : [later],
        closable: true,
      };
    default:
      return null;
  }
}

export interface UpdateDialogProps {
  /** The store to follow; the main window's own by default. */
  readonly store?: UpdateStore;
}

export function UpdateDialog({ store = updateStore }: UpdateDialogProps) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const view = dialogView(state);
  if (view === null) return null;
  return <UpdatePanel store={store} phase={state.phase} view={view} />;
}

/**
 * The dialog while it shows: a modal dialog of the page, so it takes the
 * keyboard focus and keeps it (the page beneath is inert, Tab wraps in it),
 * Escape is 稍后 where the phase may be left, and the focus returns where it
 * was when the dialog goes. Its panel is opaque: the web view does not blur
 * what lies beneath a translucent surface.
 */
function UpdatePanel({ store, phase, view }: { store: UpdateStore; phase: string; view: DialogView }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const Icon = view.icon;

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!element.open) {
      if (typeof element.showModal === "function") element.showModal();
      else element.setAttribute("open", "");
    }
    // The phase's main action takes the focus, else the dialog itself.
    (element.querySelector<HTMLElement>("[data-update-action]") ?? element).focus();
    return () => {
      if (element.open && typeof element.close === "function") element.close();
      if (before?.isConnected) before.focus();
    };
  }, []);

  // A phase change can take away the control that had the focus: the
  // phase's first action, else the dialog itself, takes it.
  useEffect(() => {
    const element = dialog.current;
    if (!element || element.contains(document.activeElement)) return;
    (element.querySelector<HTMLElement>("[data-update-action]") ?? element).focus();
  }, [phase]);

  const onCancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    event.preventDefault();
    if (view.closable) store.dismiss();
  };

  // The page beneath is inert, but the web view would hand Tab past the
  // dialog's last control to the window around it: Tab wraps inside.
  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
    const controls = [...event.currentTarget.querySelectorAll<HTMLElement>("button:not(:disabled)")];
    const first = controls[0];
    const last = controls.at(-1);
    if (first === undefined || last === undefined) {
      event.preventDefault();
      return;
    }
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === event.currentTarget)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <dialog
      ref={dialog}
      role="dialog"
      aria-modal="true"
      aria-labelledby="murla-update-title"
      aria-describedby="murla-update-description"
      data-update-phase={phase}
      tabIndex={-1}
      onCancel={onCancel}
      onKeyDown={onKeyDown}
      className="murla-update-dialog relative m-auto w-[420px] max-w-[calc(100vw-2rem)] rounded-[22px] border border-border bg-background p-6 text-card-foreground shadow-2xl outline-none backdrop:bg-black/40"
    >
      {view.closable && (
        <button
          type="button"
          aria-label="稍后处理更新"
          className="absolute right-3 top-3 rounded-md p-1 text-muted-foreground hover:bg-accent"
          onClick={() => store.dismiss()}
        >
          <X aria-hidden="true" className="size-4" />
        </button>
      )}
      <Icon aria-hidden="true" className={view.spinning ? "mb-3 size-7 animate-spin" : "mb-3 size-7"} />
      <h2 id="murla-update-title" className="text-lg font-semibold">
        {view.title}
      </h2>
      <p id="murla-update-description" className="mt-2 text-sm leading-6 text-muted-foreground">
        {view.description}
      </p>
      {view.actions.length > 0 && (
        <div className="mt-5 flex justify-end gap-2">
          {view.actions.map((action) => (
            <Button
              key={action.label}
              type="button"
              variant={action.primary ? "default" : "outline"}
              data-update-action={action.primary ? "" : undefined}
              onClick={() => action.run(store)}
            >
              {action.label}
            </Button>
          ))}
        </div>
      )}
    </dialog>
  );
}
