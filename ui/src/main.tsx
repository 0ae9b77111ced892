import "./fonts.css";
import "./style.css";
import { render } from "preact";
import { App } from "./App";
import { explainError } from "./lib/error-sentences";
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
  // Built by hand: whatever failed may have been the page's own rendering.
  const { sentence, details } = explainError(
    "Окно программы не открылось",
    error instanceof Error ? error.message : String(error),
  );
  const line = document.createElement("p");
  line.className = "fatal";
  line.setAttribute("role", "alert");
  line.textContent = sentence;
  root.replaceChildren(line);
  if (details !== null) {
    const folded = document.createElement("details");
    folded.className = "error-details fatal";
    const summary = document.createElement("summary");
    summary.textContent = "Подробности";
    const text = document.createElement("pre");
    text.textContent = details;
    folded.append(summary, text);
    root.append(folded);
  }
}
