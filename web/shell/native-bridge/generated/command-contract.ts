// Generated from the native command table by murla-command-contract; do not edit.
// Refresh with: cmake --build build --target update_command_contract

/** The argument object of every native command. */
export interface CommandArgs {
  quit_murla: Record<string, never>;
  restart_murla: Record<string, never>;
  store_get: { key: string };
  store_set: { key: string; value: unknown };
  store_delete: { key: string };
  history_add: { record: unknown };
  history_list: { query?: unknown };
  history_count: { query?: unknown };
  history_update: { id: string; patch: unknown };
  history_delete: { id: string };
  history_set_favorite: { id: string; favorite: boolean };
  save_audio_file: { id: string; wavBase64: string };
  save_pcm_as_wav: { id: string; pcmBase64: string; sampleRate?: number | null };
  save_text_export: { payload: object };
  save_full_export: { payload: object };
  save_export_bundle: { payload: object };
  paste_text: { text: string; target?: object | null };
  copy_text: { text: string };
  get_active_app_context: Record<string, never>;
  get_probe_result: Record<string, never>;
  get_macos_permissions: Record<string, never>;
  request_accessibility_access: Record<string, never>;
  request_listen_event_access: Record<string, never>;
  open_macos_privacy_settings: { kind: string };
  show_overlay: Record<string, never>;
  hide_overlay: Record<string, never>;
  update_overlay_state: { data: unknown };
  get_overlay_state: Record<string, never>;
  overlay_pong: { seq: number };
  prepare_meeting_window: { meetingId: string };
  show_meeting_window: { meetingId: string };
  hide_meeting_window: Record<string, never>;
  destroy_empty_meeting_window: { meetingId: string };
  get_voice_trigger_status: Record<string, never>;
  get_voice_trigger_options: Record<string, never>;
  begin_voice_trigger_test: { key: string };
  commit_voice_trigger_key: Record<string, never>;
  cancel_voice_trigger_test: Record<string, never>;
  clear_voice_trigger_key: Record<string, never>;
  get_voice_trigger_desktop: Record<string, never>;
  create_gnome_trigger_shortcut: { key: string };
  take_pending_voice_trigger: Record<string, never>;
  take_early_capture: { headPcmBase64: string };
  drop_early_capture: Record<string, never>;
  ack_voice_trigger_wake: Record<string, never>;
  set_recording_active: { active: boolean };
  set_voice_runtime_state: { state: string };
  request_workspace_stream_ticket: { baseUrl: string };
  get_workspace_status: { baseUrl: string };
  enroll_workspace: { baseUrl: string; inviteCode: string; userName: string; deviceLabel: string };
  set_trusted_backend_url: { value: string; interactive: boolean };
  reset_trusted_backend_url: Record<string, never>;
  has_workspace_token: Record<string, never>;
  set_workspace_token: { token: string };
  delete_workspace_token: Record<string, never>;
  get_test_audio_b64: Record<string, never>;
  input_journal_create_session: { input: object };
  input_journal_append_event: { input: object };
  input_journal_append_audio_chunk: { input: object };
  input_journal_finalize_session: { input: object };
  input_journal_mark_recoverable: { input: object };
  input_journal_status: { sessionId: string };
  input_journal_list_recoverable: Record<string, never>;
  input_journal_request_permanent_deletion: { sessionId: string; updatedAt: number };
  sync_transcript_session: { baseUrl: string; sessionId: string };
  sync_pending_transcript_deletions: { baseUrl: string };
  list_pending_transcript_uploads: Record<string, never>;
  meeting_create_placeholder: { session: object; segment: object };
  meeting_discard_placeholder: { meetingId: string };
  meeting_checkpoint: { input: object };
  meeting_transition: { input: object };
  meeting_list: { query?: object | null };
  meeting_get: { meetingId: string };
  meeting_delete: { meetingId: string };
  meeting_delete_with_audio: { meetingId: string };
  meeting_mark_incomplete_recoverable: { nowMs: number };
  meeting_set_audio_capture_enabled: { meetingId: string; enabled: boolean; updatedAt: number };
  meeting_audio_begin: { meetingId: string; segmentIndex: number; sampleRate: number };
  meeting_audio_append: { meetingId: string; segmentIndex: number; pcmBase64: string };
  meeting_audio_finish: { meetingId: string; segmentIndex: number };
  meeting_audio_abort: { meetingId: string; segmentIndex: number };
  meeting_audio_delete_segment: { meetingId: string; segmentIndex: number };
  meeting_audio_export_segment: { meetingId: string; segmentIndex: number };
  get_auto_launch: Record<string, never>;
  set_auto_launch: { enable: boolean };
  read_log_file: { logType: string };
  open_log_folder: Record<string, never>;
  get_diagnostics_preview: { data: unknown };
  create_diagnostics_zip: { data: unknown };
  copy_diagnostics_zip: { source: string; destination: string };
  collect_settings: Record<string, never>;
  get_client_runtime_info: Record<string, never>;
  get_update_status: Record<string, never>;
  check_for_updates: Record<string, never>;
  download_update: { url: string; sha512: string; size: number };
  install_downloaded_update: { filePath: string; sha512: string; size: number };
  reveal_file_in_folder: { filePath: string };
  save_audio_to_downloads: { base64Data: string; filename: string };
  submit_feedback: { baseUrl: string; data: object };
  get_feedback_ticket: { baseUrl: string; ticketId: string };
  withdraw_feedback_ticket: { baseUrl: string; ticketId: string };
}

export type CommandName = keyof CommandArgs;

/** The framework's own commands, by service and operation. */
export const FrameworkCommand = {
  appVersion: "plugin:app|version",
  appName: "plugin:app|name",
  appIdentifier: "plugin:app|identifier",
  eventListen: "plugin:event|listen",
  eventUnlisten: "plugin:event|unlisten",
  eventEmit: "plugin:event|emit",
  eventEmitTo: "plugin:event|emit_to",
  windowGetAllWindows: "plugin:window|get_all_windows",
  windowIsVisible: "plugin:window|is_visible",
  windowIsMinimized: "plugin:window|is_minimized",
  windowInnerSize: "plugin:window|inner_size",
  windowClose: "plugin:window|close",
  windowCreate: "plugin:window|create",
  windowHide: "plugin:window|hide",
  windowMinimize: "plugin:window|minimize",
  windowSetAlwaysOnTop: "plugin:window|set_always_on_top",
  windowSetFocus: "plugin:window|set_focus",
  windowSetIgnoreCursorEvents: "plugin:window|set_ignore_cursor_events",
  windowSetPosition: "plugin:window|set_position",
  windowSetSize: "plugin:window|set_size",
  windowShow: "plugin:window|show",
  windowToggleMaximize: "plugin:window|toggle_maximize",
  windowSetTitle: "plugin:window|set_title",
  windowUnminimize: "plugin:window|unminimize",
  windowMaximize: "plugin:window|maximize",
  windowSetDecorations: "plugin:window|set_decorations",
  windowStartDragging: "plugin:window|start_dragging",
  clipboardManagerReadText: "plugin:clipboard-manager|read_text",
  clipboardManagerWriteText: "plugin:clipboard-manager|write_text",
  dialogMessage: "plugin:dialog|message",
  dialogSave: "plugin:dialog|save",
  dialogOpen: "plugin:dialog|open",
  autostartEnable: "plugin:autostart|enable",
  autostartDisable: "plugin:autostart|disable",
  autostartIsEnabled: "plugin:autostart|is_enabled",
} as const;

export type FrameworkCommandName = (typeof FrameworkCommand)[keyof typeof FrameworkCommand];
