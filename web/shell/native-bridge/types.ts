// Records that cross the command bridge through the facade.
//
// Records the facade builds itself (the browser-preview answers) or that
// several modules read are spelled out field by field. Records it only hands
// on are open JSON objects here; their fields are read, and typed, by the
// modules that own them (history, meetings, journal, export, diagnostics).

/** An open JSON object as it crosses the bridge. */
export type JsonRecord = { readonly [key: string]: unknown };

/** The function that removes an event listener. */
export type UnlistenFn = () => void;

/** One finished dictation; an open JSON object. */
export type HistoryRecord = JsonRecord;

/** Filter of `history_list` and `history_count`; every member optional. */
export interface HistoryQuery {
  readonly keyword?: string;
  readonly favoriteOnly?: boolean;
  readonly limit?: number;
  readonly offset?: number;
}

/** The frontmost application and its focused element. */
export interface AppContext {
  readonly reason: string;
  readonly timestamp: number;
  readonly applicationId: string;
  readonly processId: number;
  readonly applicationName: string;
  readonly applicationPath: string;
  readonly windowTitle: string;
  readonly focusedElementRole: string;
  readonly hasCaret: boolean;
  readonly isKeyboardFocusable: boolean;
  readonly isEnabled: boolean;
  readonly isReadOnly: boolean | null;
  /** The X window that was active at the capture; 0 when unknown. */
  readonly windowId?: number;
}

/** Outcome of one text insertion. */
export interface InjectResult {
  readonly ok: boolean;
  readonly strategy: string;
  readonly reason: string | null;
  readonly detail: string;
  /** Absent in the browser-preview answer, which inserts nothing. */
  readonly uncertain?: boolean;
}

/** What the trigger pipeline sends the voice runtime for one toggle. */
export interface TogglePayload {
  readonly source: string;
  readonly reason: string;
  readonly recordingActive: boolean;
}

export interface ClientRuntimeInfo {
  readonly clientVersion: string;
  readonly platform: string;
  readonly systemLocale: string;
}

/** The overlay state object; `state` names the view, the other fields belong to the overlay. */
export interface OverlayState {
  readonly state: string;
  readonly [field: string]: unknown;
}

export type ProbeResult = JsonRecord;

export type MeetingSessionRecord = JsonRecord;
export type MeetingDetail = JsonRecord;
export type MeetingCheckpointResult = JsonRecord;

export type JournalDurabilityStatus = JsonRecord;
export type JournalAppendResult = JsonRecord;

export interface UpdateStatus {
  readonly enabled: boolean;
  readonly phase: string;
  readonly currentVersion: string;
  readonly message?: string;
  readonly [field: string]: unknown;
}

export interface DiagnosticsModuleCount {
  readonly module: string;
  readonly count: number;
}

export interface DiagnosticsPreview {
  readonly generatedAt: string;
  readonly retentionDays: number;
  readonly filesScanned: number;
  readonly totalRawEvents: number;
  readonly totalTimelineEntries: number;
  readonly issueWindowLabel: string;
  readonly rangeStart?: string;
  readonly rangeEnd?: string;
  readonly systemInfo: {
    readonly platform: string;
    readonly appVersion: string;
    readonly webviewVersion: string;
  };
  readonly summary: {
    readonly errors: number;
    readonly warnings: number;
    readonly modules: readonly DiagnosticsModuleCount[];
    readonly lastError?: JsonRecord;
  };
  readonly timeline: readonly JsonRecord[];
}

export interface FeedbackTicketReceipt {
  readonly ticketId: string;
  readonly status: string;
  readonly createdAt: number;
}

export interface FeedbackTicketStatus {
  readonly ticketId: string;
  readonly category: string;
  readonly severity: string;
  readonly status: string;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly attachments: readonly JsonRecord[];
}

/** Who asks the overlay's dictation or meeting to be cancelled. */
export interface OverlayCancelRequest {
  readonly inputSessionId?: string;
  readonly meetingId?: string;
}

export interface MeetingControlMessage {
  readonly action: string;
  readonly meetingId: string;
}
