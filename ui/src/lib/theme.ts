// The colour theme of the page. The chosen theme also goes into the page's
// local storage, only so that the next start can draw its first frame in it
// before the settings have been read.

import type { Settings } from "./records";

export const themeHintKey = "quillon.theme";

export function applyTheme(theme: Settings["theme"]): void {
  if (theme === "system") delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = theme;
  try {
    localStorage.setItem(themeHintKey, theme);
  } catch {
    // Without local storage the first frame follows the system.
  }
}
