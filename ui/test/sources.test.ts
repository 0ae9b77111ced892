// The sources of an answer: what the page believes of an event payload, how
// they are kept in the conversation record (older records without them still
// load), and how they read in the Markdown copy.

import { describe, expect, it } from "vitest";
import {
  conversationMarkdown,
  parseConversations,
  serializeConversations,
  type Conversation,
} from "../src/lib/conversations";
import { sourcesFromEvent, type AnswerSource } from "../src/lib/sources";

const claim: AnswerSource = {
  document: 1,
  title: "Покупка товаров: возврат и обмен",
  heading: "Претензия продавцу: как составить и отправить, образец",
  passage: 17,
};
const court: AnswerSource = { document: 1, title: claim.title, heading: "Суд по спору с магазином", passage: 0 };

const answered: Conversation = {
  id: "a",
  title: "Возврат телефона",
  topic: "general",
  createdAt: 1,
  updatedAt: 3,
  messages: [
    { role: "user", content: "Как вернуть телефон?", at: 1 },
    { role: "assistant", content: "Напишите претензию.", at: 2, sources: [claim, court] },
    { role: "user", content: "А если не ответят?", at: 3 },
    { role: "assistant", content: "Идите в суд.", at: 4, stopped: true, sources: [court] },
    { role: "assistant", content: "Без справочника.", at: 5 },
  ],
};

describe("sources from the event", () => {
  // Each case: the payload, and the sources the page takes from it.
  const cases: [string, unknown, AnswerSource[]][] = [
    ["a list in prompt order", [claim, court], [claim, court]],
    ["no passage used", [], []],
    ["not a list", { document: 1 }, []],
    ["nothing", null, []],
    ["an entry of another shape among good ones", [claim, { document: "1", title: "x", heading: "y", passage: 2 }, court], [claim, court]],
    ["a negative passage", [{ ...claim, passage: -1 }], []],
    ["a fractional document", [{ ...claim, document: 1.5 }], []],
    ["document zero", [{ ...claim, document: 0 }], []],
    ["a heading that is not text", [{ ...claim, heading: 7 }], []],
    ["keys the page does not know", [{ ...claim, score: 0.8 }], [claim]],
  ];
  it.each(cases)("%s", (_, payload, sources) => {
    expect(sourcesFromEvent(payload)).toEqual(sources);
  });
});

describe("sources in the conversation record", () => {
  it("round-trip on the answers that have them, and only there", () => {
    const text = serializeConversations([answered]);
    const stored = JSON.parse(text).conversations[0].messages;
    expect(stored.map((m: Record<string, unknown>) => m.sources)).toEqual([undefined, [claim, court], undefined, [court], undefined]);
    expect(JSON.parse(text).version).toBe(1);
    expect(parseConversations(text)).toEqual({ kind: "ok", conversations: [answered] });
  });

  it("loads a record written before answers had sources", () => {
    const older =
      '{"version":1,"conversations":[{"id":"x","title":"Вычет","topic":"tax","createdAt":1,"updatedAt":2,' +
      '"messages":[{"role":"user","content":"Вычет?","at":1},{"role":"assistant","content":"Да.","at":2}]}]}';
    const read = parseConversations(older);
    expect(read.kind).toBe("ok");
    if (read.kind === "ok") {
      expect(read.conversations[0].messages[1]).toEqual({ role: "assistant", content: "Да.", at: 2 });
      // Saved again, it is the same text: nothing is added to an answer without sources.
      expect(serializeConversations(read.conversations)).toBe(older);
    }
  });

  it("reads a stored empty list as no sources", () => {
    const text =
      '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":2,' +
      '"messages":[{"role":"assistant","content":"Да.","at":2,"sources":[]}]}]}';
    const read = parseConversations(text);
    expect(read.kind === "ok" && read.conversations[0].messages[0]).toEqual({ role: "assistant", content: "Да.", at: 2 });
  });

  // A broken list is reported, never dropped: dropping it would lose it on the next save.
  const broken: [string, string][] = [
    ["not a list", '{"document":1}'],
    ["an entry without a passage", '[{"document":1,"title":"t","heading":"h"}]'],
    ["a title that is not text", '[{"document":1,"title":5,"heading":"h","passage":3}]'],
  ];
  it.each(broken)("reports sources that are %s", (_, sources) => {
    const text =
      '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":2,' +
      `"messages":[{"role":"user","content":"?","at":1},{"role":"assistant","content":"Да.","at":2,"sources":${sources}}]}]}`;
    expect(parseConversations(text)).toEqual({
      kind: "unreadable",
      reason: "беседа 1, сообщение 2: источники записаны неверно",
    });
  });
});

describe("sources in the Markdown copy", () => {
  it("follow each answer that has them, after its stop note", () => {
    expect(conversationMarkdown(answered)).toBe(
      "# Возврат телефона\n\n## Вопрос\n\nКак вернуть телефон?\n\n" +
        "## Ответ\n\nНапишите претензию.\n\n**Источники:**\n\n" +
        "- Покупка товаров: возврат и обмен — Претензия продавцу: как составить и отправить, образец\n" +
        "- Покупка товаров: возврат и обмен — Суд по спору с магазином\n\n" +
        "## Вопрос\n\nА если не ответят?\n\n" +
        "## Ответ\n\nИдите в суд.\n\n_Ответ остановлен._\n\n**Источники:**\n\n" +
        "- Покупка товаров: возврат и обмен — Суд по спору с магазином\n\n" +
        "## Ответ\n\nБез справочника.\n",
    );
  });
});
