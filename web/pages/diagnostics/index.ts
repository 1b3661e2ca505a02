// The diagnostics pages of the main window: the settings page's
// feedback-and-diagnostics tab and the local diagnostics package card.

export { DiagnosticsPanel, pageStatusProbe } from "./DiagnosticsPanel";
export { LocalDiagnosticsPackage } from "./LocalDiagnosticsPackage";
