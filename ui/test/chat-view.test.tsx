// The conversation view in a DOM: what it shows for each kind of message and
// which of its callbacks the keyboard and buttons reach.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChatView, type Streaming } from "../src/components/ChatView";
import type { Conversation } from "../src/lib/conversations";

type Call = [string, ...unknown[]];

let root: HTMLElement;
let calls: Call[];

beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
  calls = [];
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const conversation = (messages: Conversation["messages"]): Conversation => ({
  id: "c",
  title: "Возврат",
  topic: "gov",
  createdAt: 1,
  updatedAt: 2,
  messages,
});

function show(
  conv: Conversation | null,
  options: { streaming?: Streaming | null; blockedReason?: string | null; busyElsewhere?: boolean } = {},
) {
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args]);
  act(() => {
    render(
      <ChatView
        conversation={conv}
        topic={conv?.topic ?? "general"}
        streaming={options.streaming ?? null}
        busyElsewhere={options.busyElsewhere ?? false}
        blockedReason={options.blockedReason ?? null}
        onSend={record("send")}
        onStop={record("stop")}
        onTopic={record("topic")}
        onRegenerate={record("regenerate")}
        onResend={record("resend")}
        onCopy={record("copy")}
        onCopyMarkdown={record("copyMarkdown")}
        onPrint={record("print")}
        onLink={record("link")}
      />,
      root,
    );
  });
}

function typeQuestion(text: string) {
  const area = root.querySelector<HTMLTextAreaElement>("#question")!;
  act(() => {
    area.value = text;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return area;
}

function press(target: Element, key: string, shiftKey = false) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
  });
}

describe("the conversation view", () => {
  it("sends with Enter and not with Shift+Enter", () => {
    show(null);
    const area = typeQuestion("Как оформить пособие?");
    press(area, "Enter", true);
    expect(calls).toEqual([]);
    press(area, "Enter");
    expect(calls).toEqual([["send", "Как оформить пособие?"]]);
    expect(area.value).toBe("");
  });

  it("does not send while the model is not ready, and says why", () => {
    show(null, { blockedReason: "Вопрос можно будет отправить, когда модель загрузится." });
    const area = typeQuestion("Вопрос");
    press(area, "Enter");
    expect(calls).toEqual([]);
    expect(root.querySelector<HTMLButtonElement>("#send")!.disabled).toBe(true);
    expect(root.querySelector("#send-blocked")!.textContent).toBe("Вопрос можно будет отправить, когда модель загрузится.");
  });

  it("streams into a polite live region and offers Stop instead of Send", () => {
    show(conversation([{ role: "user", content: "Вопрос", at: 1 }]), {
      streaming: { text: "**Первое** готово. Второе пишет" },
    });
    const region = root.querySelector("#streaming-answer")!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    // Drawn as Markdown, heard by the finished sentence.
    expect(root.querySelector("[data-streaming] strong")!.textContent).toBe("Первое");
    expect(Array.from(region.children).map((s) => s.textContent)).toEqual(["Первое готово. "]);
    expect(root.querySelector("#send")).toBeNull();
    act(() => root.querySelector<HTMLButtonElement>("#stop")!.click());
    expect(calls).toEqual([["stop"]]);
    expect(root.querySelector("#answer-state")!.textContent).toBe("Пишем ответ…");
  });

  it("shows a failed answer as an error with a way to try again", () => {
    show(
      conversation([
        { role: "user", content: "Вопрос", at: 1 },
        { role: "assistant", content: "", error: "модель была выгружена во время генерации", at: 2 },
      ]),
    );
    const failed = root.querySelector('[data-error="true"]')!;
    expect(failed.textContent).toContain("Не удалось получить ответ: модель была выгружена во время генерации");
    expect(root.querySelector("#answer-state")!.getAttribute("data-state")).toBe("failed");
    act(() => failed.querySelector<HTMLButtonElement>("[data-action=retry]")!.click());
    expect(calls).toEqual([["regenerate"]]);
  });

  it("offers edit only on the last question and regenerate only on the last answer", () => {
    show(
      conversation([
        { role: "user", content: "Первый", at: 1 },
        { role: "assistant", content: "Ответ 1", at: 2 },
        { role: "user", content: "Второй", at: 3 },
        { role: "assistant", content: "Ответ 2", at: 4, stopped: true },
      ]),
    );
    expect(root.querySelectorAll("[data-action=edit]")).toHaveLength(1);
    expect(root.querySelectorAll("[data-action=regenerate]")).toHaveLength(1);
    expect(root.querySelectorAll("[data-action=copy]")).toHaveLength(2);
    expect(root.querySelector("#answer-state")!.textContent).toBe("Ответ остановлен.");

    act(() => root.querySelector<HTMLButtonElement>("[data-action=edit]")!.click());
    const edit = root.querySelector<HTMLTextAreaElement>("#edit-question")!;
    expect(edit.value).toBe("Второй");
    act(() => {
      edit.value = "Второй, уточнённый";
      edit.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => root.querySelector<HTMLButtonElement>("#resend")!.click());
    act(() => root.querySelectorAll<HTMLButtonElement>("[data-action=copy]")[1].click());
    expect(calls).toEqual([
      ["resend", "Второй, уточнённый"],
      ["copy", "Ответ 2"],
    ]);
  });

  it("hands links in answers to the caller instead of following them", () => {
    show(conversation([{ role: "assistant", content: "[ФНС](https://www.nalog.gov.ru/rn77/)", at: 1 }]));
    const link = root.querySelector("a")!;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => {
      link.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(calls).toEqual([["link", "https://www.nalog.gov.ru/rn77/"]]);
  });

  it("keeps the topic choice to the caller", () => {
    show(null);
    act(() => root.querySelector<HTMLInputElement>("#topic-finance")!.click());
    expect(calls).toEqual([["topic", "finance"]]);
  });
});
