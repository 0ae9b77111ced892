// A model file of the person's own as the page shows it: which file each
// size has, the update notice over an own model, the way in from a failed
// first start, and the import hook over the bridge.

import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { ModelStatus, TierState } from "../src/bridge";
import { ModelStatusBar } from "../src/components/ModelStatusBar";
import { UpdateNotice } from "../src/components/UpdateNotice";
import { useModelImport, type ModelImport } from "../src/hooks/useModelImport";
import { describeImport, tierFileText } from "../src/lib/own-model";
import { FakeBridge } from "./support/fake-bridge";
import { mountPoint } from "./support/mount-point";
import { renderHook, settle } from "./support/render-hook";

const mount = mountPoint();

const idle: ModelImport = { busy: null, progress: null, outcome: null, startedFrom: null, run: async () => undefined };

const state = (own: Partial<TierState>): TierState => ({
  current: "small",
  auto: true,
  mediumAllowed: true,
  smallDownloaded: false,
  mediumDownloaded: false,
  ramGb: 8,
  smallOwnFile: null,
  mediumOwnFile: null,
  ...own,
});

describe("which file each size has", () => {
  const cases: { name: string; state: TierState; small: string; medium: string }[] = [
    { name: "nothing", state: state({}), small: "не скачана", medium: "не скачана" },
    { name: "the server's", state: state({ smallDownloaded: true }), small: "скачана", medium: "не скачана" },
    {
      name: "an own file",
      state: state({ smallDownloaded: true, mediumDownloaded: true, mediumOwnFile: "qwen2.5-7b.gguf" }),
      small: "скачана",
      medium: "своя: qwen2.5-7b.gguf",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(tierFileText(c.state, "small"), c.name).toBe(c.small);
      expect(tierFileText(c.state, "medium"), c.name).toBe(c.medium);
    });
  }
});

it("says what an import came to", () => {
  expect(
    describeImport({
      ok: true,
      imported: { tier: "medium", name: "m.gguf", method: "copy", warning: "велика", reloading: false },
    }),
  ).toEqual({
    ok: true,
    text: "Файл «m.gguf» установлен как средняя модель (скопирован в папку программы).",
    details: null,
    warning: "велика",
  });
  expect(
    describeImport({
      ok: true,
      imported: { tier: "small", name: "s.gguf", method: "reflink", warning: null, reloading: true },
    })?.text,
  ).toBe("Файл «s.gguf» установлен как малая модель. Модель загружается заново.");
  expect(describeImport({ ok: false, error: "«x.gguf» — не файл GGUF" })?.text).toBe(
    "Не удалось установить модель: «x.gguf» — не файл GGUF.",
  );
});

it("warns that an update replaces the person's own model, and not otherwise", () => {
  const show = (ownFile: string | null) => {
    render(<UpdateNotice ownFile={ownFile} busy={false} error={null} onUpdate={() => {}} onLater={() => {}} />, mount());
    return mount().textContent ?? "";
  };
  const own = show("Моя Qwen.gguf");
  expect(own).toContain("Сейчас работает ваша модель «Моя Qwen.gguf». Обновление заменит её моделью с сервера");
  expect(mount().querySelector("#update-own-model")).not.toBeNull();
  const server = show(null);
  expect(server).not.toContain("ваша модель");
  expect(server).toContain("Новая модель будет скачана заново");
});

describe("a failed first start", () => {
  const show = (status: ModelStatus, modelImport: ModelImport = idle) => {
    render(
      <ModelStatusBar
        status={status}
        estimate={{ bytesPerSecond: null, secondsLeft: null }}
        onRetry={() => {}}
        modelImport={modelImport}
      />,
      mount(),
    );
  };

  it("offers a model file beside Retry and says a network failure in Russian, curl's text under «Подробности»", () => {
    const error = "GET https://models.quillon.ru/almanar/main-m.gguf: Could not resolve host: models.quillon.ru";
    show({ state: "failed", error });
    expect(mount().querySelector("#model-status")?.textContent).toBe(
      "Не удалось подготовить модель: нет связи с сервером моделей; проверьте интернет, VPN или прокси.",
    );
    expect(mount().querySelector("#model-status-details summary")?.textContent).toBe("Подробности");
    expect(mount().querySelector("#model-status-details pre")?.textContent).toBe(error);
    expect(mount().querySelector("#retry-model")?.textContent).toBe("Повторить");
    expect(mount().querySelector("#choose-model-file")?.textContent).toBe("Выбрать файл модели…");
  });

  it("keeps a Russian failure as it is, with no details, and offers no choice in other states", () => {
    const error = "контрольная сумма не сошлась (ожидался a, получен b) — файл повреждён";
    show({ state: "failed", error });
    expect(mount().querySelector("#model-status")?.textContent).toBe(`Не удалось подготовить модель: ${error}.`);
    expect(mount().querySelector("#choose-model-file")).not.toBeNull();
    expect(mount().querySelector("#model-status-details")).toBeNull();
    show({ state: "ready" });
    expect(mount().querySelector("#choose-model-file")).toBeNull();
    expect(mount().querySelector("#retry-model")).toBeNull();
  });

  it("shows why its own import failed", () => {
    show(
      { state: "failed", error: "GET https://x/main-s.gguf: Could not resolve host: x" },
      { ...idle, startedFrom: "in-use", outcome: { ok: false, error: "«a.gguf» — не файл GGUF" } },
    );
    expect(mount().querySelector("#model-import-error")?.textContent).toBe(
      "Не удалось установить модель: «a.gguf» — не файл GGUF.",
    );
  });
});

describe("useModelImport", () => {
  it("sends only the size, follows the progress and keeps the outcome", async () => {
    const fake = new FakeBridge();
    let refreshed = 0;
    const hook = renderHook(() => useModelImport(fake.bridge, () => refreshed++));
    act(() => void hook.current.run("medium"));
    expect(fake.argsOf("import_model_file")).toEqual([{ tier: "medium" }]);
    expect(hook.current.busy).toBe("medium");
    act(() => fake.emit("model-import-progress", { tier: "medium", done: 5, total: 10, percent: 50 }));
    expect(hook.current.progress?.percent).toBe(50);
    fake.resolve("import_model_file", { tier: "medium", name: "m.gguf", method: "reflink", warning: null, reloading: false });
    await settle();
    expect(hook.current.busy).toBeNull();
    expect(hook.current.progress).toBeNull();
    expect(hook.current.outcome).toEqual({
      ok: true,
      imported: { tier: "medium", name: "m.gguf", method: "reflink", warning: null, reloading: false },
    });
    expect(refreshed).toBe(1);

    // The size in use is the back end's to choose; a cancel leaves no outcome.
    act(() => void hook.current.run());
    expect(fake.argsOf("import_model_file")[1]).toEqual({});
    expect(hook.current.busy).toBe("in-use");
    fake.resolve("import_model_file", null);
    await settle();
    expect(hook.current.outcome).toBeNull();
    expect(refreshed).toBe(1);

    act(() => void hook.current.run("small"));
    fake.reject("import_model_file", "«x.gguf» — не файл GGUF: в его начале нет подписи GGUF");
    await settle();
    expect(hook.current.outcome).toEqual({ ok: false, error: "«x.gguf» — не файл GGUF: в его начале нет подписи GGUF" });
    hook.unmount();
  });
});
