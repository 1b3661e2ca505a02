// One streaming recognition connection: a fresh ticket, the socket, the
// readiness handshake, the commands and audio frames out, the events in.
// The client never reconnects by itself; a new connection is a new client.

import type { StreamApiConfig, StreamProtocol, StreamStartOptions } from "./api-config";
import {
  isMeetingStreamEvent,
  type MeetingStreamEvent,
  type StreamEvent,
  type StreamFinalEvent,
  type StreamReadyEvent,
  type StreamTranscriptEvent,
} from "./events";
import { encodeSequencedFrame, type PcmBuffer } from "./framing";
import { fetchStreamTicket, STREAM_SUBPROTOCOL, ticketSubprotocol } from "./ticket";

export const STREAM_TEXTS = {
  invalidTimeout: "Murla 流式连接超时配置无效",
  connectTimeout: "连接 Murla 流式 API 超时",
  closedBeforeReady: "Murla 流式 API 在就绪前已关闭",
  cannotConnect: "无法连接 Murla 流式 API",
  negotiationFailed: "Murla 流式 API 协议协商失败",
  disconnected: "Murla 流式 API 连接已断开",
  notConnected: "Murla 流式 API 未连接",
  invalidData: "Murla 流式 API 返回了无效数据",
  endedWithoutResult: "语音流已结束，但未返回识别结果",
  sequenceRequired: "Frame sequence required for sequenced PCM",
  pcmRequired: "PCM buffer is required",
} as const;

const OPEN = 1;

/** What the client needs of a WebSocket (the browser's, or the `ws` package's in node). */
export interface StreamSocket {
  readonly readyState: number;
  /** The negotiated subprotocol, "" when none. */
  readonly protocol: string;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { readonly data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string | ArrayBuffer | ArrayBufferView): void;
  close(code?: number, reason?: string): void;
}

export type StreamSocketFactory = (url: string, protocols: string[]) => StreamSocket;
export type StreamTicketProvider = (config: StreamApiConfig) => Promise<string>;

export interface StreamHandlers {
  readonly onTranscript: (event: StreamTranscriptEvent) => void;
  readonly onFinal: (event: StreamFinalEvent) => void;
  readonly onError: (message: string) => void;
  readonly onDisconnect?: (message: string) => void;
  readonly onMeetingEvent?: (event: MeetingStreamEvent) => unknown;
}

export interface StreamClientOptions {
  readonly api: StreamApiConfig;
  readonly ticketProvider?: StreamTicketProvider;
  readonly socketFactory?: StreamSocketFactory;
  /** Bound on ticket, open and readiness together; 100 to 30000 ms. */
  readonly connectTimeoutMs?: number;
}

export const DEFAULT_CONNECT_TIMEOUT_MS = 10000;

