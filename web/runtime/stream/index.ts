// The streaming recognition client of the voice runtime.

export {
  apiProfileFor,
  buildStartMessage,
  isBlockedApiHost,
  resolveApiEndpoints,
  STREAM_PATH,
  STREAM_TICKET_PATH,
  StreamApiConfig,
  streamApiConfigFor,
  validateApiOrigin,
  type ApiEndpointInput,
  type ApiEndpoints,
  type ApiProfile,
  type StreamAppContext,
  type StreamClientMeta,
  type StreamProtocol,
  type StreamStartMessage,
  type StreamStartOptions,
} from "./api-config";
export {
  DEFAULT_CONNECT_TIMEOUT_MS,
  STREAM_TEXTS,
  StreamClient,
  type StreamClientOptions,
  type StreamHandlers,
  type StreamSocket,
  type StreamSocketFactory,
  type StreamTicketProvider,
} from "./client";
export {
  isMeetingStreamEvent,
  normalizeStreamEvent,
  type MeetingAudioAckEvent,
  type MeetingErrorEvent,
  type MeetingPromotionAcceptedEvent,
  type MeetingReconnectAcceptedEvent,
  type MeetingSegmentFinalEvent,
  type MeetingSegmentStartedEvent,
  type MeetingSegmentTranscriptEvent,
  type MeetingStateEvent,
  type MeetingStreamEvent,
  type StreamCapabilities,
  type StreamEndedEvent,
  type StreamErrorEvent,
  type StreamEvent,
  type StreamFinalEvent,
  type StreamReadyEvent,
  type StreamTranscriptEvent,
} from "./events";
export { encodeSequencedFrame, pcmBytes, SEQUENCE_HEADER_BYTES, type PcmBuffer } from "./framing";
export {
  fetchStreamTicket,
  STREAM_SUBPROTOCOL,
  STREAM_TICKET_PATTERN,
  TICKET_SUBPROTOCOL_PREFIX,
  ticketSubprotocol,
} from "./ticket";
