// The list of conversations and its stored form. The back end keeps the text
// in "conversations.json" without looking at it; this module owns the format:
//
//   {"version":1,"conversations":[{"id","title","topic","createdAt","updatedAt",
//     "messages":[{"role","content","at", "error"?, "stopped"?, "sources"?, "noSources"?, "shortened"?}]}]}
//
// "sources" is on an answer that drew on the reference:
// [{"document","title","heading","passage"}], as the back end named them;
// "noSources": true on an answer for which the reference was searched and
// had no section that matched. Records written before answers had sources
// are the same version: a message without either key is an answer without
// sources.
//
// A stored text that cannot be read is never replaced behind the user's back:
// the caller keeps it and saves nothing until the user decides.

import { isDocumentSource, sourcesFromRecord, sourcesMarkdown, type Source } from "./sources";
import { parseTopic, type ChatTurn, type TopicId } from "./topics";
import { explainError } from "./error-sentences";

export const storeVersion = 1;

export interface Message {
  role: "user" | "assistant";
  content: string;
  at: number;
  // An answer that failed: the error text; content is then empty.
  error?: string;
  // An answer that the user stopped before its end.
  stopped?: boolean;
  // The passages of the reference the answer drew on, in the prompt's order;
  // absent when there were none.
  sources?: Source[];
  // The reference was searched for the answer and no section matched well
  // enough to be given to the model.
  noSources?: boolean;
  // What was cut so that the request fit the model (a sentence); absent when
  // nothing was.
  shortened?: string;
}

// What the page says under an answer for which the reference had nothing.
export const noSourcesNote = "В справочнике не нашлось подходящего раздела";

export interface Conversation {
  id: string;
  // Empty until the first question names it (or the user does).
  title: string;
  topic: TopicId;
  createdAt: number;
  updatedAt: number;
  messages: Message[];
}

export type LoadResult =
  | { kind: "empty" }
  | { kind: "ok"; conversations: Conversation[] }
  | { kind: "unreadable"; reason: string };

export const untitled = "Новая беседа";
const titleLength = 60;

export function displayTitle(conversation: Conversation): string {
  return conversation.title.trim() === "" ? untitled : conversation.title;
}

// A title from the first question: one line, cut at a word near 60 characters.
export function titleFromQuestion(question: string): string {
  const line = question.replace(/\s+/g, " ").trim();
  if (line.length <= titleLength) return line;
  const cut = line.slice(0, titleLength);
  const space = cut.lastIndexOf(" ");
  return `${(space > titleLength / 2 ? cut.slice(0, space) : cut).trimEnd()}…`;
}

export function newConversation(id: string, topic: TopicId, now: number): Conversation {
  return { id, title: "", topic, createdAt: now, updatedAt: now, messages: [] };
}

// Newest first, by the last change.
export function sortedByRecent(conversations: readonly Conversation[]): Conversation[] {
  return [...conversations].sort((a, b) => b.updatedAt - a.updatedAt || b.createdAt - a.createdAt);
}

function fold(text: string): string {
  return text.toLocaleLowerCase("ru-RU").replace(/ё/g, "е");
}

// Conversations whose title or any message holds the query (case and ё/е
// ignored), newest first. An empty query matches everything.
export function searchConversations(conversations: readonly Conversation[], query: string): Conversation[] {
  const needle = fold(query.trim());
  const sorted = sortedByRecent(conversations);
  if (needle === "") return sorted;
  return sorted.filter(
    (c) => fold(displayTitle(c)).includes(needle) || c.messages.some((m) => fold(m.content).includes(needle)),
  );
}

// The turns handed to the model: failed answers are left out, as is
// anything empty.
export function turnsForModel(messages: readonly Message[]): ChatTurn[] {
  return messages
    .filter((m) => m.error === undefined && m.content.trim() !== "")
    .map((m) => ({ role: m.role, content: m.content }));
}

// The conversation as Markdown, for the clipboard.
// `documents`: the names of the files attached to the conversation, listed
// under the title (their text stays out of the copy).
export function conversationMarkdown(conversation: Conversation, documents: readonly string[] = []): string {
  const parts = [`# ${displayTitle(conversation)}`];
  if (documents.length > 0) parts.push(`**Документы беседы:**\n\n${documents.map((name) => `- ${name}`).join("\n")}`);
  for (const m of conversation.messages) {
    if (m.role === "user") parts.push(`## Вопрос\n\n${m.content}`);
    else if (m.error !== undefined)
      parts.push(`## Ответ\n\n_${explainError("Не удалось получить ответ", m.error).sentence}_`);
    else {
      const stopped = m.stopped ? "\n\n_Ответ остановлен._" : "";
      const sources = m.sources?.length
        ? `\n\n${sourcesMarkdown(m.sources)}`
        : m.noSources
          ? `\n\n_${noSourcesNote}_`
          : "";
      parts.push(`## Ответ\n\n${m.content}${stopped}${sources}`);
    }
  }
  return `${parts.join("\n\n")}\n`;
}

