export * from "./backend";
export { logDiagnostic } from "../../runtime/diagnostics";
export * from "./meetings";
export * from "./page-query";
export * from "./updates";
export * from "./voice-trigger";
