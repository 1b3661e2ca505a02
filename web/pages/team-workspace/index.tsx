import { PendingPage } from "../../app/PendingPage";

/** Not built yet: shows only a notice that the page is missing. */
export function TeamWorkspacePage() {
  return <PendingPage title="团队" />;
}
