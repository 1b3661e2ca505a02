export * from "./backend";
export * from "./diagnostics";
export * from "./meetings";
export * from "./page-query";
export * from "./updates";
export * from "./voice-trigger";
