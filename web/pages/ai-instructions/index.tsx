import { PendingPage } from "../../app/PendingPage";

/** Not built yet: shows only a notice that the page is missing. */
export function AiInstructionsPage() {
  return <PendingPage title="指令" />;
}
