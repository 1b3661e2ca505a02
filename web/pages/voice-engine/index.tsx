import { useEffect, useRef, useState } from "react";
import { getSetting, setSetting } from "../../runtime/settings";
import { currentBackendBaseUrl, defaultBackendBaseUrl, setBackendBaseUrl } from "../../runtime/workspace";
import { getTestAudioB64, requestRecorderReconnect, requestRecorderSettingsRefresh } from "../../shell/native-bridge";
import { cn } from "../../shell/cn";
import { Button, NotedCard, PageHeader } from "../../shell/ui";
import { platformErrorText } from "../../shell/error-text";
import { createClipPlayer, type ClipPlayer } from "./clip-player";
import { base64Bytes, runRecognitionTest } from "./recognition-test";

export type StreamStatus = "connected" | "connecting" | "disconnected" | "error";

export const STREAM_STATUS_LABELS: Readonly<Record<StreamStatus, string>> = {
  connected: "已连接",
  connecting: "连接中",
  disconnected: "未连接",
  error: "连接失败",
};

const LANGUAGES: readonly { readonly value: string; readonly label: string }[] = [
  { value: "auto", label: "自动" },
  { value: "zh", label: "中文" },
  { value: "en", label: "英文" },
];

const WORK_MODE = "server";
const WORK_MODE_LABEL = "Murla API 模式";

const onOff = (flag: unknown) => (flag ? "on" : "off");

/** The address as typed, trimmed and without trailing "/". */
function cleanAddress(text: string): string {
  return text.trim().replace(/\/+$/, "");
}

/** GET address + "/healthz" without caching; the reply's flags as "ASR=…，LLM=…". */
async function healthLine(address: string): Promise<string> {
  const response = await fetch(`${address}/healthz`, { cache: "no-store" });
  if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
  const body = (await response.json()) as { asr?: unknown; llm?: unknown } | null;
  return `ASR=${onOff(body?.asr)}，LLM=${onOff(body?.llm)}`;
}

interface TestOutcome {
  readonly ok: boolean;
  readonly lines: readonly string[];
  readonly text: string;
}

export interface VoiceEnginePageProps {
  /** How the clip is played; Web Audio unless a test gives its own. */
  readonly player?: ClipPlayer;
}

/**
 * The voice engine page: work mode, the backend address, the recognition
 * language and a recognition test. The status pill shows this window's own
 * connection state, as its address checks and recognition tests find it; the
 * dictation's connection lives in the overlay window.
 */
