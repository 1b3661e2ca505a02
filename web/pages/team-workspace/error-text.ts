// An action's failure as the pages show it after their fixed prefix, written
// the way the web platform writes an error: a native command's error is its
// text as it is; an error object is its type name, ": " and its message.

export function platformErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}
