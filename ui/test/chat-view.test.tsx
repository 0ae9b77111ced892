// The conversation view in a DOM: what it shows for each kind of message and
// which of its callbacks the keyboard and buttons reach.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChatView, type Streaming } from "../src/components/ChatView";
import { waitAfterProgress, waitStarted, type AnswerWait } from "../src/lib/answer-wait";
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
  options: {
    streaming?: Streaming | null;
    blockedReason?: string | null;
    busyElsewhere?: boolean;
    drafts?: Map<string, string>;
  } = {},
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
        onNewConversation={record("newConversation")}
        drafts={options.drafts}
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

const asked = conversation([{ role: "user", content: "Вопрос", at: 1 }]);
const after = (...events: unknown[]): AnswerWait => events.reduce(waitAfterProgress, waitStarted);

describe("the wait for the first piece", () => {
  const stages: [string, AnswerWait | undefined, string, string, number | null][] = [
    ["no progress yet", undefined, "thinking", "Думаем над ответом…", null],
    ["the rewrite", after({ stage: "rewrite" }), "rewrite", "Уточняем вопрос…", null],
    ["the search", after({ stage: "rewrite" }, { stage: "search" }), "search", "Ищем в справочнике…", null],
    ["the prompt", after({ stage: "prompt", done: 459, total: 1020 }), "prompt", "Читаем материалы: 45 %", 45],
  ];
  it.each(stages)("shows %s in place of the answer, with Stop", (_, wait, stage, line, percent) => {
    show(asked, { streaming: { text: "", wait } });
    const shown = root.querySelector("[data-streaming] #answer-wait")!;
    expect(shown.getAttribute("data-stage")).toBe(stage);
    expect(shown.textContent).toBe(line);
    // Not hidden from screen readers, unlike the answer's Markdown.
    expect(shown.closest("[aria-hidden]")).toBeNull();
    const bar = root.querySelector<HTMLProgressElement>("#prompt-progress");
    if (percent === null) {
      expect(bar).toBeNull();
    } else {
      expect(bar!.value).toBe(percent);
      expect(bar!.max).toBe(100);
      expect(bar!.getAttribute("aria-label")).toBe("Чтение материалов");
    }
    expect(root.querySelector("#answer-state")!.getAttribute("data-state")).toBe("streaming");
    expect(root.querySelector("#send")).toBeNull();
    act(() => root.querySelector<HTMLButtonElement>("#stop")!.click());
    expect(calls).toEqual([["stop"]]);
  });

  it("announces each step once, not each percent, and is gone with the first piece", async () => {
    show(asked, { streaming: { text: "", wait: after({ stage: "search" }) } });
    const line = root.querySelector("#answer-state")!;
    expect(line.getAttribute("aria-live")).toBe("polite");
    expect(line.textContent).toBe("Ищем в справочнике…");

    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(line, { childList: true, characterData: true, subtree: true });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

    let wait = after({ stage: "search" }, { stage: "prompt", done: 0, total: 2000 });
    show(asked, { streaming: { text: "", wait } });
    await settle();
    expect(line.textContent).toBe("Читаем материалы…");
    expect(changes.length).toBeGreaterThan(0);

    changes.length = 0;
    for (const done of [256, 512, 768, 2000]) {
      wait = waitAfterProgress(wait, { stage: "prompt", done, total: 2000 });
      show(asked, { streaming: { text: "", wait } });
    }
    await settle();
    expect(root.querySelector("#answer-wait")!.textContent).toBe("Читаем материалы: 100 %");
    expect(changes).toEqual([]);

    show(asked, { streaming: { text: "Сначала", wait } });
    await settle();
    observer.disconnect();
    expect(line.textContent).toBe("Пишем ответ…");
    expect(changes.length).toBeGreaterThan(0);
    expect(root.querySelector("#answer-wait")).toBeNull();
    expect(root.querySelector("#prompt-progress")).toBeNull();
    expect(root.querySelector("[data-streaming] .markdown")!.textContent!.trim()).toBe("Сначала");
  });
});

