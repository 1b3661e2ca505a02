import { PendingPage } from "../../app/PendingPage";
import type { VoiceTriggerStatus } from "../../app/services";

export interface VoiceTriggerOnboardingProps {
  readonly initialError: string;
  readonly onComplete: (status: VoiceTriggerStatus) => void;
}

/** Not built yet: choosing and testing the trigger key. Shows the notice and any read error. */
export function VoiceTriggerOnboarding({ initialError }: VoiceTriggerOnboardingProps) {
  return (
    <div className="murla-window-stage h-full overflow-y-auto">
      <PendingPage title="设置语音触发键" />
      {initialError.length > 0 && (
        <p role="alert" className="text-center text-sm text-red-600">
          {initialError}
        </p>
      )}
    </div>
  );
}
