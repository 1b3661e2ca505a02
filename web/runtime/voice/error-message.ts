// The overlay's Chinese text for an error of the dictation.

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
