import { describe, expect, it } from "vitest";
import {
  conversationMarkdown,
  parseConversations,
  searchConversations,
  serializeConversations,
  sortedByRecent,
  storeVersion,
  titleFromQuestion,
  turnsForModel,
  type Conversation,
} from "../src/lib/conversations";

const sample: Conversation[] = [
  {
    id: "a",
    title: "Возврат телефона",
    topic: "general",
    createdAt: 1000,
    updatedAt: 5000,
    messages: [
      { role: "user", content: "Как вернуть телефон?", at: 1000 },
      { role: "assistant", content: "Напишите **претензию** продавцу.", at: 1100 },
    ],
  },
  {
    id: "b",
    title: "",
    topic: "tax",
    createdAt: 2000,
    updatedAt: 9000,
    messages: [
      { role: "user", content: "Вычет за лечение ёлки", at: 2000 },
      { role: "assistant", content: "", error: "join error: boom", at: 2100 },
      { role: "assistant", content: "Половина ответа", stopped: true, at: 2200 },
    ],
  },
];

describe("stored conversations", () => {
  it("round-trips through the stored text with a version field", () => {
    const text = serializeConversations(sample);
    const value = JSON.parse(text);
    expect(value.version).toBe(storeVersion);
    expect(Object.keys(value)).toEqual(["version", "conversations"]);
    expect(parseConversations(text)).toEqual({ kind: "ok", conversations: sample });
  });

  it("keeps only the keys a message uses", () => {
    const value = JSON.parse(serializeConversations(sample));
    expect(value.conversations[1].messages[1]).toEqual({ role: "assistant", content: "", at: 2100, error: "join error: boom" });
    expect(value.conversations[0].messages[0]).toEqual({ role: "user", content: "Как вернуть телефон?", at: 1000 });
  });

  it("reads an empty text as a first start", () => {
    expect(parseConversations("")).toEqual({ kind: "empty" });
    expect(parseConversations("  \n")).toEqual({ kind: "empty" });
  });

  // Every case here must be reported, never read as an empty list, so that
  // the caller keeps the file instead of overwriting it.
  const unreadable: [string, string, string][] = [
    ["not JSON", "{conversations: [", "текст файла не является JSON"],
    ["a bare list", "[]", "в файле нет номера версии"],
    ["no version", '{"conversations":[]}', "в файле нет номера версии"],
    ["a newer version", '{"version":2,"conversations":[]}', "файл записан более новой версией программы (версия 2)"],
    ["version zero", '{"version":0,"conversations":[]}', "неизвестная версия файла (0)"],
    ["no list", '{"version":1}', "в файле нет списка бесед"],
    ["a conversation without messages", '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":1}]}', "беседа 1: нет списка сообщений"],
    [
      "an unknown role",
      '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":1,"messages":[{"role":"system","content":"","at":1}]}]}',
      "беседа 1, сообщение 1: неизвестная роль",
    ],
    [
      "a content that is not text",
      '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":1,"messages":[{"role":"user","content":5,"at":1}]}]}',
      "беседа 1, сообщение 1: ожидался текст",
    ],
    [
      "a repeated id",
      '{"version":1,"conversations":[{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":1,"messages":[]},{"id":"x","title":"","topic":"tax","createdAt":1,"updatedAt":1,"messages":[]}]}',
      "в файле повторяются беседы",
    ],
  ];
  it.each(unreadable)("reports %s as unreadable", (_name, text, reason) => {
    expect(parseConversations(text)).toEqual({ kind: "unreadable", reason });
  });

  it("reads an unknown topic as the general one", () => {
    const text = '{"version":1,"conversations":[{"id":"x","title":"t","topic":"law","createdAt":1,"updatedAt":2,"messages":[]}]}';
    const read = parseConversations(text);
    expect(read.kind === "ok" && read.conversations[0].topic).toBe("general");
  });
});

describe("the list", () => {
  it("puts the newest change first", () => {
    expect(sortedByRecent(sample).map((c) => c.id)).toEqual(["b", "a"]);
  });

  const searches: [string, string[]][] = [
    ["", ["b", "a"]],
    ["возврат", ["a"]],
    ["ПРЕТЕНЗИЮ", ["a"]],
    ["елки", ["b"]],
    ["новая беседа", ["b"]],
    ["ипотека", []],
  ];
  it.each(searches)("search %j finds %j", (query, ids) => {
    expect(searchConversations(sample, query).map((c) => c.id)).toEqual(ids);
  });
});

describe("titles", () => {
  const cases: [string, string][] = [
    ["Как вернуть телефон?", "Как вернуть телефон?"],
    ["  Две\nстроки\tвопроса ", "Две строки вопроса"],
    [
      "Как получить налоговый вычет за лечение зубов, если я оплатил его картой мужа?",
      "Как получить налоговый вычет за лечение зубов, если я…",
    ],
    ["Ж".repeat(70), `${"Ж".repeat(60)}…`],
  ];
  it.each(cases)("%j gives %j", (question, title) => {
    expect(titleFromQuestion(question)).toBe(title);
  });
});

describe("what the model is given", () => {
  it("leaves out failed and empty answers", () => {
    expect(turnsForModel(sample[1].messages)).toEqual([
      { role: "user", content: "Вычет за лечение ёлки" },
      { role: "assistant", content: "Половина ответа" },
    ]);
  });
});

describe("an answer the reference had nothing for", () => {
  const nothing: Conversation = {
    ...sample[0],
    messages: [
      { role: "user", content: "Можно спросить?", at: 1000 },
      { role: "assistant", content: "Конечно.", at: 1100, noSources: true },
    ],
  };

  it("keeps its mark through the stored text, and only its own", () => {
    const text = serializeConversations([nothing, sample[1]]);
    expect(JSON.parse(text).conversations[0].messages[1].noSources).toBe(true);
    expect(text.match(/noSources/g)).toHaveLength(1);
    expect(parseConversations(text)).toEqual({ kind: "ok", conversations: [nothing, sample[1]] });
  });

  it("says so in the Markdown copy", () => {
    expect(conversationMarkdown(nothing)).toContain(
      "## Ответ\n\nКонечно.\n\n_В справочнике не нашлось подходящего раздела_\n",
    );
  });
});

describe("Markdown copy", () => {
  it("writes questions, answers, errors and stops", () => {
    expect(conversationMarkdown(sample[1])).toBe(
      "# Новая беседа\n\n## Вопрос\n\nВычет за лечение ёлки\n\n## Ответ\n\n_Не удалось получить ответ: повторите ещё раз; если не выйдет, перезапустите программу._\n\n" +
        "## Ответ\n\nПоловина ответа\n\n_Ответ остановлен._\n",
    );
  });

  it("lists the conversation's documents by name under the title", () => {
    const markdown = conversationMarkdown(sample[1], ["Кредитный договор.pdf", "Чек.txt"]);
    const plain = conversationMarkdown(sample[1]);
    const title = plain.split("\n\n")[0];
    expect(markdown).toBe(
      `${title}\n\n**Документы беседы:**\n\n- Кредитный договор.pdf\n- Чек.txt${plain.slice(title.length)}`,
    );
  });
});
