// The administrator's cards of the team workspace page: the provider
// configuration and the members and invites. Credentials are typed for each
// action and cleared after it, whether it succeeds or fails.

import { useRef, useState } from "react";
import { copyText } from "../../shell/native-bridge";
import { Button, NotedCard } from "../../shell/ui";
import { platformErrorText as errorText } from "../../shell/error-text";
import {
  configureProviders,
  createInvite,
  DEFAULT_PROVIDER,
  listInvites,
  listMembers,
  removeMember,
  revokeInvite,
  testProviders,
  testSavedProviders,
  type AdminCredentials,
  type Invite,
  type MemberDevice,
  type ProviderForm,
  type Providers,
  type ProvidersReply,
} from "./api";
import { Field, MessageLine, ProviderTile } from "./parts";
import {
  clampMaxUses,
  EXPIRY_CHOICES,
  formatWorkspaceTime,
  INVITE_LABEL_LIMIT,
  inviteState,
  providerOf,
} from "./rules";

const EMPTY_FORM: ProviderForm = { provider: DEFAULT_PROVIDER, endpoint: "", model: "", apiKey: "" };

function ProviderFields({
  title,
  form,
  onChange,
}: {
  readonly title: string;
  readonly form: ProviderForm;
  readonly onChange: (form: ProviderForm) => void;
}) {
  const field = (key: keyof ProviderForm) => (e: { target: { value: string } }) =>
    onChange({ ...form, [key]: e.target.value });
  return (
    <fieldset className="space-y-2 rounded-lg border border-border p-3" aria-label={title}>
      <legend className="px-1 text-sm font-medium">{title}</legend>
      <Field label="Provider" value={form.provider} onChange={field("provider")} />
      <Field label="Endpoint / Base URL" value={form.endpoint} onChange={field("endpoint")} />
      <Field label="Model" value={form.model} onChange={field("model")} />
      <Field label="API Key" type="password" autoComplete="off" value={form.apiKey} onChange={field("apiKey")} />
    </fieldset>
  );
}

function AdminFields({
  userName,
  password,
  onUserName,
  onPassword,
  passwordPlaceholder,
}: {
  readonly userName: string;
  readonly password: string;
  readonly onUserName: (value: string) => void;
  readonly onPassword: (value: string) => void;
  readonly passwordPlaceholder?: string;
}) {
  return (
    <div className="grid gap-3 md:grid-cols-2">
      <Field label="管理员账号" value={userName} onChange={(e) => onUserName(e.target.value)} />
      <Field
        label="管理员密码"
        type="password"
        autoComplete="off"
        placeholder={passwordPlaceholder}
        value={password}
        onChange={(e) => onPassword(e.target.value)}
      />
    </div>
  );
}

type ProviderBusy = "test" | "testSaved" | "save" | null;

/** Provider configuration: test what is typed, test what the backend holds, write to the backend. */
export function AdminProvidersCard({
  baseUrl,
  onProviders,
}: {
  readonly baseUrl: string;
  readonly onProviders: (providers: Providers) => void;
}) {
  const [asr, setAsr] = useState<ProviderForm>(EMPTY_FORM);
  const [llm, setLlm] = useState<ProviderForm>(EMPTY_FORM);
  const [userName, setUserName] = useState("admin");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState<ProviderBusy>(null);
  const [message, setMessage] = useState("");
  const [shown, setShown] = useState<Providers | null>(null);

  const showReply = (reply: ProvidersReply) => {
    const providers = { asr: providerOf(reply.asr), llm: providerOf(reply.llm) };
    setShown(providers);
    onProviders(providers);
  };

  const act = async (kind: Exclude<ProviderBusy, null>) => {
    const credentials: AdminCredentials = { userName, password };
    setBusy(kind);
    try {
      if (kind === "testSaved") {
        const reply = await testSavedProviders(baseUrl, credentials);
        showReply(reply);
        setMessage(reply.ok === true ? "已保存的 API 测试通过" : "已保存的 API 测试未通过");
      } else if (kind === "test") {
        const reply = await testProviders(baseUrl, credentials, { asr, llm });
        showReply(reply);
        setMessage(reply.ok === true ? "已启用的 API 测试通过" : "API 测试未通过，请检查后端配置");
      } else {
        const reply = await configureProviders(baseUrl, credentials, { asr, llm });
        showReply(reply);
        setMessage("配置已写入 Murla 后端，客户端未保存供应商密钥");
      }
    } catch (error) {
      const prefix = kind === "test" ? "API 测试失败：" : kind === "testSaved" ? "已保存配置测试失败：" : "保存失败：";
      setMessage(`${prefix}${errorText(error)}`);
    } finally {
      setPassword("");
      if (kind !== "testSaved") {
        setAsr((form) => ({ ...form, apiKey: "" }));
        setLlm((form) => ({ ...form, apiKey: "" }));
      }
      setBusy(null);
    }
  };

  return (
    <NotedCard
      roomy
      title="管理员 API 配置"
      note="provider keys are not stored locally；保存时只通过内部 Murla API 写入后端。"
      data-murla-team-role="admin"
    >
      <div className="grid gap-3 md:grid-cols-2">
        <ProviderFields title="语音识别 API" form={asr} onChange={setAsr} />
        <ProviderFields title="大模型 API" form={llm} onChange={setLlm} />
      </div>
      <AdminFields userName={userName} password={password} onUserName={setUserName} onPassword={setPassword} />
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" disabled={busy !== null} onClick={() => void act("test")}>
          {busy === "test" ? "测试中" : "测试 API"}
        </Button>
        <Button variant="outline" disabled={busy !== null || password === ""} onClick={() => void act("testSaved")}>
          {busy === "testSaved" ? "测试中" : "测试已保存"}
        </Button>
        <Button disabled={busy !== null} onClick={() => void act("save")}>
          {busy === "save" ? "保存中" : "保存到后端"}
        </Button>
      </div>
      <MessageLine text={message} />
      {shown && (
        <div className="grid gap-3 md:grid-cols-2">
          <ProviderTile title="语音识别 API" status={shown.asr} />
          <ProviderTile title="大模型 API" status={shown.llm} />
        </div>
      )}
    </NotedCard>
  );
}

