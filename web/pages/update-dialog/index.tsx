/**
 * Not built yet: the update dialog. No update check runs in this build, so
 * the dialog has no state to show and renders nothing.
 */
export function UpdateDialog() {
  return null;
}
