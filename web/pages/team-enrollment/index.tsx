import { LockKeyhole, ShieldCheck } from "lucide-react";
import { useRef, useState, type FormEvent } from "react";
import {
  currentBackendBaseUrl,
  enrollWorkspace,
  setBackendBaseUrl,
  type EnrolledWorkspace,
} from "../../runtime/workspace";
import { quitMurla } from "../../shell/native-bridge";
import { Button, Card, CardContent } from "../../shell/ui";
import { errorText } from "../../shell/error-text";
import { Field } from "../team-workspace/parts";

export interface TeamEnrollmentProps {
  readonly onComplete: (workspace?: EnrolledWorkspace) => void;
}

const CODE_LENGTH = 12;
const DROPPED = /[^2-9A-HJ-NP-Z]/g;

/** The invite code as typed: upper case, only the code alphabet, at most 12 characters in groups of four. */
export function normalizeInviteCode(typed: string): string {
  const bare = typed.toUpperCase().replace(DROPPED, "").slice(0, CODE_LENGTH);
  return (bare.match(/.{1,4}/g) ?? []).join("-");
}

/** The host (with its port) of an origin; the whole text when it does not parse. */
function serverHost(origin: string): string {
  try {
    return new URL(origin).host || origin;
  } catch {
    return origin;
  }
}

/** The screen that joins this device to the team with an invite code, shown before the pages while no credential is held. */
export function TeamEnrollment({ onComplete }: TeamEnrollmentProps) {
  const [code, setCode] = useState("");
  const [memberName, setMemberName] = useState("");
  const [deviceName, setDeviceName] = useState("这台 Mac");
  const [joining, setJoining] = useState(false);
  const [error, setError] = useState("");
  const inFlight = useRef(false);

  const ready = code.replace(/-/g, "").length === CODE_LENGTH && memberName.trim() !== "" && deviceName.trim() !== "";

  const join = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!ready || inFlight.current) return;
    inFlight.current = true;
    setJoining(true);
    setError("");
    try {
      // The origin is trusted (the user confirms it) before the invite code goes anywhere.
      const baseUrl = await setBackendBaseUrl(currentBackendBaseUrl());
      const workspace = await enrollWorkspace({
        baseUrl,
        inviteCode: code,
        userName: memberName,
        deviceLabel: deviceName,
      });
      onComplete(workspace);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : errorText(failure));
    } finally {
      inFlight.current = false;
      setJoining(false);
    }
  };

  return (
    <div
      className="murla-window-stage flex h-full items-center justify-center overflow-y-auto p-6"
      data-murla-team-enrollment=""
    >
      <Card className="w-full max-w-[440px]">
        <CardContent className="space-y-5 pt-6">
          <div>
            <p className="text-xs font-medium uppercase text-muted-foreground">团队激活</p>
            <h1 className="text-[24px] font-semibold">加入 Murla 团队</h1>
            <p className="mt-1 text-sm text-muted-foreground">
              使用管理员提供的邀请码连接团队语音服务。连接时 macOS 会请你确认可信服务器。
            </p>
          </div>
          <div className="flex items-center justify-between gap-3 rounded-lg border border-border p-3">
            <div>
              <div className="text-sm font-medium" data-murla-enrollment-server="">
                {serverHost(currentBackendBaseUrl())}
              </div>
              <div className="text-xs text-muted-foreground">Murla 团队服务器已内置，无需填写 API 地址</div>
            </div>
            <ShieldCheck className="size-5 text-green-600" role="img" aria-label="HTTPS 安全连接" />
          </div>
          <form className="space-y-3" onSubmit={(e) => void join(e)}>
            <Field
              label="团队邀请码"
              placeholder="XXXX-XXXX-XXXX"
              autoComplete="off"
              value={code}
              onChange={(e) => setCode(normalizeInviteCode(e.target.value))}
            />
            <Field
              label="成员名称"
              placeholder="你的姓名"
              value={memberName}
              onChange={(e) => setMemberName(e.target.value)}
            />
            <Field label="设备名称" value={deviceName} onChange={(e) => setDeviceName(e.target.value)} />
            {error !== "" && (
              <p role="alert" className="text-sm text-destructive">
                {error}
              </p>
            )}
            <div className="flex items-start gap-2 rounded-lg bg-muted/50 p-3 text-xs">
              <LockKeyhole className="mt-0.5 size-4 shrink-0" />
              <div>
                <div className="font-medium">API Key 只保存在团队服务器</div>
                <div className="text-muted-foreground">
                  这台 Mac 只在钥匙串中保存可撤销的成员凭据；语音会发送到上方 Murla 服务进行识别。
                </div>
              </div>
            </div>
            <div className="flex justify-between gap-2">
              <Button type="button" variant="ghost" onClick={() => void quitMurla()}>
                退出 Murla
              </Button>
              <Button type="submit" disabled={!ready || joining}>
                {joining ? "正在加入" : "加入团队"}
              </Button>
            </div>
          </form>
        </CardContent>
      </Card>
    </div>
  );
}
