import { PendingPage } from "../../app/PendingPage";

/** Not built yet: shows only a notice that the page is missing. */
export function SettingsPage() {
  return <PendingPage title="隐私" />;
}
