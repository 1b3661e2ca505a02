import { Construction } from "lucide-react";
import logoUrl from "../shell/assets/icon-128.png";

export interface PendingPageProps {
  /** The page's name as the navigation shows it. */
  readonly title: string;
}

/** Stands in for a page that is not built yet and says so plainly. */
export function PendingPage({ title }: PendingPageProps) {
  return (
    <section data-murla-pending-page={title} className="flex flex-col items-center gap-3 py-24 text-center">
      <img src={logoUrl} alt="" width={48} height={48} className="size-12 rounded-xl" />
      <Construction aria-hidden="true" className="size-6 text-amber-600" />
      <h1 className="text-xl font-semibold">{title}</h1>
      <p className="text-sm text-muted-foreground">此页面尚未完成，暂时没有可用的功能。</p>
    </section>
  );
}
