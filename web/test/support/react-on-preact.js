// "react" for the tests of the pages built on Preact's compatibility layer
// (the overlay and the meeting window): that layer, with the act() of
// Preact's test utilities, which React itself exports. Plain JavaScript: the
// layer's declarations are one `export =`, which TypeScript cannot re-export
// whole; nothing imports this module by name (the tests' alias does).

export * from "preact/compat";
export { default } from "preact/compat";
export { act } from "preact/test-utils";