describe("a conversation too long for the model", () => {
  const overflow =
    "Запрос не помещается в контекст модели: 40000 токенов беседы + 1024 токенов ответа + 64 больше её контекста в 32768 токенов";
  const tooLong = (error = overflow) =>
    conversation([
      { role: "user", content: "Первый вопрос", at: 1 },
      { role: "assistant", content: "Ответ", at: 2 },
      { role: "user", content: "Последний вопрос", at: 3 },
      { role: "assistant", content: "", error, at: 4 },
    ]);

  it("says so, offers a new conversation and keeps the back end's text under it", () => {
    show(tooLong());
    const failed = root.querySelector('[data-error="true"]')!;
    const offer = failed.querySelector("#too-long")!;
    expect(offer.textContent).toContain("Беседа стала слишком длинной для модели");
    // The exact text, as other errors are shown, after the offer.
    const exact = failed.querySelector(".error-text")!;
    // The back end's own Russian sentence, as it is.
    expect(exact.textContent).toBe(`${overflow}.`);
    expect(offer.compareDocumentPosition(exact) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(root.querySelector("#answer-state")!.textContent).toBe(
      "Беседа стала слишком длинной для модели: начните новую беседу.",
    );
    expect(root.querySelector("#answer-state")!.getAttribute("data-state")).toBe("failed");

    act(() => offer.querySelector<HTMLButtonElement>("#start-new-conversation")!.click());
    expect(calls).toEqual([["newConversation"]]);
    // The question that did not fit is ready to be sent there.
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("Последний вопрос");
  });

  it("does not replace what the user has already typed", () => {
    show(tooLong());
    typeQuestion("Другой вопрос");
    act(() => root.querySelector<HTMLButtonElement>("#start-new-conversation")!.click());
    expect(calls).toEqual([["newConversation"]]);
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("Другой вопрос");
  });

  it("offers nothing of the kind for other errors, and the button only on the last answer", () => {
    show(tooLong("модель была выгружена во время генерации"));
    expect(root.querySelector("#too-long")).toBeNull();
    expect(root.querySelector("#start-new-conversation")).toBeNull();

    const older = tooLong();
    older.messages.push({ role: "user", content: "Ещё вопрос", at: 5 });
    show(older);
    expect(root.querySelector("#too-long")).not.toBeNull();
    expect(root.querySelector("#start-new-conversation")).toBeNull();
  });
});

// Text a reader sees: not inside an element hidden for all but screen readers.
function visibleTexts(text: string): Element[] {
  return [...root.querySelectorAll("*")].filter(
    (el) =>
      [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent?.includes(text)) &&
      el.closest(".visually-hidden") === null,
  );
}

describe("a stopped answer", () => {
  it("is said stopped once on the screen, and to a screen reader by the status line", () => {
    show(
      conversation([
        { role: "user", content: "Вопрос", at: 1 },
        { role: "assistant", content: "Половина ответа", at: 2, stopped: true },
      ]),
    );
    expect(visibleTexts("Ответ остановлен.")).toHaveLength(1);
    expect(root.querySelector("#answer-state")!.textContent).toBe("Ответ остановлен.");
  });
});

describe("the composer's draft", () => {
  const other = (id: string): Conversation => ({ ...conversation([{ role: "user", content: "Вопрос", at: 1 }]), id });

  it("belongs to its conversation: another shows its own, and the first gets its back", () => {
    const drafts = new Map<string, string>();
    show(other("a"), { drafts });
    typeQuestion("Начатый вопрос");
    show(other("b"), { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("");
    typeQuestion("Второй");
    show(null, { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("");
    show(other("a"), { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("Начатый вопрос");
    show(other("b"), { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("Второй");
  });

  it("outlives the view, and a sent question leaves no draft behind", () => {
    const drafts = new Map<string, string>();
    show(other("a"), { drafts });
    typeQuestion("Не отправлен");
    act(() => render(null, root));
    show(other("a"), { drafts });
    const area = root.querySelector<HTMLTextAreaElement>("#question")!;
    expect(area.value).toBe("Не отправлен");
    press(area, "Enter");
    expect(calls).toEqual([["send", "Не отправлен"]]);
    show(other("b"), { drafts });
    show(other("a"), { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("");
  });

  it("goes with the question that did not fit to the new conversation, and leaves the old one empty", () => {
    const drafts = new Map<string, string>();
    const long: Conversation = {
      ...conversation([
        { role: "user", content: "Последний вопрос", at: 1 },
        { role: "assistant", content: "", at: 2, error: "Запрос не помещается в контекст модели: 5000 токенов больше её контекста в 4096 токенов" },
      ]),
      id: "long",
    };
    show(long, { drafts });
    act(() => root.querySelector<HTMLButtonElement>("#start-new-conversation")!.click());
    show(null, { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("Последний вопрос");
    show(long, { drafts });
    expect(root.querySelector<HTMLTextAreaElement>("#question")!.value).toBe("");
  });
});
