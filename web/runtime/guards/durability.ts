// The transcript durability states and labels live with the meeting window,
// in the module every page shares (the meeting page loads no voice runtime).
export * from "../../meeting/durability";
