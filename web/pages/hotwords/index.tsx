import { useState } from "react";
import { cn } from "../../shell/cn";
import { PageHeader } from "../../shell/ui";
import { HotwordLibraryPanel } from "./HotwordLibraryPanel";
import { TextReplacementsPanel } from "./TextReplacementsPanel";

type HotwordsTab = "hotwords" | "replacement";

const TABS: readonly { readonly id: HotwordsTab; readonly label: string }[] = [
  { id: "hotwords", label: "热词" },
  { id: "replacement", label: "文本替换" },
];

/** The hotwords page: hotword library and text replacements. */
export function HotwordsPage() {
  const [tab, setTab] = useState<HotwordsTab>("hotwords");
  const switcher = (
    <div role="tablist" className="inline-flex rounded-lg border border-border p-1">
      {TABS.map((entry) => (
        <button
          key={entry.id}
          type="button"
          role="tab"
          aria-selected={tab === entry.id}
          onClick={() => setTab(entry.id)}
          className={cn(
            "rounded-md px-3 py-1.5 text-sm",
            tab === entry.id ? "bg-primary text-primary-foreground" : "hover:bg-accent",
          )}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
  return (
    <div data-murla-page="hotwords">
      <PageHeader
        eyebrow="词库管理"
        title="热词"
        description="管理识别增强词库和文本替换规则，提升内部术语、项目名和人名的识别准确率。"
        action={switcher}
      />
      {tab === "hotwords" ? <HotwordLibraryPanel /> : <TextReplacementsPanel />}
    </div>
  );
}

export default HotwordsPage;