function platformSocket(url: string, protocols: string[]): StreamSocket {
  return new WebSocket(url, protocols) as unknown as StreamSocket;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

function closeQuietly(socket: StreamSocket): void {
  try {
    socket.close();
  } catch {
    // A socket that cannot be closed is already going away.
  }
}

export class StreamClient {
  readonly api: StreamApiConfig;
  readonly #ticketProvider: StreamTicketProvider;
  readonly #socketFactory: StreamSocketFactory;
  readonly connectTimeoutMs: number;

  #socket: StreamSocket | null = null;
  #handlers: StreamHandlers | null = null;
  #intentionalClose = false;
  #terminalPayloadReceived = false;
  #readyEvent: StreamReadyEvent | null = null;
  #connectPromise: Promise<StreamReadyEvent> | null = null;
  #cancelPendingConnect: (() => void) | null = null;
  #connectionGeneration = 0;
  #streamProtocol: StreamProtocol = "raw-pcm";
  #meetingEventQueue: Promise<void> = Promise.resolve();

  constructor(options: StreamClientOptions) {
    const timeout = options.connectTimeoutMs ?? DEFAULT_CONNECT_TIMEOUT_MS;
    if (typeof timeout !== "number" || !(timeout >= 100 && timeout <= 30000))
      throw new Error(STREAM_TEXTS.invalidTimeout);
    this.api = options.api;
    this.#ticketProvider = options.ticketProvider ?? fetchStreamTicket;
    this.#socketFactory = options.socketFactory ?? platformSocket;
    this.connectTimeoutMs = timeout;
  }

  /** The protocol of the audio frames: "raw-pcm" whenever no socket is ready. */
  get streamProtocol(): StreamProtocol {
    return this.#streamProtocol;
  }

  /** The ready event of the current socket, or null. */
  get readyEvent(): StreamReadyEvent | null {
    return this.#readyEvent;
  }

  /** Opens the connection (once); the ready event. The handlers replace earlier ones. */
  connect(handlers: StreamHandlers): Promise<StreamReadyEvent> {
    this.#handlers = handlers;
    if (this.#socket && this.#socket.readyState === OPEN && this.#readyEvent) return Promise.resolve(this.#readyEvent);
    if (this.#connectPromise) return this.#connectPromise;
    const generation = ++this.#connectionGeneration;
    const promise: Promise<StreamReadyEvent> = this.#open(generation).finally(() => {
      if (this.#connectPromise === promise) {
        this.#connectPromise = null;
        this.#cancelPendingConnect = null;
      }
    });
    this.#connectPromise = promise;
    return promise;
  }

  #open(generation: number): Promise<StreamReadyEvent> {
    return new Promise<StreamReadyEvent>((resolve, reject) => {
      let settled = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const finish = (outcome: () => void): void => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        outcome();
      };
      const fail = (message: string): void => finish(() => reject(new Error(message)));
      const deadline = Date.now() + this.connectTimeoutMs;

      this.#cancelPendingConnect = () => fail(STREAM_TEXTS.closedBeforeReady);
      timer = setTimeout(() => fail(STREAM_TEXTS.connectTimeout), this.connectTimeoutMs);

      let ticketRequest: Promise<string>;
      try {
        ticketRequest = Promise.resolve(this.#ticketProvider(this.api));
      } catch (error) {
        ticketRequest = Promise.reject(error);
      }
      ticketRequest.then(
        (ticket) => {
          if (settled) return;
          clearTimeout(timer);
          if (this.#connectionGeneration !== generation) {
            fail(STREAM_TEXTS.closedBeforeReady);
            return;
          }
          this.#openSocket(ticket, deadline, {
            resolve: (ready) => finish(() => resolve(ready)),
            fail,
            setTimer: (t) => (timer = t),
          });
        },
        (error: unknown) => finish(() => reject(asError(error))),
      );
    });
  }

  #openSocket(
    ticket: string,
    deadline: number,
    connect: {
      resolve: (ready: StreamReadyEvent) => void;
      fail: (message: string) => void;
      setTimer: (timer: ReturnType<typeof setTimeout>) => void;
    },
  ): void {
    this.#intentionalClose = false;
    this.#readyEvent = null;
    this.#streamProtocol = "raw-pcm";
    let protocols: string[];
    try {
      protocols = [STREAM_SUBPROTOCOL, ticketSubprotocol(ticket)];
    } catch (error) {
      connect.fail(asError(error).message);
      return;
    }
    let socket: StreamSocket;
    try {
      socket = this.#socketFactory(this.api.streamUrl, protocols);
    } catch {
      connect.fail(STREAM_TEXTS.cannotConnect);
      return;
    }
    this.#socket = socket;
    try {
      socket.binaryType = "arraybuffer";
    } catch {
      // Binary frames from the server are ignored whatever their form.
    }
    let ready = false;
    let disconnectRaised = false;
    const current = (): boolean => this.#socket === socket;
    const abandon = (message: string): void => {
      this.#intentionalClose = true;
      this.#resetSocket();
      closeQuietly(socket);
      connect.fail(message);
    };
    const disconnect = (): void => {
      if (disconnectRaised || this.#intentionalClose) return;
      disconnectRaised = true;
      const handlers = this.#handlers;
      if (handlers?.onDisconnect) this.#call(() => handlers.onDisconnect?.(STREAM_TEXTS.disconnected));
      else this.#call(() => handlers?.onError(STREAM_TEXTS.disconnected));
    };
    const lost = (beforeReady: string): void => {
      if (!current()) return;
      this.#resetSocket();
      if (ready) disconnect();
      else connect.fail(beforeReady);
    };

    connect.setTimer(
      setTimeout(
        () => {
          if (current()) abandon(STREAM_TEXTS.connectTimeout);
        },
        Math.max(0, deadline - Date.now()),
      ),
    );
    socket.onopen = () => {
      if (!current()) return;
      const negotiated = socket.protocol;
      if (negotiated && negotiated !== STREAM_SUBPROTOCOL) abandon(STREAM_TEXTS.negotiationFailed);
    };
    socket.onerror = () => lost(STREAM_TEXTS.cannotConnect);
    socket.onclose = () => lost(STREAM_TEXTS.closedBeforeReady);
    socket.onmessage = (event) => {
      if (!current()) return;
      const event_ = this.#parse(event.data);
      if (!event_) return;
      if (event_.type === "ready") {
        if (ready) return;
        ready = true;
        this.#readyEvent = event_;
        connect.resolve(event_);
        return;
      }
      this.#dispatch(event_);
    };
  }

  // A text frame as an event; undefined for binary frames and unreadable text.
  #parse(data: unknown): StreamEvent | undefined {
    if (typeof data !== "string") return undefined;
    let raw: unknown;
    try {
      raw = JSON.parse(data);
    } catch {
      const handlers = this.#handlers;
      this.#call(() => handlers?.onError(STREAM_TEXTS.invalidData));
      return undefined;
    }
    return this.api.normalizeStreamEvent(raw);
  }

  #dispatch(event: StreamEvent): void {
    const handlers = this.#handlers;
    if (isMeetingStreamEvent(event)) {
      this.#queueMeetingEvent(event);
      return;
    }
    switch (event.type) {
      case "final":
        this.#terminalPayloadReceived = true;
        this.#call(() => handlers?.onFinal(event));
        return;
      case "transcript":
        this.#call(() => handlers?.onTranscript(event));
        return;
      case "error":
        this.#terminalPayloadReceived = true;
        this.#call(() => handlers?.onError(event.message));
        return;
      case "ended":
        if (this.#terminalPayloadReceived) return;
        this.#terminalPayloadReceived = true;
        this.#call(() => handlers?.onError(STREAM_TEXTS.endedWithoutResult));
        return;
      case "ready":
        return;
    }
  }

  // Meeting events run one after another; a failing handler does not stop the queue.
  #queueMeetingEvent(event: MeetingStreamEvent): void {
    const handler = this.#handlers?.onMeetingEvent;
    if (!handler) return;
    this.#meetingEventQueue = this.#meetingEventQueue.then(async () => {
      try {
        await handler(event);
      } catch {
        // Swallowed: the next meeting event still runs.
      }
    });
  }

  // A handler that throws must not break the socket's event handling.
  #call(action: () => void): void {
    try {
      action();
    } catch (error) {
      console.error("[stream] a handler failed:", error);
    }
  }

  #resetSocket(): void {
    this.#socket = null;
    this.#readyEvent = null;
    this.#streamProtocol = "raw-pcm";
  }

  #openSocketOrThrow(): StreamSocket {
    const socket = this.#socket;
    if (!socket || socket.readyState !== OPEN) throw new Error(STREAM_TEXTS.notConnected);
    return socket;
  }

  #sendJson(message: object): void {
    this.#openSocketOrThrow().send(JSON.stringify(message));
  }

  /** Starts a recognition session on the open connection. */
  start(sessionId: string, options: StreamStartOptions = {}): void {
    this.#terminalPayloadReceived = false;
    const socket = this.#openSocketOrThrow();
    const protocol: StreamProtocol =
      options.streamProtocol === "sequenced-pcm-v1" && this.#readyEvent?.capabilities.sequencedAudioV1
        ? "sequenced-pcm-v1"
        : "raw-pcm";
    const message = { ...this.api.buildStartMessage({ ...options, streamProtocol: protocol }), session_id: sessionId };
    this.#streamProtocol = protocol;
    socket.send(JSON.stringify(message));
  }

  /**
   * Sends one block of PCM: `sendAudio(sequence, pcm)` or `sendAudio(pcm)`.
   * The sequence number travels only with the sequenced protocol.
   */
  sendAudio(sequenceOrPcm: number | PcmBuffer, pcm?: PcmBuffer): void {
    const socket = this.#openSocketOrThrow();
    const sequenced = this.#streamProtocol === "sequenced-pcm-v1";
    if (typeof sequenceOrPcm !== "number") {
      if (sequenced) throw new Error(STREAM_TEXTS.sequenceRequired);
      socket.send(sequenceOrPcm);
      return;
    }
    if (pcm === undefined || pcm === null) throw new Error(STREAM_TEXTS.pcmRequired);
    socket.send(sequenced ? encodeSequencedFrame(sequenceOrPcm, pcm) : pcm);
  }

  stop(sessionId: string): void {
    this.#sendJson({ cmd: "stop", session_id: sessionId });
  }

  promoteToMeeting(inputSessionId: string, meetingId: string, elapsedMs: number): void {
    this.#sendJson({
      cmd: "promote_to_meeting",
      input_session_id: inputSessionId,
      meeting_id: meetingId,
      elapsed_ms: elapsedMs,
    });
  }

  reconnectMeeting(meetingId: string, lastAckedFrameSeq: number, nextSegmentIndex: number): void {
    this.#sendJson({
      cmd: "meeting_reconnect",
      meeting_id: meetingId,
      last_acked_frame_seq: lastAckedFrameSeq,
      next_segment_index: nextSegmentIndex,
    });
    this.#numberMeetingFrames();
  }

  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number): void {
    this.#sendJson({
      cmd: "meeting_start_segment",
      meeting_id: meetingId,
      segment_index: segmentIndex,
      start_offset_ms: startOffsetMs,
      first_frame_seq: firstFrameSeq,
    });
    this.#numberMeetingFrames();
  }

  // A meeting connection sends no "start": the frames that follow a segment
  // start or a reconnect carry their numbers, which the service acknowledges.
  #numberMeetingFrames(): void {
    if (this.#readyEvent?.capabilities.sequencedAudioV1) this.#streamProtocol = "sequenced-pcm-v1";
  }

  pauseMeeting(meetingId: string): void {
    this.#sendJson({ cmd: "meeting_pause", meeting_id: meetingId });
  }

  continueMeeting(meetingId: string): void {
    this.#sendJson({ cmd: "meeting_continue", meeting_id: meetingId });
  }

  stopMeeting(meetingId: string): void {
    this.#sendJson({ cmd: "meeting_stop", meeting_id: meetingId });
  }

  /** Closes the connection on purpose; a connect in flight fails. */
  close(): void {
    this.#intentionalClose = true;
    this.#connectionGeneration += 1;
    const cancel = this.#cancelPendingConnect;
    this.#connectPromise = null;
    this.#cancelPendingConnect = null;
    cancel?.();
    const socket = this.#socket;
    this.#resetSocket();
    if (socket) closeQuietly(socket);
  }
}
