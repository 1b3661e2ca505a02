import { Palette, Settings, Stethoscope, User } from "lucide-react";
import { useState, type ReactNode } from "react";
import { cn } from "../../shell/cn";
import { GlassPanel, PageHeader } from "../../shell/ui";
import { DiagnosticsPanel } from "../diagnostics";
import { UsageStatsView } from "../statistics";
import { AppearanceTab } from "./AppearanceTab";
import { GeneralTab } from "./GeneralTab";

export type SettingsTab = "general" | "appearance" | "personalization" | "diagnostics";

const TABS: readonly { readonly id: SettingsTab; readonly label: string; readonly icon: ReactNode }[] = [
  { id: "general", label: "设置", icon: <Settings className="size-4" /> },
  { id: "appearance", label: "外观", icon: <Palette className="size-4" /> },
  { id: "personalization", label: "使用统计", icon: <User className="size-4" /> },
  { id: "diagnostics", label: "反馈与诊断", icon: <Stethoscope className="size-4" /> },
];

/** The tab the page opens on: "general", or in browser preview the address's "settingsView". */
export function initialSettingsTab(): SettingsTab {
  if (!document.documentElement.classList.contains("browser-preview")) return "general";
  const asked = new URLSearchParams(window.location.search).get("settingsView");
  return TABS.find((t) => t.id === asked)?.id ?? "general";
}

/** The settings page with its four tabs. */
export function SettingsPage() {
  const [tab, setTab] = useState<SettingsTab>(initialSettingsTab);
  return (
    <div data-murla-page="settings" className="lg:flex lg:h-full lg:min-h-0 lg:flex-col">
      <PageHeader
        eyebrow="偏好设置"
        title="设置"
        description="集中管理输入、外观、统计和诊断。所有外部处理能力都通过内部 Murla API 边界接入。"
      />
      {/* On a large window the tab column stays put and the content column scrolls by itself. */}
      <div className="grid min-h-[640px] gap-4 lg:flex-1 lg:grid-cols-[200px_1fr] lg:grid-rows-[minmax(0,1fr)]">
        <div className="self-start" data-murla-settings-tabs="">
          <GlassPanel className="flex flex-col gap-1 p-3">
            {TABS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                aria-current={tab === entry.id ? "page" : undefined}
                onClick={() => setTab(entry.id)}
                className={cn(
                  "flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm",
                  tab === entry.id ? "bg-primary text-primary-foreground" : "hover:bg-accent",
                )}
              >
                {entry.icon}
                {entry.label}
              </button>
            ))}
          </GlassPanel>
        </div>
        <div className="custom-scrollbar min-h-0 overflow-y-auto" data-murla-settings-content="">
          {tab === "general" && <GeneralTab />}
          {tab === "appearance" && <AppearanceTab />}
          {tab === "personalization" && <UsageStatsView />}
          {tab === "diagnostics" && <DiagnosticsPanel />}
        </div>
      </div>
    </div>
  );
}

export default SettingsPage;
