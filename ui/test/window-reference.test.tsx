// The whole window against a stand-in bridge, for the ways between the
// conversation and the reference: a source under an answer opens its section,
// and «Спросить об этом» starts a new conversation with a question about it.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ReferenceDocument } from "../src/bridge";
import { serializeConversations, type Conversation } from "../src/lib/conversations";
import { FakeBridge } from "./support/fake-bridge";
import { renderWindow, type RenderedWindow } from "./support/window-app";
import { settle } from "./support/render-hook";

const contents: ReferenceDocument[] = [
  { document: 1, title: "Покупка товаров", sections: [{ heading: "Претензия продавцу", passage: 17 }] },
  { document: 4, title: "Налоговые вычеты", sections: [{ heading: "Вычет за лечение", passage: 30 }] },
];

const stored: Conversation = {
  id: "a",
  title: "Вычет за лечение",
  topic: "general",
  createdAt: 1,
  updatedAt: 2,
  messages: [
    { role: "user", content: "Как получить вычет за лечение?", at: 1 },
    {
      role: "assistant",
      content: "Подайте декларацию.",
      at: 2,
      sources: [{ document: 4, title: "Налоговые вычеты", heading: "Вычет за лечение", passage: 30 }],
    },
  ],
};

let fake: FakeBridge;
let shown: RenderedWindow;

beforeEach(async () => {
  fake = new FakeBridge({
    get_model_status: { state: "ready" },
    get_model_update: null,
    load_settings: "",
    load_profile: "",
    load_conversations: serializeConversations([stored]),
  });
  shown = await renderWindow(fake);
});

afterEach(() => shown.unmount());

const $ = <T extends Element = HTMLElement>(selector: string) => shown.$<T>(selector);
const click = (selector: string) => shown.click(selector);

describe("the window", () => {
  it("opens the section of a source from the answer, and asks about it in a new conversation", async () => {
    click(".conversation-open");
    click("#messages .sources .source[data-passage='30']");
    expect($("#messages")).toBeNull();
    expect($("#open-reference")!.getAttribute("aria-current")).toBe("page");
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 30 }]);
    fake.resolve("list_reference", contents);
    fake.resolve("get_reference_passage", "## Вычет за лечение\n\nДо 150 000 руб.");
    await settle();
    expect($("#reference-reader h2")!.textContent).toBe("Вычет за лечение");
    // Opened on a section, the keyboard starts in the reader.
    expect(document.activeElement).toBe($("#reference-reader"));
    // The section's document is unfolded in the contents, the section marked.
    expect($("#reference-toc .reference-section[aria-current=true]")!.getAttribute("data-passage")).toBe("30");

    click("#ask-about-section");
    expect($("#reference-view")).toBeNull();
    expect($("#chat-title")!.textContent).toBe("Новая беседа");
    const question = $<HTMLTextAreaElement>("#question")!;
    expect(question.value).toBe("Расскажите подробнее: Вычет за лечение");
    expect(document.activeElement).toBe(question);
    // In the topic of the section's document; nothing is sent until the user does.
    expect($<HTMLInputElement>("#topic-tax")!.checked).toBe(true);
    expect(fake.count("generate")).toBe(0);

    // Put in once: after another page the composer is empty again.
    click("#open-profile");
    click("#new-conversation");
    expect($<HTMLTextAreaElement>("#question")!.value).toBe("");
  });

  it("keeps the reference where it was left between pages", async () => {
    click("#open-reference");
    // Opened from the side list, the keyboard starts in the search field.
    expect(document.activeElement).toBe($("#reference-search"));
    fake.resolve("list_reference", contents);
    await settle();
    click("[data-document='1'] .reference-document-toggle");
    click(".reference-section[data-passage='17']");
    fake.resolve("get_reference_passage", "## Претензия продавцу\n\nТекст");
    await settle();
    click("#open-documents");
    expect($("#documents-view")).not.toBeNull();
    click("#open-reference");
    expect($("#reference-reader")!.dataset.passage).toBe("17");
    expect(fake.count("list_reference")).toBe(1);
    expect(fake.count("get_reference_passage")).toBe(1);
  });
});
