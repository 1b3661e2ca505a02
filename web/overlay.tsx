import "./shell/styles.css";
import { OverlayView } from "./overlay/OverlayView";
import { startRuntimeWindow } from "./runtime/window-role";

startRuntimeWindow("overlay", <OverlayView />);
