// Stream tickets: short-lived, one per connection, fetched natively (the
// workspace credential never enters the web UI) and carried in the offered
// subprotocol list.

import { requestStreamTicket } from "../workspace";
import type { StreamApiConfig } from "./api-config";

export const STREAM_TICKET_PATTERN = /^[A-Za-z0-9_-]{40,256}$/;
export const STREAM_SUBPROTOCOL = "murla.v1";
export const TICKET_SUBPROTOCOL_PREFIX = "murla-ticket.";

/** A fresh ticket for the config's origin, through the native command. */
export async function fetchStreamTicket(config: StreamApiConfig): Promise<string> {
  const ticket: unknown = await requestStreamTicket(config.httpBaseUrl);
  if (typeof ticket !== "string" || !STREAM_TICKET_PATTERN.test(ticket)) throw new Error("Murla 流式票据响应无效");
  return ticket;
}

/** The subprotocol that carries the ticket. */
export function ticketSubprotocol(ticket: string): string {
  if (typeof ticket !== "string" || !STREAM_TICKET_PATTERN.test(ticket)) throw new Error("流式票据无效");
  return `${TICKET_SUBPROTOCOL_PREFIX}${ticket}`;
}
