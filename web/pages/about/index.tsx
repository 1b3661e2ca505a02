import { PendingPage } from "../../app/PendingPage";

/** Not built yet: shows only a notice that the page is missing. */
export function AboutPage() {
  return <PendingPage title="关于" />;
}
