// This window's diagnostic event ring. Every module of one window logs into
// the same ring; each window has its own.

import { createDiagnosticRing } from "./ring";

export {
  createDiagnosticRing,
  DIAGNOSTIC_RING_SIZE,
  shouldKeepDiagnosticEvent,
  type DiagnosticEvent,
  type DiagnosticRing,
  type DiagnosticRingOptions,
} from "./ring";

const ring = createDiagnosticRing();

/** Records an event: into the ring when the keep rule passes; errors and warnings also go to the console. */
export const logDiagnostic = ring.logDiagnostic;
/** This window's ring, newest first. */
export const getDiagnosticEvents = ring.getDiagnosticEvents;

export * from "./package";
export * from "./run-log";
export * from "./status";
