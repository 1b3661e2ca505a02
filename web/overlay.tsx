import "./shell/styles.css";
import { OverlayView } from "./overlay/OverlayView";
import { startRuntimeWindow } from "./runtime/window-role";
// The overlay hosts the voice runtime: its capture (with the "pcm-processor"
// audio worklet file) is part of this page's build.
import "./runtime/capture";

startRuntimeWindow("overlay", <OverlayView />);
