import "./fonts.css";
import "./style.css";
import { render } from "preact";
import { App } from "./App";
import { followKeyboardMode } from "./lib/keyboard-mode";
import { applyTheme, themeHintKey } from "./lib/theme";

try {
  const hint = localStorage.getItem(themeHintKey);
  if (hint === "light" || hint === "dark") applyTheme(hint);
} catch {
  // No hint: the first frame follows the system.
}

followKeyboardMode();

const root = document.getElementById("app")!;
try {
  render(<App />, root);
} catch (error) {
  const line = document.createElement("p");
  line.className = "fatal";
  line.textContent = error instanceof Error ? error.message : String(error);
  root.replaceChildren(line);
}
