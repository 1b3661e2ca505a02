import { PendingPage } from "../../app/PendingPage";

export interface MeetingsPageProps {
  readonly recoveredMeetingCount?: number;
  readonly onRecoveredMeetingCountChange?: (count: number) => void;
}

/** Not built yet: the meetings list. Shows only a notice that the page is missing. */
export function MeetingsPage(_props: MeetingsPageProps) {
  return <PendingPage title="会议" />;
}
