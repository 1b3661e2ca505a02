// One real workspace server per test file, with an enrolled device, for the
// tests that speak to it over the network: started before the file's tests,
// stopped after them, and the named control records cleared before each test.

import { afterAll, beforeAll, beforeEach } from "vitest";
import WebSocket from "ws";
import type { StreamSocket } from "../../runtime/stream";
import { startWorkspaceServer, type WorkspaceServer } from "./workspace-server";

export interface EnrolledServer {
  /** The running server (set once the file's set-up ran). */
  readonly server: WorkspaceServer;
  /** The enrolled device's workspace credential. */
  readonly token: string;
}

/** Registers the file's hooks; read the fields inside tests, not at module load. */
export function useEnrolledWorkspaceServer(cleared: readonly string[] = ["faults", "requests"]): EnrolledServer {
  let server: WorkspaceServer | undefined;
  let token = "";
  beforeAll(async () => {
    server = await startWorkspaceServer();
    token = await server.enroll();
  }, 60_000);
  afterAll(async () => {
    await server?.stop();
  });
  beforeEach(async () => {
    for (const record of cleared) await server?.control("DELETE", record);
  });
  return {
    get server() {
      if (server === undefined) throw new Error("the workspace server has not started");
      return server;
    },
    get token() {
      return token;
    },
  };
}

/** WebSockets from Node's "ws" package, as the stream client opens them. */
export const nodeSocketFactory = (url: string, protocols: string[]): StreamSocket =>
  new WebSocket(url, protocols) as unknown as StreamSocket;
