// The settings page's note on an applied model size, as the reload it starts
// goes on: it must not say the model is loading once it is loaded.

import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { SettingsView } from "../src/components/SettingsView";
import type { ModelImport } from "../src/hooks/useModelImport";
import { defaultSettings } from "../src/lib/records";
import { mountPoint } from "./support/mount-point";
import { settle } from "./support/render-hook";

const idleImport: ModelImport = { busy: null, progress: null, outcome: null, startedFrom: null, run: async () => undefined };

describe("the note on an applied model size", () => {
  const mount = mountPoint();

  // The reload reports its loading before the command answers.
  let answer: (error: string | null) => void = () => undefined;
  const shown = (modelState: string) =>
    act(() =>
      render(
        <SettingsView
          settings={defaultSettings}
          tierState={null}
          tierError={null}
          computeDevice={null}
          modelState={modelState}
          siteHost="quillon.ru"
          onApplyTier={() => new Promise((resolve) => (answer = resolve))}
          onChange={() => undefined}
          onSite={() => undefined}
          modelImport={idleImport}
        />,
        mount(),
      ),
    );
  const note = () => mount().querySelector("#tier-result")?.textContent ?? null;

  async function apply() {
    act(() => mount().querySelector<HTMLInputElement>("#tier-medium")!.click());
    act(() => mount().querySelector<HTMLButtonElement>("#apply-tier")!.click());
    shown("loading");
    answer(null);
    await settle();
  }

  const cases: [string, string, string | null][] = [
    ["loaded", "ready", "Выбор сохранён, модель загружена."],
    ["failed (the status bar says why)", "failed", null],
    ["still loading", "loading", "Выбор сохранён, модель загружается заново."],
  ];
  it.each(cases)("follows the reload until the model is %s", async (_, end, text) => {
    shown("ready");
    await apply();
    expect(note()).toBe("Выбор сохранён, модель загружается заново.");
    shown(end);
    await settle();
    expect(note()).toBe(text);
  });
});
