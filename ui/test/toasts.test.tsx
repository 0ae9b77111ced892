// The notes at the bottom of the window: a confirmation and a plain error go
// by themselves; a failure with the back end's text stays until it is closed,
// so that «Подробности» can be opened and read.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { Toasts } from "../src/components/Toasts";
import { notifyFailure, useToasts } from "../src/hooks/useToasts";

let root: HTMLElement;
let api: ReturnType<typeof useToasts>;

function Window() {
  api = useToasts();
  return <Toasts toasts={api.toasts} onDismiss={api.dismiss} />;
}

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement("div");
  document.body.appendChild(root);
  act(() => render(<Window />, root));
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

const shown = () => [...root.querySelectorAll(".toast")].map((t) => t.querySelector("p")?.textContent ?? t.textContent);

it("keeps a failure with details until «Закрыть», and lets the others go", () => {
  act(() => {
    api.notify("Беседа удалена.");
    api.notify("Скопировать не удалось.", true);
    notifyFailure(api.notify, "Не удалось сохранить настройки", "write(settings.json.tmp): Read-only file system");
  });
  expect(shown()).toEqual([
    "Беседа удалена.",
    "Скопировать не удалось.",
    "Не удалось сохранить настройки: это место открыто только для чтения; выберите другую папку.",
  ]);
  const failure = root.querySelector(".toast.with-details")!;
  expect(failure.querySelector("[role=alert]")).not.toBeNull();
  expect(failure.querySelector("summary")!.textContent).toBe("Подробности");
  expect(failure.querySelector("pre")!.textContent).toBe("write(settings.json.tmp): Read-only file system");

  act(() => {
    vi.advanceTimersByTime(60_000);
  });
  expect(shown()).toEqual(["Не удалось сохранить настройки: это место открыто только для чтения; выберите другую папку."]);
  act(() => (root.querySelector(".toast-close") as HTMLButtonElement).click());
  expect(shown()).toEqual([]);
});
