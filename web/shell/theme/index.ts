export * from "./themes";
export * from "./theme";
