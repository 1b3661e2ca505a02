import "./shell/styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MeetingWindow } from "./meeting/MeetingWindow";

document.documentElement.style.colorScheme = "light dark";
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MeetingWindow />
  </StrictMode>,
);
