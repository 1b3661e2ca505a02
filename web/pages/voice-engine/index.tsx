import { PendingPage } from "../../app/PendingPage";

/** Not built yet: shows only a notice that the page is missing. */
export function VoiceEnginePage() {
  return <PendingPage title="语音" />;
}
