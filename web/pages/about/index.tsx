// The About page: the application's name and version, and an update check
// of its own (its state is separate from the update dialog's and lives only
// while the page is shown).

import { useEffect, useState } from "react";
import {
  fetchUpdateManifest,
  failureText,
  INCOMPLETE_FOR_DOWNLOAD,
  INCOMPLETE_FOR_OPEN,
  CURRENT_VERSION,
  type VersionInfo,
} from "../../runtime/updates";
import { getSetting } from "../../runtime/settings";
import { downloadUpdate, installDownloadedUpdate } from "../../shell/native-bridge";
import logoUrl from "../../shell/assets/icon-128.png";
import { Button, Card, PageHeader } from "../../shell/ui";

export interface AboutUpdateState {
  readonly checking: boolean;
  readonly checkedAt: number | null;
  readonly versionInfo: VersionInfo | null;
  readonly downloading: boolean;
  readonly downloadError: string | null;
  readonly downloaded: boolean;
  readonly downloadedFilePath: string | null;
  readonly installing: boolean;
}

const INITIAL: AboutUpdateState = {
  checking: false,
  checkedAt: null,
  versionInfo: null,
  downloading: false,
  downloadError: null,
  downloaded: false,
  downloadedFilePath: null,
  installing: false,
};

/** The status line, the first that applies; null when there is none. */
export function aboutStatusLine(state: AboutUpdateState): string | null {
  if (state.checking) return "正在检查更新...";
  const info = state.versionInfo;
  if (info === null) return null;
  if (info.error !== null) return "检查更新失败";
  if (state.installing) return "正在安装更新...";
  const latest = info.latestVersion ?? "";
  if (state.downloaded) return `新版本 v${latest} 已下载完成`;
  if (state.downloading) return `正在下载 v${latest}...`;
  if (info.hasUpdate) return `发现新版本 v${latest}`;
  return "当前已是最新版本";
}

function checkedAtText(time: number): string {
  return new Date(time).toLocaleString("zh-CN", { hour12: false });
}

export function AboutPage() {
  const [state, setState] = useState<AboutUpdateState>(INITIAL);
  const update = (patch: Partial<AboutUpdateState>) => setState((current) => ({ ...current, ...patch }));

  const check = async () => {
    update({ checking: true, downloadError: null });
    const versionInfo = await fetchUpdateManifest(CURRENT_VERSION);
    update({ checking: false, checkedAt: Date.now(), versionInfo });
  };

  useEffect(() => {
    let shown = true;
    void getSetting("autoCheckUpdate", false).then((on) => {
      if (shown && on === true) void check();
    });
    return () => {
      shown = false;
    };
    // Once, when the page opens: a check follows the setting read then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const download = async () => {
    const info = state.versionInfo;
    if (!info?.downloadUrl || !info.expectedSha512 || !info.expectedSize) {
      update({ downloadError: INCOMPLETE_FOR_DOWNLOAD });
      return;
    }
    update({ downloading: true });
    try {
      const downloadedFilePath = await downloadUpdate(info.downloadUrl, info.expectedSha512, info.expectedSize);
      update({ downloading: false, downloaded: true, downloadedFilePath });
    } catch (error) {
      update({ downloading: false, downloadError: failureText(error) });
    }
  };

  const install = async () => {
    const info = state.versionInfo;
    const filePath = state.downloadedFilePath;
    if (!filePath || !info?.expectedSha512 || !info.expectedSize) {
      update({ downloadError: INCOMPLETE_FOR_OPEN });
      return;
    }
    update({ installing: true });
    try {
      await installDownloadedUpdate(filePath, info.expectedSha512, info.expectedSize);
    } catch (error) {
      update({ installing: false, downloadError: failureText(error) });
    }
  };

  const status = aboutStatusLine(state);
  const hasUpdate = state.versionInfo?.hasUpdate === true && state.versionInfo.error === null;
  const busy = state.downloading || state.installing;
  return (
    <div data-murla-page="about">
      <PageHeader
        eyebrow="关于应用"
        title="关于 Murla"
        description="独立的内部隐私版本，面向 macOS 安装和企业内网 API 接入。"
      />
      <Card className="flex flex-col items-center gap-3 p-8 text-center">
        <img src={logoUrl} alt="" width={128} height={128} className="size-32 rounded-3xl" />
        <p className="text-3xl font-black" style={{ fontFamily: "ui-rounded, 'SF Pro Rounded', system-ui" }}>
          Murla
        </p>
        <p className="text-sm text-muted-foreground">内部语音输入与文本整理</p>
        <p className="text-xs text-muted-foreground">内部隐私版本</p>
        <div className="flex gap-2">
          <span data-about-version className="rounded-full bg-secondary px-3 py-1 text-xs font-medium">
            v{CURRENT_VERSION}
          </span>
          <span className="rounded-full bg-secondary px-3 py-1 text-xs font-medium">仅连接内部 API</span>
        </div>
        {status !== null && (
          <p
            data-about-status
            className={hasUpdate && status.startsWith("发现新版本") ? "font-medium text-primary" : "text-sm"}
          >
            {status}
          </p>
        )}
        {state.downloadError !== null && <p className="text-sm text-red-600">{state.downloadError}</p>}
        {state.checkedAt !== null && (
          <p className="text-xs text-muted-foreground">上次检查：{checkedAtText(state.checkedAt)}</p>
        )}
        <div className="flex gap-2">
          {state.downloaded && !state.installing && (
            <Button type="button" onClick={() => void install()}>
              立即安装
            </Button>
          )}
          {hasUpdate && !state.downloaded && !state.downloading && (
            <Button type="button" onClick={() => void download()}>
              下载更新
            </Button>
          )}
          {state.downloading && (
            <Button type="button" disabled>
              下载中...
            </Button>
          )}
          {state.installing && (
            <Button type="button" disabled>
              安装中...
            </Button>
          )}
          {!busy && (
            <Button type="button" variant="outline" disabled={state.checking} onClick={() => void check()}>
              {state.checking ? "检查中..." : "检查更新"}
            </Button>
          )}
        </div>
      </Card>
    </div>
  );
}
