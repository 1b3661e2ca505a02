// How a failure reads when it is shown or logged. A native command rejects
// with its error text as a plain string; the web platform throws Error
// objects.

/** The failure's message: a command's text as it is, an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

/**
 * The failure written the way the web platform writes an error: a command's
 * text as it is, an error object as its type name, ": " and its message.
 */
export function platformErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}