export function VoiceEnginePage({ player: givenPlayer }: VoiceEnginePageProps = {}) {
  const [status, setStatus] = useState<StreamStatus>("disconnected");
  const [workMode, setWorkMode] = useState(WORK_MODE);
  const [address, setAddress] = useState(currentBackendBaseUrl);
  const [addressLine, setAddressLine] = useState("");
  const [addressBusy, setAddressBusy] = useState<"test" | "save" | null>(null);
  const [language, setLanguage] = useState("auto");
  const [playing, setPlaying] = useState(false);
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<TestOutcome | null>(null);
  const player = useRef<ClipPlayer>(givenPlayer ?? createClipPlayer()).current;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void (async () => {
      try {
        const stored = await getSetting("workMode", WORK_MODE);
        if (stored !== WORK_MODE) await setSetting("workMode", WORK_MODE);
      } catch {
        // The page keeps showing the one work mode.
      }
    })();
    void getSetting("server.language", "auto").then(
      (stored) => mounted.current && typeof stored === "string" && setLanguage(stored),
      () => {},
    );
    return () => {
      mounted.current = false;
      player.stop();
    };
  }, [player]);

  const chooseWorkMode = async () => {
    setWorkMode(WORK_MODE);
    await setSetting("workMode", WORK_MODE).catch(() => {});
    await requestRecorderSettingsRefresh();
    await requestRecorderReconnect();
  };

  const testAddress = async () => {
    const typed = cleanAddress(address);
    if (typed === "") {
      setAddressLine("请先输入服务地址");
      return;
    }
    setAddressBusy("test");
    setStatus("connecting");
    try {
      const line = await healthLine(typed);
      setAddressLine(`连接成功：${line}`);
      setStatus("connected");
    } catch (error) {
      setAddressLine(`连接失败：${platformErrorText(error)}`);
      setStatus("error");
    } finally {
      setAddressBusy(null);
    }
  };

  const saveAddress = async () => {
    const typed = cleanAddress(address);
    if (typed === "") {
      setAddressLine("服务地址不能为空");
      return;
    }
    try {
      new URL(typed);
    } catch {
      setAddressLine("服务地址格式不正确");
      return;
    }
    setAddressBusy("save");
    try {
      const before = currentBackendBaseUrl();
      let saved: string;
      try {
        saved = await setBackendBaseUrl(typed);
        setAddress(saved);
      } catch (error) {
        setAddressLine(`保存失败：${platformErrorText(error)}`);
        return;
      }
      setStatus("connecting");
      try {
        const line = await healthLine(typed);
        setAddressLine(`已保存，连接成功：${line}`);
        setStatus("connected");
        // A changed origin has told the voice runtime already (setBackendBaseUrl).
        if (saved === before) await requestRecorderReconnect();
      } catch (error) {
        setAddressLine(`已保存，但连接失败：${platformErrorText(error)}`);
        setStatus("error");
      }
    } finally {
      setAddressBusy(null);
    }
  };

  const chooseLanguage = (value: string) => {
    setLanguage(value);
    void setSetting("server.language", value).catch(() => {});
  };

  const togglePlayback = async () => {
    if (playing) {
      player.stop();
      setPlaying(false);
      return;
    }
    setPlaying(true);
    try {
      const clip = base64Bytes(await getTestAudioB64());
      await player.play(clip, () => mounted.current && setPlaying(false));
    } catch (error) {
      console.warn("[voice-engine] the test clip could not be played:", error);
      if (mounted.current) setPlaying(false);
    }
  };

  const startTest = async () => {
    setTesting(true);
    setStatus("connecting");
    try {
      const clip = await getTestAudioB64();
      const result = await runRecognitionTest(currentBackendBaseUrl(), clip);
      if (!mounted.current) return;
      setStatus("connected");
      setOutcome({
        ok: true,
        lines: ["Murla API", "服务端 ASR", `语音 ${result.durationSec.toFixed(1)}s`, `ASR ${result.asrMs}ms + LLM 0ms`],
        text: result.text === "" ? "（无识别结果）" : result.text,
      });
    } catch (error) {
      if (!mounted.current) return;
      setStatus("error");
      setOutcome({
        ok: false,
        lines: [workMode, "-", "语音 0.0s", "ASR 0ms + LLM 0ms"],
        text: `测试失败: ${platformErrorText(error)}`,
      });
    } finally {
      if (mounted.current) setTesting(false);
    }
  };

  return (
    <div className="space-y-4">
      <PageHeader
        eyebrow="语音引擎"
        title="语音引擎"
        description="选择语音转文字的运行方式，并配置对应的内部识别服务。"
      />
      <NotedCard title="工作模式">
        <button
          type="button"
          aria-pressed={workMode === WORK_MODE}
          onClick={() => void chooseWorkMode()}
          className={cn(
            "w-full rounded-lg border p-3 text-left",
            workMode === WORK_MODE ? "border-primary bg-primary/5" : "border-border",
          )}
        >
          <div className="flex items-center justify-between gap-3">
            <span className="text-sm font-medium">{WORK_MODE_LABEL}</span>
            <span
              data-murla-stream-status={status}
              className={cn(
                "rounded-full px-2 py-0.5 text-xs",
                status === "connected"
                  ? "bg-green-600/10 text-green-700"
                  : status === "error"
                    ? "bg-destructive/10 text-destructive"
                    : "bg-muted text-muted-foreground",
              )}
            >
              {STREAM_STATUS_LABELS[status]}
            </span>
          </div>
          <div className="text-xs text-muted-foreground">连接内部部署的 Murla API</div>
          <div className="mt-1 text-xs text-muted-foreground">
            音频与文本只发送到配置的 Murla API；客户端不直连第三方模型供应商。
          </div>
        </button>
      </NotedCard>
      <NotedCard title="服务地址" note="输入你部署的 Murla API 地址，保存后客户端会自动连接。">
        <input
          aria-label="服务地址"
          className="h-9 w-full rounded-md border border-input bg-background px-3 text-sm"
          placeholder={defaultBackendBaseUrl}
          value={address}
          onChange={(e) => setAddress(e.target.value)}
        />
        <div className="flex gap-2">
          <Button variant="outline" disabled={addressBusy !== null} onClick={() => void testAddress()}>
            {addressBusy === "test" ? "测试中..." : "测试连接"}
          </Button>
          <Button disabled={addressBusy !== null} onClick={() => void saveAddress()}>
            {addressBusy === "save" ? "保存中..." : "保存"}
          </Button>
        </div>
        {addressLine !== "" && (
          <p role="status" className="text-sm text-muted-foreground">
            {addressLine}
          </p>
        )}
      </NotedCard>
      <NotedCard title="识别语言">
        <div className="flex gap-2">
          {LANGUAGES.map((choice) => (
            <Button
              key={choice.value}
              variant={language === choice.value ? "default" : "outline"}
              aria-pressed={language === choice.value}
              onClick={() => chooseLanguage(choice.value)}
            >
              {choice.label}
            </Button>
          ))}
        </div>
        <p className="text-xs text-muted-foreground">大部分场景选"自动"即可。纯英文会议建议选"英文"以提高准确率。</p>
      </NotedCard>
      <NotedCard title="识别测试" note="使用内置中文测试音频，测试当前模式的识别速度和准确率。">
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => void togglePlayback()}>
            {playing ? "暂停" : "播放"}
          </Button>
          <Button disabled={testing} onClick={() => void startTest()}>
            {testing ? "识别中..." : "开始测试"}
          </Button>
        </div>
        {outcome && (
          <div
            data-murla-recognition-result={outcome.ok ? "ok" : "failed"}
            className="space-y-1 rounded-lg border border-border p-3 text-sm"
          >
            <div className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
              {outcome.lines.map((line, index) => (
                <span key={index}>{line}</span>
              ))}
            </div>
            <div>{outcome.text}</div>
          </div>
        )}
      </NotedCard>
    </div>
  );
}
