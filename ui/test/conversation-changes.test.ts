// The changes the window makes to the list: what each does to its own
// conversation, and that the others are left as they were.

import { describe, expect, it } from "vitest";
import {
  addAnswer,
  addQuestion,
  dropLastAnswer,
  replaceLastQuestion,
  type Change,
} from "../src/lib/conversation-changes";
import type { Conversation, Message } from "../src/lib/conversations";

const q = (content: string, at: number): Message => ({ role: "user", content, at });
const a = (content: string, at: number, extra: Partial<Message> = {}): Message => ({
  role: "assistant",
  content,
  at,
  ...extra,
});

const target = (title: string, messages: Message[]): Conversation => ({
  id: "t",
  title,
  topic: "general",
  createdAt: 1,
  updatedAt: 1,
  messages,
});
const bystander: Conversation = { ...target("Другая", [q("Вопрос", 1)]), id: "other" };

// [case, the conversation before, the change, its title, its messages, its updatedAt]
const cases: [string, Conversation, Change, string, Message[], number][] = [
  [
    "a question names an untitled conversation",
    target("", []),
    addQuestion("t", q("Как вернуть товар?", 5)),
    "Как вернуть товар?",
    [q("Как вернуть товар?", 5)],
    5,
  ],
  [
    "a question keeps a title",
    target("Возврат", [q("Первый", 2), a("Ответ", 3)]),
    addQuestion("t", q("Второй", 5)),
    "Возврат",
    [q("Первый", 2), a("Ответ", 3), q("Второй", 5)],
    5,
  ],
  [
    "an answer goes at the end",
    target("Возврат", [q("Первый", 2)]),
    addAnswer("t", a("Ответ", 7, { stopped: true })),
    "Возврат",
    [q("Первый", 2), a("Ответ", 7, { stopped: true })],
    7,
  ],
  [
    "the last answer goes for a new one",
    target("Возврат", [q("Первый", 2), a("Ответ", 3, { error: "нет" })]),
    dropLastAnswer("t"),
    "Возврат",
    [q("Первый", 2)],
    1,
  ],
  [
    "a conversation ending with a question keeps it",
    target("Возврат", [q("Первый", 2)]),
    dropLastAnswer("t"),
    "Возврат",
    [q("Первый", 2)],
    1,
  ],
  [
    "an edited question replaces the last one and what followed",
    target("Возврат", [q("Первый", 2), a("Ответ", 3), q("Второй", 4), a("Ответ 2", 5)]),
    replaceLastQuestion("t", q("Второй, точнее", 9)),
    "Возврат",
    [q("Первый", 2), a("Ответ", 3), q("Второй, точнее", 9)],
    9,
  ],
  [
    "an edit with no question changes nothing",
    target("", [a("Ответ", 3)]),
    replaceLastQuestion("t", q("Вопрос", 9)),
    "",
    [a("Ответ", 3)],
    1,
  ],
];

describe("changes of the conversations", () => {
  it.each(cases)("%s", (name, before, change, title, messages, updatedAt) => {
    const [changed, other] = change([before, bystander]);
    expect({ title: changed.title, messages: changed.messages, updatedAt: changed.updatedAt }, name).toEqual({
      title,
      messages,
      updatedAt,
    });
    expect(other, name).toBe(bystander);
  });

  it("leaves the list as it is when the conversation is gone", () => {
    const list = [bystander];
    expect(addAnswer("t", a("Ответ", 2))(list)).toEqual(list);
    expect(replaceLastQuestion("t", q("Вопрос", 2))(list)).toEqual(list);
  });
});
