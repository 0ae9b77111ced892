import { afterEach, describe, expect, it } from "vitest";
import { followKeyboardMode } from "../src/lib/keyboard-mode";

describe("keyboard mode", () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    delete document.documentElement.dataset.keyboard;
  });

  it("is on after a key that moves or acts and off after a pointer", () => {
    stop = followKeyboardMode();
    const root = document.documentElement;
    const cases: [string, boolean][] = [
      ["a", false],
      ["Tab", true],
      ["Enter", true],
      ["ArrowDown", true],
      ["Escape", true],
    ];
    for (const [key, on] of cases) {
      delete root.dataset.keyboard;
      document.dispatchEvent(new KeyboardEvent("keydown", { key }));
      expect("keyboard" in root.dataset, key).toBe(on);
    }
    document.dispatchEvent(new Event("pointerdown"));
    expect("keyboard" in root.dataset).toBe(false);
  });
});
