// The real workspace server (build/server/murla-workspace-server) for tests
// and benchmarks: started on a free loopback port with a temporary data
// folder, the scripted recogniser and the control endpoints; one invite code
// made at start for enrolling a device.

import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = fileURLToPath(new URL("../../..", import.meta.url));

/** Where the build put the server (MURLA_BUILD_DIR as for scripts/build). */
export function workspaceServerBinary(): string {
  const buildDir = process.env.MURLA_BUILD_DIR ?? path.join(repoRoot, "build");
  return path.join(buildDir, "server", "murla-workspace-server");
}

export interface RecordedRequest {
  readonly method: string;
  readonly target: string;
  /** Header names in lower case; credentials and tickets replaced by digests. */
  readonly headers: Readonly<Record<string, string>>;
  readonly body: string;
}

export interface RecordedAudio {
  readonly connection_id: string;
  readonly session_id: string;
  readonly frames: number;
  readonly bytes: number;
  readonly pcm_base64: string;
}

export interface WorkspaceServer {
  readonly baseUrl: string;
  readonly port: number;
  /** Enrolls a device with the start-up invite; its bearer token. */
  enroll(): Promise<string>;
  /** A fresh stream ticket for the token. */
  ticket(token: string): Promise<string>;
  control(method: "GET" | "POST" | "DELETE", what: string, body?: unknown): Promise<unknown>;
  requests(): Promise<RecordedRequest[]>;
  audio(): Promise<RecordedAudio[]>;
  stop(): Promise<void>;
}

const START_TIMEOUT_MS = 30_000;

function announcements(child: ChildProcess, errors: () => string): Promise<{ port: number; invite: string }> {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(
      () => reject(new Error(`the workspace server did not start: ${errors()}`)),
      START_TIMEOUT_MS,
    );
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the workspace server ended with ${code}: ${errors()}`));
    });
    child.stdout?.on("data", (chunk: Buffer) => {
      text += chunk.toString("utf8");
      const port = /^listening on http:\/\/127\.0\.0\.1:(\d+)$/m.exec(text)?.[1];
      const invite = /^invite (\S+)$/m.exec(text)?.[1];
      if (port && invite) {
        clearTimeout(timer);
        resolve({ port: Number(port), invite });
      }
    });
  });
}

export async function startWorkspaceServer(): Promise<WorkspaceServer> {
  const binary = workspaceServerBinary();
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first (scripts/build)`);
  const folder = await mkdtemp(path.join(tmpdir(), "murla-workspace-"));
  const controlToken = randomBytes(24).toString("hex");
  const tokenFile = path.join(folder, "control-token");
  await writeFile(tokenFile, controlToken, { mode: 0o600 });
  const child = spawn(
    binary,
    [
      "--listen",
      "127.0.0.1:0",
      "--data",
      path.join(folder, "data"),
      "--recognizer",
      "scripted",
      "--threads",
      "2",
      "--create-invite",
      "--control-token-file",
      tokenFile,
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let stderr = "";
  child.stderr?.on("data", (chunk: Buffer) => {
    stderr = (stderr + chunk.toString("utf8")).slice(-4000);
  });
  let started: { port: number; invite: string };
  try {
    started = await announcements(child, () => stderr);
  } catch (error) {
    child.kill("SIGKILL");
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
  const baseUrl = `http://127.0.0.1:${started.port}`;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));

  async function call(
    method: string,
    target: string,
    init: { body?: unknown; headers?: Record<string, string> } = {},
  ): Promise<unknown> {
    const response = await fetch(`${baseUrl}${target}`, {
      method,
      headers: { ...(init.body === undefined ? {} : { "Content-Type": "application/json" }), ...init.headers },
      body: init.body === undefined ? (method === "POST" ? "" : undefined) : JSON.stringify(init.body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${target}: HTTP ${response.status} ${text}`);
    return text === "" ? null : (JSON.parse(text) as unknown);
  }

  const control = (method: "GET" | "POST" | "DELETE", what: string, body?: unknown) =>
    call(method, `/__control/${what}`, { body, headers: { "X-Murla-Control-Token": controlToken } });

  return {
    baseUrl,
    port: started.port,
    async enroll() {
      const reply = (await call("POST", "/api/v1/enrollment/exchange", {
        body: {
          invite_code: started.invite,
          user_name: "Stream Test",
          device_label: "test device",
          client_version: "0.0.77",
        },
      })) as { token?: string };
      if (typeof reply?.token !== "string") throw new Error("enrollment answered no token");
      return reply.token;
    },
    async ticket(token: string) {
      const reply = (await call("POST", "/api/v1/workspace/stream-ticket", {
        headers: { Authorization: `Bearer ${token}` },
      })) as { ticket?: string };
      if (typeof reply?.ticket !== "string") throw new Error("the stream ticket request answered no ticket");
      return reply.ticket;
    },
    control,
    async requests() {
      const reply = (await control("GET", "requests")) as { requests?: RecordedRequest[] };
      return reply?.requests ?? [];
    },
    async audio() {
      const reply = (await control("GET", "audio")) as { sessions?: RecordedAudio[] };
      return reply?.sessions ?? [];
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
        await exited;
        clearTimeout(timer);
      }
      await rm(folder, { recursive: true, force: true });
    },
  };
}
