// The trigger-key status as the main window reads it. The setup page's
// trigger-key module is the one place that calls the trigger-key commands;
// the root and the overview read the status through it.

import { previewTriggerStatus, type VoiceTriggerStatus } from "../../pages/voice-trigger-onboarding/api";

export {
  getVoiceTriggerStatus,
  previewTriggerStatus,
  type VoiceTriggerStatus,
} from "../../pages/voice-trigger-onboarding/api";

/** The status of a device without a trigger key. */
export const UNCONFIGURED_TRIGGER_STATUS: VoiceTriggerStatus = Object.freeze(previewTriggerStatus(null));
