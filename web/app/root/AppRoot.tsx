// The main window's root: the start-up gate between the loading screens, the
// trigger-key setup, team enrollment and the routed application.

import { useEffect, useState } from "react";
import { TeamEnrollment } from "../../pages/team-enrollment";
import { UpdateDialog } from "../../pages/update-dialog";
import { VoiceTriggerOnboarding } from "../../pages/voice-trigger-onboarding";
import { AppShell } from "../navigation/AppShell";
import { AppRoutes } from "../routes/AppRoutes";
import { loadAiEnabled } from "../../pages/ai-instructions/ai-enabled";
import {
  getVoiceTriggerStatus,
  UNCONFIGURED_TRIGGER_STATUS,
  type VoiceTriggerStatus,
} from "../../pages/voice-trigger-onboarding/api";
import { autoCheckForUpdates } from "../../runtime/updates";
import { hasWorkspaceToken, isTeamEnrollmentRequired } from "../../runtime/workspace";
import { loadRecoverableMeetingsAtStartup } from "./recoverable-meetings";

/** Shown as the setup screen's error when the status read fails without an error object. */
export const TRIGGER_STATUS_READ_FAILED = "无法读取语音触发键状态";

type Credential = "pending" | boolean;

function LoadingStage({ label }: { readonly label: string }) {
  return <div className="murla-window-stage murla-onboarding-loading h-full" aria-label={label} />;
}

export function AppRoot() {
  const [triggerStatus, setTriggerStatus] = useState<VoiceTriggerStatus | null>(null);
  const [configured, setConfigured] = useState(false);
  const [initialError, setInitialError] = useState("");
  const [credential, setCredential] = useState<Credential>("pending");
  const [recoveredMeetingCount, setRecoveredMeetingCount] = useState(0);
  const enrollmentRequired = isTeamEnrollmentRequired();

  useEffect(() => {
    void loadAiEnabled();
    loadRecoverableMeetingsAtStartup().then(
      (list) => setRecoveredMeetingCount(list.length),
      () => setRecoveredMeetingCount(0),
    );
    getVoiceTriggerStatus().then(
      (status) => {
        setTriggerStatus(status);
        setConfigured(status.configured === true);
      },
      (error: unknown) => {
        setTriggerStatus(UNCONFIGURED_TRIGGER_STATUS);
        setInitialError(error instanceof Error ? error.message : TRIGGER_STATUS_READ_FAILED);
      },
    );
  }, []);

  useEffect(() => {
    if (configured) void autoCheckForUpdates();
  }, [configured]);

  useEffect(() => {
    if (!configured) {
      setCredential("pending");
      return;
    }
    if (!enrollmentRequired) {
      setCredential(true);
      return;
    }
    let current = true;
    hasWorkspaceToken().then(
      (held) => current && setCredential(held),
      () => current && setCredential(false),
    );
    return () => {
      current = false;
    };
  }, [configured, enrollmentRequired]);

  if (triggerStatus === null) return <LoadingStage label="正在检查语音触发键设置" />;
  if (!configured) {
    return (
      <VoiceTriggerOnboarding
        initialError={initialError}
        onComplete={(status) => {
          setTriggerStatus(status);
          setConfigured(status.configured === true);
        }}
      />
    );
  }
  if (enrollmentRequired && credential === "pending") return <LoadingStage label="正在检查团队凭据" />;
  if (enrollmentRequired && credential === false) return <TeamEnrollment onComplete={() => setCredential(true)} />;
  return (
    <div className="h-full overflow-hidden">
      <AppShell>
        <AppRoutes
          recoveredMeetingCount={recoveredMeetingCount}
          onRecoveredMeetingCountChange={setRecoveredMeetingCount}
        />
      </AppShell>
      <UpdateDialog />
    </div>
  );
}
