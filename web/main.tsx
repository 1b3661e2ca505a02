import "./shell/styles.css";
import { PreparingPage } from "./pages/PreparingPage";
import { startRuntimeWindow } from "./runtime/window-role";

startRuntimeWindow("main", <PreparingPage />);
