import { render } from "preact";
import { App } from "./ui/App";
import { start } from "./state";
import "./style.css";
import "highlight.js/styles/github.css";

render(<App />, document.getElementById("app")!);
void start();
