// The page's diagnostic record. Events stay in memory for the life of the
// page; error and warning events also go to the console. Writing the record
// to the diagnostic log files is not built yet, so nothing here reaches disk.

export type DiagnosticLevel = "error" | "warn" | "info";

export interface DiagnosticEvent {
  readonly timestamp: number;
  readonly level: DiagnosticLevel;
  readonly source: string;
  readonly message: string;
  readonly detail?: Readonly<Record<string, unknown>>;
}

/** The newest events are kept; older ones are dropped beyond this many. */
export const DIAGNOSTIC_RECORD_LIMIT = 500;

const record: DiagnosticEvent[] = [];

export function logDiagnostic(
  level: DiagnosticLevel,
  source: string,
  message: string,
  detail?: Readonly<Record<string, unknown>>,
): void {
  record.push(detail === undefined ? { timestamp: Date.now(), level, source, message } : { timestamp: Date.now(), level, source, message, detail });
  if (record.length > DIAGNOSTIC_RECORD_LIMIT) record.splice(0, record.length - DIAGNOSTIC_RECORD_LIMIT);
  if (level === "error") console.error(`[${source}] ${message}`, detail ?? "");
  else if (level === "warn") console.warn(`[${source}] ${message}`, detail ?? "");
}

/** A copy of the events recorded so far, oldest first. */
export function diagnosticEvents(): DiagnosticEvent[] {
  return [...record];
}
