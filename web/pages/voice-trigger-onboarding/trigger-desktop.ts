// Where the trigger comes from on this desktop, as the setup page tells it:
// on X11 the key itself; on a Wayland session the desktop's global-shortcut
// portal, or else a desktop shortcut that runs `murla --toggle` (which Murla
// can write itself on GNOME).

import {
  createGnomeTriggerShortcutNative,
  getVoiceTriggerDesktopNative,
  isNativeRuntime,
} from "../../shell/native-bridge";

export type TriggerSource = "key" | "portal" | "shortcut";
export type DesktopName = "gnome" | "kde" | "sway" | "hyprland" | "other";

export interface VoiceTriggerDesktop {
  readonly session: "x11" | "wayland";
  readonly trigger: TriggerSource;
  readonly desktop: DesktopName;
  readonly toggleCommand: string;
  readonly gnomeShortcutAvailable: boolean;
  readonly gnomeShortcutBinding: string | null;
}

const SOURCES: readonly string[] = ["key", "portal", "shortcut"];
const DESKTOPS: readonly string[] = ["gnome", "kde", "sway", "hyprland", "other"];

/** The native answer as a `VoiceTriggerDesktop`; null when it is not one. */
export function desktopFrom(value: unknown): VoiceTriggerDesktop | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const binding = v.gnomeShortcutBinding;
  if (
    (v.session !== "x11" && v.session !== "wayland") ||
    !SOURCES.includes(v.trigger as string) ||
    !DESKTOPS.includes(v.desktop as string) ||
    typeof v.toggleCommand !== "string" ||
    typeof v.gnomeShortcutAvailable !== "boolean" ||
    (binding !== null && typeof binding !== "string")
  ) {
    return null;
  }
  return v as unknown as VoiceTriggerDesktop;
}

function answered(value: unknown, command: string): VoiceTriggerDesktop {
  const desktop = desktopFrom(value);
  if (desktop === null) throw new Error(`${command} answered no desktop`);
  return desktop;
}

/** The plain-browser preview is an X11 session. */
const PREVIEW_DESKTOP: VoiceTriggerDesktop = Object.freeze({
  session: "x11",
  trigger: "key",
  desktop: "other",
  toggleCommand: "murla --toggle",
  gnomeShortcutAvailable: false,
  gnomeShortcutBinding: null,
});

export async function getVoiceTriggerDesktop(): Promise<VoiceTriggerDesktop> {
  if (!isNativeRuntime()) return PREVIEW_DESKTOP;
  return answered(await getVoiceTriggerDesktopNative(), "get_voice_trigger_desktop");
}

export async function createGnomeTriggerShortcut(key: string): Promise<VoiceTriggerDesktop> {
  if (!isNativeRuntime()) throw new Error("浏览器预览不能创建桌面快捷键");
  return answered(await createGnomeTriggerShortcutNative(key), "create_gnome_trigger_shortcut");
}

const FUNCTION_KEYS = new Set(["F13", "F14", "F15", "F16", "F17", "F18", "F19"]);
/** The key's name in sway's and Hyprland's configuration (an XKB key name). */
const XKB_NAMES: Readonly<Record<string, string>> = Object.freeze({
  OptionLeft: "Alt_L",
  OptionRight: "Alt_R",
  ControlRight: "Control_R",
});

/** What the page offers about GNOME's shortcut for the selected key. */
export type GnomeOffer =
  | { readonly kind: "none" }
  | { readonly kind: "choose-key" }
  | { readonly kind: "modifier" }
  | { readonly kind: "create"; readonly key: string; readonly replaces: string | null }
  | { readonly kind: "created"; readonly binding: string };

export interface TriggerDesktopNote {
  readonly lines: readonly string[];
  /** A configuration line or command to show as it is, or null. */
  readonly code: string | null;
  readonly gnome: GnomeOffer;
}

export const PORTAL_LINE = "触发键由桌面的全局快捷键提供：完成设置后，桌面会请你确认快捷键“开始或结束语音输入”。";
export const SHORTCUT_LINE =
  "在 Wayland 会话中，其他应用在前台时 Murla 听不到按键：请设置一个运行下面命令的桌面快捷键。";
export const MODIFIER_LINE =
  "GNOME 的自定义快捷键不能只用修饰键：请选择 F13 至 F19，或在 GNOME 设置中为上面的命令设一个组合键。";

function gnomeOffer(desktop: VoiceTriggerDesktop, selected: string | null): GnomeOffer {
  if (!desktop.gnomeShortcutAvailable) return { kind: "none" };
  if (selected === null) {
    return desktop.gnomeShortcutBinding !== null
      ? { kind: "created", binding: desktop.gnomeShortcutBinding }
      : { kind: "choose-key" };
  }
  if (!FUNCTION_KEYS.has(selected)) return { kind: "modifier" };
  if (desktop.gnomeShortcutBinding === selected) return { kind: "created", binding: selected };
  return { kind: "create", key: selected, replaces: desktop.gnomeShortcutBinding };
}

/** What the page says of the trigger on this desktop; null on X11, where the key is heard everywhere. */
export function triggerDesktopNote(desktop: VoiceTriggerDesktop, selected: string | null): TriggerDesktopNote | null {
  if (desktop.trigger === "key") return null;
  if (desktop.trigger === "portal") return { lines: [PORTAL_LINE], code: null, gnome: { kind: "none" } };
  const key = selected === null ? "F13" : (XKB_NAMES[selected] ?? selected);
  const lines = [SHORTCUT_LINE];
  let code = desktop.toggleCommand;
  if (desktop.desktop === "sway") {
    lines.push("在 ~/.config/sway/config 中加入这一行：");
    code = `bindsym ${key} exec ${desktop.toggleCommand}`;
  } else if (desktop.desktop === "hyprland") {
    lines.push("在 ~/.config/hypr/hyprland.conf 中加入这一行：");
    code = `bind = , ${key}, exec, ${desktop.toggleCommand}`;
  } else if (desktop.desktop === "gnome" && !desktop.gnomeShortcutAvailable) {
    lines.push("在“设置 → 键盘 → 查看和自定义快捷键 → 自定义快捷键”中点击“+”，填入这个命令，再按所选按键。");
  } else if (desktop.desktop === "kde") {
    lines.push("在“系统设置 → 快捷键”中添加一个运行这个命令的快捷键，再按所选按键。");
  } else if (desktop.desktop !== "gnome") {
    lines.push("在桌面的键盘快捷键设置中添加一个运行这个命令的快捷键，再按所选按键。");
  }
  return { lines, code, gnome: gnomeOffer(desktop, selected) };
}
