import "./shell/styles.css";
import { bootMainWindow, installGlobalErrorReporters } from "./app/root/boot";
import { markRuntimeWindow } from "./runtime/window-role";

installGlobalErrorReporters();
markRuntimeWindow("main");
void bootMainWindow();