type MembershipBusy = "refresh" | "create" | string | null;

/** Members and invites: create an invite (its code shown once), list, revoke and remove. */
export function MembershipCard({ baseUrl }: { readonly baseUrl: string }) {
  const [userName, setUserName] = useState("admin");
  const [password, setPassword] = useState("");
  const [label, setLabel] = useState("新成员");
  const [expiry, setExpiry] = useState(EXPIRY_CHOICES[0]!.seconds);
  const [maxUses, setMaxUses] = useState(1);
  const [invites, setInvites] = useState<Invite[]>([]);
  const [members, setMembers] = useState<MemberDevice[]>([]);
  const [code, setCode] = useState<string | null>(null);
  const [busy, setBusy] = useState<MembershipBusy>(null);
  const [message, setMessage] = useState("");
  const nowSeconds = useRef(() => Date.now() / 1000).current;

  const reload = async (credentials: AdminCredentials) => {
    const [nextInvites, nextMembers] = await Promise.all([
      listInvites(baseUrl, credentials),
      listMembers(baseUrl, credentials),
    ]);
    setInvites(nextInvites);
    setMembers(nextMembers);
  };

  /** Runs one administrator action with the typed credentials, then clears the password. */
  const withCredentials = async (kind: string, action: (credentials: AdminCredentials) => Promise<void>) => {
    const credentials: AdminCredentials = { userName, password };
    try {
      if (userName.trim() === "" || password === "") {
        setMessage("请输入管理员账号和密码");
        return;
      }
      setBusy(kind);
      await action(credentials);
    } finally {
      setPassword("");
      setBusy(null);
    }
  };

  const refresh = () =>
    withCredentials("refresh", async (credentials) => {
      try {
        await reload(credentials);
        setMessage("团队成员和邀请码已刷新");
      } catch (error) {
        setMessage(`刷新失败：${errorText(error)}`);
      }
    });

  const create = () =>
    withCredentials("create", async (credentials) => {
      if (label.trim() === "") {
        setMessage("请填写邀请码用途");
        return;
      }
      try {
        const reply = await createInvite(baseUrl, credentials, label, expiry, maxUses);
        setCode(typeof reply.code === "string" ? reply.code : "");
        await reload(credentials);
        setMessage("邀请码已创建，请立即安全发送给成员");
      } catch (error) {
        setMessage(`创建失败：${errorText(error)}`);
      }
    });

  const revoke = (invite: Invite) => {
    if (!window.confirm(`撤销邀请码“${invite.label}”？撤销后不能恢复。`)) return;
    return withCredentials(`invite:${invite.invite_id}`, async (credentials) => {
      try {
        await revokeInvite(baseUrl, credentials, invite.invite_id);
        await reload(credentials);
        setMessage("邀请码已撤销");
      } catch (error) {
        setMessage(`撤销失败：${errorText(error)}`);
      }
    });
  };

  const remove = (member: MemberDevice) => {
    if (!window.confirm(`移除“${member.user_name}”的设备“${member.device_label}”？`)) return;
    return withCredentials(`member:${member.credential_id}`, async (credentials) => {
      try {
        await removeMember(baseUrl, credentials, member.credential_id);
        await reload(credentials);
        setMessage("成员设备凭据已撤销");
      } catch (error) {
        setMessage(`移除失败：${errorText(error)}`);
      }
    });
  };

  const copyCode = async () => {
    try {
      await copyText(code ?? "");
      setMessage("邀请码已复制");
    } catch {
      setMessage("无法访问剪贴板，请手动复制邀请码");
    }
  };

  return (
    <NotedCard
      roomy
      title="成员与邀请码"
      note="成员只获得可单独撤销的设备凭据，不会获得团队使用的供应商 API Key。"
      data-murla-team-membership-admin=""
    >
      <div className="flex justify-end">
        <Button variant="outline" disabled={busy !== null || password === ""} onClick={() => void refresh()}>
          {busy === "refresh" ? "刷新中" : "刷新列表"}
        </Button>
      </div>
      <AdminFields
        userName={userName}
        password={password}
        onUserName={setUserName}
        onPassword={setPassword}
        passwordPlaceholder="每次管理操作后自动清除"
      />
      <fieldset className="space-y-2 rounded-lg border border-border p-3" aria-label="创建团队邀请码">
        <legend className="px-1 text-sm font-medium">创建团队邀请码</legend>
        <Field
          label="用途"
          maxLength={INVITE_LABEL_LIMIT}
          value={label}
          onChange={(e) => setLabel(e.target.value.slice(0, INVITE_LABEL_LIMIT))}
        />
        <label className="flex flex-col gap-1 text-sm">
          <span className="font-medium">有效期</span>
          <select
            aria-label="有效期"
            className="h-9 rounded-md border border-input bg-background px-2"
            value={expiry}
            onChange={(e) => setExpiry(Number(e.target.value))}
          >
            {EXPIRY_CHOICES.map((choice) => (
              <option key={choice.seconds} value={choice.seconds}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <Field
          label="可用次数"
          type="number"
          min={1}
          max={50}
          value={maxUses}
          onChange={(e) => setMaxUses(clampMaxUses(e.target.value))}
        />
        <Button disabled={busy !== null || password === "" || label.trim() === ""} onClick={() => void create()}>
          {busy === "create" ? "创建中" : "创建邀请码"}
        </Button>
      </fieldset>
      {code !== null && (
        <div className="space-y-2 rounded-lg border border-primary p-3" role="region" aria-label="邀请码只显示一次">
          <div className="text-sm font-medium">邀请码只显示一次</div>
          <code className="block text-lg tracking-widest">{code}</code>
          <div className="flex gap-2">
            <Button size="sm" onClick={() => void copyCode()}>
              复制邀请码
            </Button>
            <Button size="sm" variant="outline" onClick={() => setCode(null)}>
              关闭邀请码
            </Button>
          </div>
        </div>
      )}
      <MessageLine text={message} />
      <section className="space-y-2" aria-label="邀请码">
        <div className="text-sm font-medium">
          邀请码 <span className="text-muted-foreground">{`${invites.length} 条`}</span>
        </div>
        {invites.length === 0 ? (
          <p className="text-sm text-muted-foreground">验证管理员身份后刷新列表。</p>
        ) : (
          invites.map((invite) => (
            <div
              key={invite.invite_id}
              className="flex items-center justify-between gap-3 rounded-lg border border-border p-3 text-sm"
              data-murla-invite={invite.invite_id}
            >
              <div>
                <div className="font-medium">{invite.label}</div>
                <div className="text-muted-foreground">
                  {`${inviteState(invite, nowSeconds())} · ${invite.use_count}/${invite.max_uses} 次 · 到期 ${formatWorkspaceTime(invite.expires_at)}`}
                </div>
              </div>
              {!invite.revoked && (
                <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void revoke(invite)}>
                  撤销邀请码
                </Button>
              )}
            </div>
          ))
        )}
      </section>
      <section className="space-y-2" aria-label="成员设备">
        <div className="text-sm font-medium">
          成员设备 <span className="text-muted-foreground">{`${members.length} 台`}</span>
        </div>
        {members.length === 0 ? (
          <p className="text-sm text-muted-foreground">尚未载入成员设备。</p>
        ) : (
          members.map((member) => (
            <div
              key={member.credential_id}
              className="flex items-center justify-between gap-3 rounded-lg border border-border p-3 text-sm"
              data-murla-member={member.credential_id}
            >
              <div>
                <div className="font-medium">{`${member.user_name} · ${member.device_label}`}</div>
                <div className="text-muted-foreground">{`${member.revoked ? "已撤销" : "可使用"} · 最近使用 ${formatWorkspaceTime(member.last_used_at)}`}</div>
              </div>
              {!member.revoked && (
                <Button size="sm" variant="destructive" disabled={busy !== null} onClick={() => void remove(member)}>
                  移除成员设备
                </Button>
              )}
            </div>
          ))
        )}
      </section>
    </NotedCard>
  );
}
