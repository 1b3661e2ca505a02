import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

/** Renders a page's top-level element into its "root" element, in strict mode. */
export function mountRoot(element: ReactNode, doc: Document = document): Root {
  const container = doc.getElementById("root");
  if (!container) {
    throw new Error('page has no element with id "root"');
  }
  const root = createRoot(container);
  root.render(<StrictMode>{element}</StrictMode>);
  return root;
}
