import { useEffect, useRef, useState } from "react";
import { listAudioInputs, type AudioInputDevice } from "../../runtime/capture";
import { drawLevelCanvas, resetLevelCanvas } from "../../runtime/level-meter";
import { requestRecorderSettingsRefresh } from "../../shell/native-bridge";
import { Button, Card, CardContent, Select } from "../../shell/ui";
import { LoadFailure } from "../hotwords/LoadFailure";
import { MIC_LEVELS, micLevelOf, microphoneLabel, rootMeanSquare, textOf, type MicLevel } from "./rules";
import { useStoredSetting } from "./use-setting";

const TEST_MS = 5000;
const SAMPLE_MS = 500;
const CANVAS_WIDTH = 160;
const CANVAS_HEIGHT = 40;

function openFailureText(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "NotFoundError" || name === "OverconstrainedError") return "未检测到麦克风设备，请连接麦克风后重试";
  if (name === "NotAllowedError" || name === "SecurityError") return "麦克风权限被拒绝，请在系统设置中允许访问麦克风";
  return "麦克风访问失败，请检查设备连接";
}

/** The microphone choice and a five-second level test on a Web Audio analyser. */
export function MicrophoneCard() {
  const mic = useStoredSetting("selectedMic", "", textOf, () => requestRecorderSettingsRefresh());
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState<MicLevel>("idle");
  const [error, setError] = useState("");
  const canvas = useRef<HTMLCanvasElement | null>(null);

  useEffect(() => {
    listAudioInputs().then(setDevices, () => setDevices([]));
  }, []);

  const test = async () => {
    if (testing) return;
    setTesting(true);
    setLevel("idle");
    setError("");
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: mic.value === "" ? true : { deviceId: { exact: mic.value } },
      });
    } catch (failure) {
      setTesting(false);
      setLevel("idle");
      setError(openFailureText(failure));
      return;
    }
    const audio = new AudioContext();
    const analyser = audio.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.7;
    audio.createMediaStreamSource(stream).connect(analyser);
    const samples = new Uint8Array(analyser.fftSize / 2);
    let peak = 0;
    let frame = 0;
    // The level meter's bars, started flat for this test.
    resetLevelCanvas();
    const draw = () => {
      const context = canvas.current?.getContext("2d");
      if (context) drawLevelCanvas(context, analyser, CANVAS_WIDTH, CANVAS_HEIGHT);
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    const sampler = setInterval(() => {
      analyser.getByteTimeDomainData(samples);
      peak = Math.max(peak, rootMeanSquare(samples));
      setLevel(micLevelOf(peak));
    }, SAMPLE_MS);
    setTimeout(() => {
      clearInterval(sampler);
      cancelAnimationFrame(frame);
      stream.getTracks().forEach((track) => track.stop());
      void audio.close();
      setTesting(false);
    }, TEST_MS);
  };

  const options = [
    { value: "", label: "系统默认" },
    ...devices.map((d) => ({ value: d.deviceId, label: microphoneLabel(d.label, d.deviceId) })),
  ];
  const shownLevel = level === "idle" ? null : MIC_LEVELS[level];

  return (
    <Card>
      <CardContent className="space-y-3 pt-6">
        <h3 className="text-base font-semibold">麦克风</h3>
        <div className="text-sm">选择麦克风</div>
        {mic.error !== null ? (
          <LoadFailure title="无法读取设置" error={mic.error} onRetry={mic.reload} />
        ) : (
          <div className="flex flex-wrap items-center gap-2">
            <Select
              ariaLabel="选择麦克风"
              value={mic.value}
              options={options}
              onChange={(value: string) => void mic.change(value)}
            />
            <Button variant="outline" disabled={testing} onClick={() => void test()}>
              {testing ? "测试中..." : "测试麦克风"}
            </Button>
          </div>
        )}
        {testing && (
          <div className="flex items-center gap-3">
            <canvas ref={canvas} width={CANVAS_WIDTH} height={CANVAS_HEIGHT} data-murla-level-canvas="" />
            {shownLevel !== null && (
              <div>
                <div className={`text-sm font-medium ${shownLevel.tone}`}>{shownLevel.label}</div>
                <div className="text-xs text-muted-foreground">{shownLevel.description}</div>
              </div>
            )}
          </div>
        )}
        {!testing && error !== "" && <p className="text-sm text-destructive">{error}</p>}
      </CardContent>
    </Card>
  );
}
