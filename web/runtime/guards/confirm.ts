// The cancel confirmation lives with the meeting window, in the module every
// page shares (the meeting page loads no voice runtime).
export * from "../../meeting/confirm";
