import {
  AudioLines,
  BookOpen,
  CalendarClock,
  Clock3,
  House,
  Info,
  Keyboard,
  ShieldCheck,
  Sparkles,
  UsersRound,
  type LucideIcon,
} from "lucide-react";

export interface NavItem {
  readonly path: string;
  readonly label: string;
  readonly icon: LucideIcon;
}

export interface NavGroupData {
  readonly label: string;
  readonly items: readonly NavItem[];
}

/** The sidebar's two fixed groups. */
export const NAV_GROUPS: readonly NavGroupData[] = Object.freeze([
  {
    label: "工作",
    items: [
      { path: "/", label: "概览", icon: House },
      { path: "/history", label: "历史", icon: Clock3 },
      { path: "/meetings", label: "会议", icon: CalendarClock },
      { path: "/hotwords", label: "热词", icon: BookOpen },
    ],
  },
  {
    label: "系统",
    items: [
      { path: "/voice-engine", label: "语音", icon: AudioLines },
      { path: "/ai-instructions", label: "指令", icon: Keyboard },
      { path: "/ai-service", label: "API", icon: Sparkles },
      { path: "/team-workspace", label: "团队", icon: UsersRound },
      { path: "/settings", label: "隐私", icon: ShieldCheck },
      { path: "/about", label: "关于", icon: Info },
    ],
  },
]);

/**
 * Whether the item at `itemPath` is active on `currentPath`: the same path or
 * a path below it, ignoring letter case; "/" is active on "/" alone.
 */
export function isActivePath(itemPath: string, currentPath: string): boolean {
  const item = itemPath.toLowerCase();
  const current = currentPath.toLowerCase();
  if (item === "/") return current === "/";
  return current === item || current.startsWith(`${item}/`);
}
