import { Monitor } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../shell/ui";
import { failureText } from "./api";
import {
  createGnomeTriggerShortcut,
  getVoiceTriggerDesktop,
  MODIFIER_LINE,
  triggerDesktopNote,
  type VoiceTriggerDesktop,
} from "./trigger-desktop";

export interface TriggerDesktopPanelProps {
  /** The key under test, or null. */
  readonly selected: string | null;
}

/** On a Wayland session: which trigger applies there, and GNOME's shortcut made on request. */
export function TriggerDesktopPanel({ selected }: TriggerDesktopPanelProps) {
  const [desktop, setDesktop] = useState<VoiceTriggerDesktop | null>(null);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    getVoiceTriggerDesktop().then(
      (d) => live && setDesktop(d),
      (error: unknown) => live && setMessage(failureText(error, "无法读取桌面的快捷键设置")),
    );
    return () => {
      live = false;
    };
  }, []);

  const create = async (key: string) => {
    setBusy(true);
    setMessage("");
    try {
      setDesktop(await createGnomeTriggerShortcut(key));
    } catch (error) {
      setMessage(failureText(error, "无法创建 GNOME 快捷键"));
    } finally {
      setBusy(false);
    }
  };

  const note = desktop === null ? null : triggerDesktopNote(desktop, selected);
  const alert = message !== "" && (
    <p role="alert" className="text-sm text-destructive">
      {message}
    </p>
  );
  if (note === null) return alert === false ? null : <div data-murla-trigger-desktop="">{alert}</div>;
  const gnome = note.gnome;
  return (
    <div className="murla-trigger-desktop space-y-2" data-murla-trigger-desktop="">
      <div className="flex items-start gap-3">
        <Monitor aria-hidden="true" className="size-5 shrink-0" />
        <div className="space-y-1 text-sm">
          <div className="font-medium">Wayland 会话</div>
          {note.lines.map((line) => (
            <p key={line} className="text-muted-foreground">
              {line}
            </p>
          ))}
          {note.code !== null && <code className="murla-trigger-command">{note.code}</code>}
          {gnome.kind === "choose-key" && (
            <p className="text-muted-foreground">选择按键后，Murla 可以为你创建运行这个命令的 GNOME 快捷键。</p>
          )}
          {gnome.kind === "modifier" && <p className="text-muted-foreground">{MODIFIER_LINE}</p>}
          {gnome.kind === "created" && <p>{`已创建 GNOME 快捷键：按 ${gnome.binding} 开始或结束语音输入。`}</p>}
        </div>
      </div>
      {gnome.kind === "create" && (
        <Button variant="outline" disabled={busy} onClick={() => void create(gnome.key)}>
          {gnome.replaces === null ? `创建 GNOME 快捷键（${gnome.key}）` : `将 GNOME 快捷键改为 ${gnome.key}`}
        </Button>
      )}
      {alert}
    </div>
  );
}
