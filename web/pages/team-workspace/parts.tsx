// Small pieces the team workspace cards share: a labelled field, the message
// line and a provider tile.

import type { ComponentPropsWithoutRef } from "react";
import type { ProviderStatus } from "./api";

export function Field({ label, ...input }: { readonly label: string } & ComponentPropsWithoutRef<"input">) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      <input className="h-9 rounded-md border border-input bg-background px-3 text-sm" aria-label={label} {...input} />
    </label>
  );
}

export function MessageLine({ text }: { readonly text: string }) {
  if (text === "") return null;
  return (
    <p role="status" className="text-sm text-muted-foreground">
      {text}
    </p>
  );
}

export function ProviderTile({ title, status }: { readonly title: string; readonly status: ProviderStatus }) {
  return (
    <div className="rounded-lg border border-border p-3 text-sm" data-murla-provider-tile={title}>
      <div className="font-medium">{title}</div>
      <div>
        {status.enabled ? "已启用" : "未启用"}
        {" · "}
        {status.provider_label || "-"}
      </div>
      <div className="text-muted-foreground">模型：{status.model || "-"}</div>
      <div className="text-muted-foreground">测试：{status.last_test_status || "not_tested"}</div>
    </div>
  );
}
