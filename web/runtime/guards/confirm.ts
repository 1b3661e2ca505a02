// The confirmation before a running dictation or meeting is cancelled and its
// content deleted for good.

import { showMessageDialog, type MessageDialogOptions } from "../../shell/native-bridge";

/** The button that confirms; the other two keep recording. */
export const CONFIRM_PERMANENT_DELETE_LABEL = "永久删除并取消";
const KEEP_RECORDING_LABEL = "继续录音";

export const CANCEL_MEETING_DIALOG: MessageDialogOptions = Object.freeze({
  kind: "warning",
  title: "取消并永久删除本次内容？",
  message:
    "这将删除本机和 Murla 云端的原始逐字稿、临时恢复音频及所有派生会议纪要，删除后无法恢复。已经导出到 Murla 之外的文件无法由系统召回。",
  buttons: Object.freeze({
    yes: KEEP_RECORDING_LABEL,
    no: CONFIRM_PERMANENT_DELETE_LABEL,
    cancel: KEEP_RECORDING_LABEL,
  }),
});

/**
 * Asks with the native warning dialog; true only when the user pressed
 * "永久删除并取消". A dialog that fails counts as not confirmed.
 */
export async function confirmCancelMeeting(
  showDialog: (options: MessageDialogOptions) => Promise<string | null> = showMessageDialog,
): Promise<boolean> {
  try {
    return (await showDialog(CANCEL_MEETING_DIALOG)) === CONFIRM_PERMANENT_DELETE_LABEL;
  } catch {
    return false;
  }
}
