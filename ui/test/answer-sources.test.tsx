// The sources of an answer in the window: the generation hook keeps the
// "generation-sources" payload for the answer being written, and the
// conversation view shows «Источники» under each answer that has them.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Events } from "../src/bridge";
import { ChatView } from "../src/components/ChatView";
import { useGeneration, type GenerationControl } from "../src/hooks/useGeneration";
import type { Conversation, Message } from "../src/lib/conversations";
import type { AnswerSource, Source } from "../src/lib/sources";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, settle, type RenderedHook } from "./support/render-hook";

const claim: AnswerSource = { document: 1, title: "Покупка товаров", heading: "Претензия продавцу", passage: 17 };
const refund: AnswerSource = { document: 2, title: "Работы и услуги", heading: "Возврат денег за услугу", passage: 40 };

describe("the generation hook", () => {
  let fake: FakeBridge;
  let answered: Message[];
  let hook: RenderedHook<GenerationControl>;

  beforeEach(() => {
    fake = new FakeBridge({ cancel_generation: null });
    answered = [];
    hook = renderHook(() => useGeneration(fake.bridge, (_, answer) => answered.push(answer)));
    return () => hook.unmount();
  });

  async function emit<E extends keyof Events>(event: E, payload: Events[E]) {
    fake.emit(event, payload);
    await settle();
  }

  async function start() {
    hook.current.answer("c", { messages: [{ role: "user", content: "Как вернуть деньги?" }], maxTokens: 256 });
    await settle();
  }

  it("keeps the sources sent before the first piece with the answer", async () => {
    await start();
    await emit("generation-progress", { stage: "search" });
    await emit("generation-sources", [claim, refund]);
    expect(hook.current.generation!.sources).toEqual([claim, refund]);
    await emit("generation-token", "Напишите претензию.");
    fake.resolve("generate", "Напишите претензию.");
    await settle();
    expect(answered).toEqual([
      { role: "assistant", content: "Напишите претензию.", at: expect.any(Number), sources: [claim, refund] },
    ]);
  });

  // Each case: what the event carried, and the answer's sources (none: no key).
  const cases: [string, unknown, AnswerSource[] | undefined][] = [
    ["no passage", [], undefined],
    ["an entry the page cannot read among good ones", [claim, { document: 2 }], [claim]],
    ["something that is not a list", "passages", undefined],
  ];
  it.each(cases)("an event with %s", async (_, payload, sources) => {
    await start();
    await emit("generation-sources", payload as AnswerSource[]);
    fake.resolve("generate", "Ответ");
    await settle();
    expect(answered[0].sources).toEqual(sources);
    expect("sources" in answered[0]).toBe(sources !== undefined);
  });

  // Each case: what the event carried (none: no event), and whether the
  // answer is marked as one the reference had nothing for.
  const nothingCases: [string, unknown, boolean][] = [
    ["an empty list", [], true],
    ["a source", [claim], false],
    ["something that is not a list", "passages", false],
    ["no event at all", undefined, false],
  ];
  it.each(nothingCases)("after %s, the answer's mark of no section", async (_, payload, marked) => {
    await start();
    if (payload !== undefined) await emit("generation-sources", payload as AnswerSource[]);
    fake.resolve("generate", "Ответ");
    await settle();
    expect(answered[0].noSources === true).toBe(marked);
    expect("noSources" in answered[0]).toBe(marked);
  });

  it("gives a failed answer no sources, and the next answer only its own", async () => {
    await start();
    await emit("generation-sources", [claim]);
    fake.reject("generate", "модель была выгружена во время генерации");
    await settle();
    expect(answered[0]).toEqual({ role: "assistant", content: "", error: "модель была выгружена во время генерации", at: expect.any(Number) });

    await start();
    fake.resolve("generate", "Без справочника");
    await settle();
    expect(answered[1]).toEqual({ role: "assistant", content: "Без справочника", at: expect.any(Number) });
  });

  it("keeps the sources of a stopped answer, and the sources event repeats a Stop made before it", async () => {
    await start();
    hook.current.stop();
    await emit("generation-sources", [refund]);
    expect(fake.count("cancel_generation")).toBe(2);
    fake.resolve("generate", "");
    await settle();
    expect(answered).toEqual([{ role: "assistant", content: "", at: expect.any(Number), stopped: true, sources: [refund] }]);
  });

  it("stops listening when the window goes", () => {
    expect(fake.listening("generation-sources")).toBe(1);
    hook.unmount();
    expect(fake.listening("generation-sources")).toBe(0);
  });
});

