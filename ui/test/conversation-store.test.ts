// The conversation store hook against a stand-in bridge: what it reads at
// start, when it saves and what, and that an unreadable stored text is never
// saved over until the user starts a new list.

import { beforeEach, describe, expect, it } from "vitest";
import { useConversationStore, type ConversationStore } from "../src/hooks/useConversationStore";
import { addConversation, rename } from "../src/lib/conversation-changes";
import { newConversation, parseConversations, serializeConversations, type Conversation } from "../src/lib/conversations";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, settle, type RenderedHook } from "./support/render-hook";

const stored: Conversation = {
  id: "a",
  title: "Вычет за лечение",
  topic: "tax",
  createdAt: 1,
  updatedAt: 2,
  messages: [{ role: "user", content: "Как получить вычет?", at: 2 }],
};
const another = newConversation("b", "gov", 10);
const question = { role: "user" as const, content: "Как оформить пособие?", at: 11 };

let fake: FakeBridge;
let told: [string, boolean | undefined, (string | null)?][];
let hook: RenderedHook<ConversationStore>;

beforeEach(() => {
  fake = new FakeBridge();
  told = [];
  const notify = (text: string, error?: boolean, details?: string | null) =>
    told.push(details === undefined ? [text, error] : [text, error, details]);
  hook = renderHook(() => useConversationStore(fake.bridge, notify));
  return () => hook.unmount();
});

async function load(text: string) {
  fake.resolve("load_conversations", text);
  await settle();
}

// The list in each save, in order.
const saved = () => fake.argsOf("save_conversations").map((a) => parseConversations(a.data));

describe("the conversation store", () => {
  it("reads the stored list, then saves the whole list after each change, one save at a time", async () => {
    expect(hook.current.store).toEqual({ kind: "loading" });
    expect(fake.count("load_conversations")).toBe(1);
    await load(serializeConversations([stored]));
    expect(hook.current.store).toEqual({ kind: "ok" });
    expect(hook.current.conversations).toEqual([stored]);

    hook.current.change(rename("a", "Первое"));
    // The latest list is there at once, before any render.
    expect(hook.current.current()[0].title).toBe("Первое");
    hook.current.change(rename("a", "Второе"));
    await settle();
    expect(hook.current.conversations[0].title).toBe("Второе");
    // The second save waits for the first, so they cannot land out of order.
    expect(fake.count("save_conversations")).toBe(1);
    fake.resolve("save_conversations", null);
    await settle();
    expect(saved()).toEqual([
      { kind: "ok", conversations: [{ ...stored, title: "Первое" }] },
      { kind: "ok", conversations: [{ ...stored, title: "Второе" }] },
    ]);
    expect(told).toEqual([]);
  });

  it("starts with no conversations on a first start and saves the first one", async () => {
    await load("");
    expect(hook.current.store).toEqual({ kind: "ok" });
    expect(hook.current.conversations).toEqual([]);
    hook.current.change(addConversation(another, question));
    await settle();
    expect(saved()).toEqual([
      { kind: "ok", conversations: [{ ...another, title: question.content, messages: [question] }] },
    ]);
  });

  const unreadable: [string, string, string][] = [
    ["not JSON", '{"version":1,', "текст файла не является JSON"],
    [
      "written by a newer version",
      '{"version":2,"conversations":[]}',
      "файл записан более новой версией программы (версия 2)",
    ],
    ["a broken entry", '{"version":1,"conversations":[{"id":"a"}]}', "беседа 1: нет списка сообщений"],
  ];
  it.each(unreadable)("keeps a stored text that is %s and saves nothing over it", async (_, text, reason) => {
    await load(text);
    expect(hook.current.store).toEqual({ kind: "unreadable", reason, text });
    // New conversations still work, in memory only.
    hook.current.change(addConversation(another, question));
    await settle();
    expect(hook.current.conversations.map((c) => c.id)).toEqual(["b"]);
    expect(fake.count("save_conversations")).toBe(0);

    // Until the user starts a new list: then the list as it is now replaces the text.
    hook.current.startNewList();
    await settle();
    expect(hook.current.store).toEqual({ kind: "ok" });
    expect(saved()).toEqual([
      { kind: "ok", conversations: [{ ...another, title: question.content, messages: [question] }] },
    ]);
  });

  it("saves nothing when the stored list could not be read at all", async () => {
    fake.reject("load_conversations", "read(conversations.json): Permission denied");
    await settle();
    expect(hook.current.store).toEqual({ kind: "failed", error: "read(conversations.json): Permission denied" });
    hook.current.change(addConversation(another, question));
    await settle();
    expect(hook.current.conversations).toHaveLength(1);
    expect(fake.count("save_conversations")).toBe(0);
  });

  it("tells of a failed save and saves the next change all the same", async () => {
    await load(serializeConversations([stored]));
    hook.current.change(rename("a", "Первое"));
    await settle();
    fake.reject("save_conversations", "write(conversations.json): No space left on device");
    await settle();
    expect(told).toEqual([
      [
        "Не удалось сохранить беседы: на диске закончилось место; освободите место и повторите.",
        true,
        "write(conversations.json): No space left on device",
      ],
    ]);

    hook.current.change(rename("a", "Второе"));
    await settle();
    expect(fake.count("save_conversations")).toBe(2);
    expect(saved()[1]).toEqual({ kind: "ok", conversations: [{ ...stored, title: "Второе" }] });
  });
});
