import { useEffect, useRef, useState } from "react";
import {
  currentBackendBaseUrl,
  deleteWorkspaceToken,
  hasWorkspaceToken,
  setBackendBaseUrl,
  setWorkspaceToken,
} from "../../runtime/workspace";
import { Button, NotedCard, PageHeader } from "../../shell/ui";
import { platformErrorText as errorText } from "../../shell/error-text";
import { AdminProvidersCard, MembershipCard } from "./admin";
import { fetchWorkspaceStatus, type Providers, type WorkspaceStatus } from "./api";
import { Field, MessageLine, ProviderTile } from "./parts";
import { INITIAL_PROVIDER, providerOf } from "./rules";

const NOT_CONNECTED = "未连接团队工作区";

const INITIAL_PROVIDERS: Providers = { asr: INITIAL_PROVIDER, llm: INITIAL_PROVIDER };

type Busy = "connect" | "disconnect" | "refresh" | null;

/** The team workspace page: the connection with a member token and, for administrators, the workspace's management. */
export function TeamWorkspacePage() {
  const [address, setAddress] = useState(currentBackendBaseUrl);
  const [name, setName] = useState(NOT_CONNECTED);
  const [role, setRole] = useState("");
  const [userName, setUserName] = useState("");
  const [token, setToken] = useState("");
  const [providers, setProviders] = useState<Providers>(INITIAL_PROVIDERS);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  const mounted = useRef(true);

  const showStatus = (status: WorkspaceStatus) => {
    const workspace = status.workspace ?? {};
    setName(typeof workspace.name === "string" && workspace.name !== "" ? workspace.name : NOT_CONNECTED);
    setRole(typeof workspace.role === "string" ? workspace.role : "");
    setUserName(typeof workspace.user_name === "string" ? workspace.user_name : "");
    if (status.providers)
      setProviders({ asr: providerOf(status.providers.asr), llm: providerOf(status.providers.llm) });
  };

  const readStoredStatus = async (clearOnFailure: boolean) => {
    try {
      const status = await fetchWorkspaceStatus(currentBackendBaseUrl());
      if (!mounted.current) return;
      showStatus(status);
      setMessage("团队工作区连接正常");
    } catch (error) {
      if (!mounted.current) return;
      if (clearOnFailure) {
        setRole("");
        setUserName("");
      }
      setMessage(`团队工作区暂未连接：${errorText(error)}`);
    }
  };

  useEffect(() => {
    mounted.current = true;
    void hasWorkspaceToken().then(
      (held) => {
        if (held && mounted.current) void readStoredStatus(false);
      },
      () => {},
    );
    return () => {
      mounted.current = false;
    };
    // Once, when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const run = async (kind: Exclude<Busy, null>, action: () => Promise<void>) => {
    setBusy(kind);
    try {
      await action();
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const connect = () =>
    run("connect", async () => {
      const typed = token;
      try {
        const status = await fetchWorkspaceStatus(address, typed);
        const origin = await setBackendBaseUrl(address);
        setAddress(origin);
        await setWorkspaceToken(typed);
        showStatus(status);
        setMessage("团队工作区连接正常");
      } catch (error) {
        setMessage(`连接失败：${errorText(error)}`);
      } finally {
        setToken("");
      }
    });

  const disconnect = () =>
    run("disconnect", async () => {
      try {
        await deleteWorkspaceToken();
        setRole("");
        setUserName("");
        setName(NOT_CONNECTED);
        setProviders(INITIAL_PROVIDERS);
        setMessage("已从当前团队工作区断开");
      } catch (error) {
        setMessage(`断开失败：${errorText(error)}`);
      }
    });

  const refresh = () => run("refresh", () => readStoredStatus(true));

  const roleKnown = role !== "";
  return (
    <div className="space-y-4">
      <PageHeader
        eyebrow="Team Workspace"
        title="团队工作区"
        description="团队管理员统一配置语音识别 API 和大模型 API，成员只连接内部 Murla API 使用共享能力。"
      />
      <NotedCard roomy title="连接状态" data-murla-team-role="member">
        <p className="text-sm">{`当前工作区：${name} · 身份：${userName || "未认证"} · 角色：${role || "-"}`}</p>
        <div className="grid gap-3 md:grid-cols-2">
          <Field
            label="Murla API 地址"
            type="url"
            placeholder="https://murla.corp.example"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <Field
            label="团队访问令牌"
            type="password"
            placeholder="仅存入 macOS 钥匙串"
            value={token}
            onChange={(e) => setToken(e.target.value)}
          />
        </div>
        <div className="flex gap-2">
          {roleKnown && (
            <Button variant="outline" disabled={busy !== null} onClick={() => void refresh()}>
              {busy === "refresh" ? "刷新中" : "刷新"}
            </Button>
          )}
          {roleKnown ? (
            <Button variant="outline" disabled={busy !== null} onClick={() => void disconnect()}>
              {busy === "disconnect" ? "断开中" : "断开"}
            </Button>
          ) : (
            <Button disabled={busy !== null || token.trim() === ""} onClick={() => void connect()}>
              {busy === "connect" ? "连接中" : "连接"}
            </Button>
          )}
        </div>
        <MessageLine text={message} />
        <div className="grid gap-3 md:grid-cols-2">
          <ProviderTile title="语音识别 API" status={providers.asr} />
          <ProviderTile title="大模型 API" status={providers.llm} />
        </div>
      </NotedCard>
      {role === "admin" ? (
        <>
          <AdminProvidersCard baseUrl={address} onProviders={setProviders} />
          <MembershipCard baseUrl={address} />
        </>
      ) : (
        <NotedCard roomy title={roleKnown ? "成员模式" : "未连接团队"} data-murla-team-role="member">
          <p className="text-sm text-muted-foreground">
            {roleKnown
              ? "当前设备只使用团队共享的 Murla API 能力。供应商密钥由管理员在后端维护，普通成员端不显示、不保存、不直连第三方模型。"
              : "输入内部 Murla API 地址和团队访问令牌后连接。令牌只保存在 macOS 钥匙串。"}
          </p>
        </NotedCard>
      )}
    </div>
  );
}
