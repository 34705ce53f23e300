import { render } from "preact";
import { startLook } from "./look-state";
import { App } from "./ui/App";
import { start } from "./state";
import { startDesignerEvents } from "./designer_state";
import { notePageReload } from "./page_reload";
// The highlighting theme first: the page's own rules (its dark look
// included) come after it and win.
import "highlight.js/styles/github.css";
import "./style.css";

startLook();
notePageReload();
render(<App />, document.getElementById("app")!);
// The start first: it hands the stored model settings to the desktop, which a
// request from a terminal that woke the desktop may be waiting for.
void start();
startDesignerEvents();
