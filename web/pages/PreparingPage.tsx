import { Construction } from "lucide-react";
import logoUrl from "../shell/assets/icon-128.png";
import { cn } from "../shell/cn";

/**
 * What the main window shows until its pages exist: the logo, the product
 * name and a plain note that the interface is still being built. The window
 * itself is transparent, so the page paints its own opaque background.
 */
export function PreparingPage() {
  return (
    <main className="flex min-h-screen items-center justify-center bg-slate-100 p-8 text-slate-900">
      <section
        className={cn(
          "flex w-full max-w-md flex-col items-center gap-4 rounded-3xl border border-slate-200",
          "bg-white px-10 py-9 text-center shadow-lg",
        )}
      >
        <img src={logoUrl} alt="" width={72} height={72} className="size-18 rounded-2xl" />
        <h1 className="text-3xl font-semibold tracking-tight">Murla</h1>
        <p className="flex items-center gap-2 text-base font-medium text-slate-700">
          <Construction aria-hidden="true" className="size-5 text-amber-600" />
          界面正在建设中
        </p>
        <p className="text-sm leading-6 text-slate-500">主窗口的概览、历史、会议和设置页面尚未完成。</p>
      </section>
    </main>
  );
}
