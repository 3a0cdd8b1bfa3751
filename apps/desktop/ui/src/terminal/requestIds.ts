// One table of request-id prefixes and sender values, shared with the native core,
// which generates its own constants from the same file.
import table from "../../../../../libs/mt5-bridge-core/request_ids.json";

export const requestPrefix = table.prefixes;
export const fixedRequestId = table.ids;
export const senderValues = table.values;

export type RequestPrefixName = keyof typeof table.prefixes;

/** A request id of this interface: the prefix followed by the time in milliseconds. */
export function timedRequestId(prefix: RequestPrefixName, nowMs: number = Date.now()): string {
  return `${requestPrefix[prefix]}${Math.trunc(nowMs)}`;
}

/** Position tools add the ticket after the time, so two tickets never share an id. */
export function ticketRequestId(prefix: RequestPrefixName, ticket: number, nowMs: number = Date.now()): string {
  return `${timedRequestId(prefix, nowMs)}_${ticket}`;
}
