import { PendingPage } from "../../app/PendingPage";

export interface TeamEnrollmentProps {
  readonly onComplete: (workspace?: unknown) => void;
}

/** Not built yet: joining a team by invite code. Shows only a notice that the screen is missing. */
export function TeamEnrollment(_props: TeamEnrollmentProps) {
  return (
    <div className="murla-window-stage h-full overflow-y-auto">
      <PendingPage title="加入团队" />
    </div>
  );
}