describe("the sources block", () => {
  let root: HTMLElement;
  let opened: Source[];

  beforeEach(() => {
    root = document.body.appendChild(document.createElement("div"));
    opened = [];
    return () => {
      render(null, root);
      root.remove();
    };
  });

  const conversation: Conversation = {
    id: "c",
    title: "Возврат",
    topic: "general",
    createdAt: 1,
    updatedAt: 2,
    messages: [
      { role: "user", content: "Как вернуть деньги?", at: 1 },
      { role: "assistant", content: "Напишите **претензию**.", at: 2, sources: [claim, refund] },
      { role: "user", content: "А без справочника?", at: 3 },
      { role: "assistant", content: "Так тоже можно.", at: 4 },
      { role: "user", content: "Ещё раз", at: 5 },
      { role: "assistant", content: "", error: "модель была выгружена", at: 6, sources: [claim] },
    ],
  };

  function show(conv: Conversation, withHandler = true) {
    const none = () => undefined;
    act(() => {
      render(
        <ChatView
          conversation={conv}
          topic={conv.topic}
          streaming={null}
          busyElsewhere={false}
          blockedReason={null}
          onSend={none}
          onStop={none}
          onTopic={none}
          onRegenerate={none}
          onResend={none}
          onCopy={none}
          onCopyMarkdown={none}
          onPrint={none}
          onLink={none}
          onSource={withHandler ? (s) => opened.push(s) : undefined}
        />,
        root,
      );
    });
  }

  const answers = () => Array.from(root.querySelectorAll("#messages .message[data-role=assistant]"));

  it("names each source by its heading and document, in order, under its answer only", () => {
    show(conversation);
    const [withSources, without, failed] = answers();
    const block = withSources.querySelector(".sources")!;
    expect(block.getAttribute("aria-label")).toBe("Источники");
    expect(block.querySelector(".sources-title")!.textContent).toBe("Источники");
    const items = Array.from(block.querySelectorAll<HTMLButtonElement>("button.source"));
    expect(items.map((b) => [b.querySelector(".source-heading")!.textContent, b.querySelector(".source-document")!.textContent])).toEqual([
      ["Претензия продавцу", "Покупка товаров"],
      ["Возврат денег за услугу", "Работы и услуги"],
    ]);
    expect(items.map((b) => b.dataset.passage)).toEqual(["17", "40"]);
    // After the answer's text, before its actions.
    const text = withSources.querySelector(".markdown")!;
    const actions = withSources.querySelector(".message-actions")!;
    expect(text.compareDocumentPosition(block) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(block.compareDocumentPosition(actions) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(without.querySelector(".sources")).toBeNull();
    expect(failed.querySelector(".sources")).toBeNull();
  });

  it("says under an answer that the reference had no section for it, and only there", () => {
    show({
      ...conversation,
      messages: [
        { role: "user", content: "Можно спросить?", at: 1 },
        { role: "assistant", content: "Конечно.", at: 2, noSources: true },
        { role: "assistant", content: "Напишите претензию.", at: 3, sources: [claim] },
        { role: "assistant", content: "Так тоже можно.", at: 4 },
      ],
    });
    const [nothing, withSources, without] = answers();
    const note = nothing.querySelector(".no-sources-note");
    expect(note?.textContent).toBe("В справочнике не нашлось подходящего раздела");
    expect(nothing.querySelector(".sources")).toBeNull();
    // After the answer's text, before its actions.
    expect(nothing.querySelector(".markdown")!.compareDocumentPosition(note!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(note!.compareDocumentPosition(nothing.querySelector(".message-actions")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(withSources.querySelector(".no-sources-note")).toBeNull();
    expect(without.querySelector(".no-sources-note")).toBeNull();
  });

  it("opens the source that is clicked", () => {
    show(conversation);
    act(() => answers()[0].querySelectorAll<HTMLButtonElement>("button.source")[1].click());
    expect(opened).toEqual([refund]);
  });

  it("shows the sources as text when nothing can open them", () => {
    show(conversation, false);
    const buttons = answers()[0].querySelectorAll<HTMLButtonElement>("button.source");
    expect(Array.from(buttons).every((b) => b.disabled)).toBe(true);
  });

  it("draws a heading with markup in it as text", () => {
    const hostile: AnswerSource = { ...claim, heading: '<img src="x" onerror="window.ran = 1">Претензия' };
    show({ ...conversation, messages: [{ role: "assistant", content: "Да", at: 1, sources: [hostile] }] });
    expect(root.querySelector(".sources img")).toBeNull();
    expect(root.querySelector(".source-heading")!.textContent).toBe(hostile.heading);
  });
});