export function serializeConversations(conversations: readonly Conversation[]): string {
  return JSON.stringify({
    version: storeVersion,
    conversations: conversations.map((c) => ({
      id: c.id,
      title: c.title,
      topic: c.topic,
      createdAt: c.createdAt,
      updatedAt: c.updatedAt,
      messages: c.messages.map((m) => {
        const out: Record<string, unknown> = { role: m.role, content: m.content, at: m.at };
        if (m.error !== undefined) out.error = m.error;
        if (m.stopped) out.stopped = true;
        if (m.shortened) out.shortened = m.shortened;
        if (m.sources?.length) {
          out.sources = m.sources.map((s) =>
            isDocumentSource(s)
              ? { attachment: s.attachment, name: s.name, page: s.page, passage: s.passage }
              : { document: s.document, title: s.title, heading: s.heading, passage: s.passage },
          );
        }
        if (m.noSources) out.noSources = true;
        return out;
      }),
    })),
  });
}

class Unreadable extends Error {}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown, what: string): string {
  if (typeof value !== "string") throw new Unreadable(`${what}: ожидался текст`);
  return value;
}

function time(value: unknown, what: string): number {
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Unreadable(`${what}: ожидалось время`);
  return value;
}

function readMessage(value: unknown, where: string): Message {
  if (!isObject(value)) throw new Unreadable(`${where}: ожидался объект`);
  const role = value.role;
  if (role !== "user" && role !== "assistant") throw new Unreadable(`${where}: неизвестная роль`);
  const message: Message = { role, content: text(value.content, where), at: time(value.at, where) };
  if (value.error !== undefined) message.error = text(value.error, where);
  if (value.stopped === true) message.stopped = true;
  if (typeof value.shortened === "string" && value.shortened !== "") message.shortened = value.shortened;
  if (value.sources !== undefined) {
    const sources = sourcesFromRecord(value.sources);
    if (sources === null) throw new Unreadable(`${where}: источники записаны неверно`);
    if (sources.length > 0) message.sources = sources;
  }
  if (value.noSources === true && message.sources === undefined) message.noSources = true;
  return message;
}

function readConversation(value: unknown, index: number): Conversation {
  const where = `беседа ${index + 1}`;
  if (!isObject(value)) throw new Unreadable(`${where}: ожидался объект`);
  if (!Array.isArray(value.messages)) throw new Unreadable(`${where}: нет списка сообщений`);
  return {
    id: text(value.id, where),
    title: text(value.title, where),
    topic: parseTopic(value.topic),
    createdAt: time(value.createdAt, where),
    updatedAt: time(value.updatedAt, where),
    messages: value.messages.map((m, i) => readMessage(m, `${where}, сообщение ${i + 1}`)),
  };
}

// Reads the stored text. An empty text is a first start. Anything that is not
// a list of this version's shape is unreadable, with the reason in Russian.
export function parseConversations(stored: string): LoadResult {
  if (stored.trim() === "") return { kind: "empty" };
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return { kind: "unreadable", reason: "текст файла не является JSON" };
  }
  if (!isObject(value) || typeof value.version !== "number") {
    return { kind: "unreadable", reason: "в файле нет номера версии" };
  }
  if (value.version > storeVersion) {
    return { kind: "unreadable", reason: `файл записан более новой версией программы (версия ${value.version})` };
  }
  if (value.version !== storeVersion) {
    return { kind: "unreadable", reason: `неизвестная версия файла (${value.version})` };
  }
  if (!Array.isArray(value.conversations)) return { kind: "unreadable", reason: "в файле нет списка бесед" };
  try {
    const conversations = value.conversations.map(readConversation);
    const ids = new Set(conversations.map((c) => c.id));
    if (ids.size !== conversations.length) return { kind: "unreadable", reason: "в файле повторяются беседы" };
    return { kind: "ok", conversations };
  } catch (error) {
    if (error instanceof Unreadable) return { kind: "unreadable", reason: error.message };
    throw error;
  }
}
