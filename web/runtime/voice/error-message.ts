// The overlay's Chinese text for an error of the dictation, and the words
// the fallback card gives the reason a dictation failed.

export interface OverlayErrorSource {
  readonly code?: string;
  readonly message?: string;
  readonly permission?: string;
}

const MESSAGE_ROWS: readonly (readonly [RegExp, string])[] = [
  [/团队访问令牌未配置|workspace token.*(?:missing|not configured)/i, "团队 API 未连接，请先打开“团队”设置"],
  [
    /无法连接 Murla 工作区|无法连接 Murla 流式 API|Load failed|Failed to fetch|ECONNREFUSED/i,
    "团队 API 无法连接，请检查地址和网络",
  ],
  [/HTTP (?:401|403)|unauthorized|forbidden/i, "团队访问令牌已失效，请在“团队”中重新连接"],
  [/未收到麦克风音频|No PCM received/i, "未收到麦克风声音，请检查麦克风"],
  [/录音时间过短|Audio shorter than/i, "录音时间过短，请说完后再结束"],
  [/未检测到清晰语音|未识别到可插入的文本|ASR returned no usable text/i, "未识别到语音，请靠近麦克风后重试"],
];

export const GENERIC_OVERLAY_ERROR = "语音输入失败，请打开“设置 > 诊断”查看详情";

/** The first matching row wins: the code rows, then the message patterns, then the generic text. */
export function overlayErrorMessage(error: OverlayErrorSource): string {
  if (error.code === "promotion_failed") return "会议模式启动失败，录音文字已安全保存在本机";
  if (error.code === "permission_denied") {
    if (error.permission === "microphone") return "麦克风未授权，请在“隐私”页允许";
    if (error.permission === "inputMonitoring") return "输入监控未授权，请在“隐私”页允许";
    return "辅助功能未授权，识别结果将复制到剪贴板";
  }
  const message = error.message ?? "";
  for (const [pattern, text] of MESSAGE_ROWS) if (pattern.test(message)) return text;
  return GENERIC_OVERLAY_ERROR;
}

// The fallback card's words for the journal's, the keyring's and the
// recovery audio's codes: what happened and what the user can do about it.
const DISK_FULL = "磁盘空间已满，本次语音输入无法保存。请清理磁盘空间后重试。";
const NOT_STORED = "本次语音输入无法保存到本机，磁盘空间可能已满。请清理磁盘空间后重试。";
const KEYRING_LOCKED = "钥匙串已锁定，本次语音输入无法加密保存。请解锁登录钥匙串后重试。";
const NO_KEYRING = "找不到可用的钥匙串，本次语音输入无法加密保存。请确认钥匙串服务正在运行。";
const KEYRING_FAILED = "钥匙串出错，本次语音输入无法加密保存。请确认登录钥匙串已解锁后重试。";

/** Keyring statuses (the keychain numbering the journal's key texts carry). */
const KEYRING_STATUS_WORDS: Readonly<Record<string, string>> = Object.freeze({
  "-25308": KEYRING_LOCKED, // the collection is locked
  "-128": KEYRING_LOCKED, // its unlock prompt was dismissed
  "-25291": NO_KEYRING, // no keyring service answers
  "-25294": NO_KEYRING, // it has no default collection
});

const REASON_ROWS: readonly (readonly [RegExp, string])[] = [
  [/database or disk is full|no space left on device/i, DISK_FULL],
  [/^journal_create_storage_failed|^recovery_audio_storage_failed$|^journal storage error: /, NOT_STORED],
  [
    /^recovery_audio_queue_(?:timeout|capacity_exceeded)$/,
    "录音未能及时保存到本机，本次语音输入已停止。请检查磁盘空间后重试。",
  ],
  [
    /^journal_session_not_retained$|^journal session is not retained$|^recovery_audio_permanently_deleted$/,
    "本次语音输入已被永久删除，不再保存。",
  ],
];

/**
 * The reason under the fallback card's message after a failed dictation
 * (the runtime's reason is the failure's text): the error card's words where
 * a message row matches, words for the journal's and the keyring's codes, a
 * text that already speaks Chinese as it is, and the generic words for any
 * other code or English text.
 */
export function fallbackReasonText(reason: string): string {
  for (const [pattern, text] of MESSAGE_ROWS) if (pattern.test(reason)) return text;
  const keyring = /^journal_keychain_[a-z_]+(?::(-?\d+))?$/.exec(reason);
  if (keyring) return KEYRING_STATUS_WORDS[keyring[1] ?? ""] ?? KEYRING_FAILED;
  for (const [pattern, text] of REASON_ROWS) if (pattern.test(reason)) return text;
  return /\p{Script=Han}/u.test(reason) ? reason : GENERIC_OVERLAY_ERROR;
}
