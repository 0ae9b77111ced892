// The changes the window makes to the list of conversations, each one a
// function from the list to the next list for the conversation store. The
// conversations a change is not about stay the same objects; a change whose
// conversation is missing gives the list unchanged.

import { titleFromQuestion, type Conversation, type Message } from "./conversations";
import type { TopicId } from "./topics";

export type Change = (list: Conversation[]) => Conversation[];

function inConversation(id: string, edit: (conversation: Conversation) => Conversation): Change {
  return (list) => list.map((c) => (c.id === id ? edit(c) : c));
}

// A conversation that exists from its first question on, named after it.
export function addConversation(conversation: Conversation, question: Message): Change {
  return (list) => [...list, { ...conversation, title: titleFromQuestion(question.content), messages: [question] }];
}

// A question at the end; an untitled conversation is named after it.
export function addQuestion(id: string, question: Message): Change {
  return inConversation(id, (c) => ({
    ...c,
    title: c.title || titleFromQuestion(question.content),
    updatedAt: question.at,
    messages: [...c.messages, question],
  }));
}

export function addAnswer(id: string, answer: Message): Change {
  return inConversation(id, (c) => ({ ...c, updatedAt: answer.at, messages: [...c.messages, answer] }));
}

// The last answer taken away, to be written again; a conversation that ends
// with a question stays as it is.
export function dropLastAnswer(id: string): Change {
  return inConversation(id, (c) =>
    c.messages[c.messages.length - 1]?.role === "assistant" ? { ...c, messages: c.messages.slice(0, -1) } : c,
  );
}

// The last question replaced, with everything after it gone.
export function replaceLastQuestion(id: string, question: Message): Change {
  return inConversation(id, (c) => {
    const last = c.messages.map((m) => m.role).lastIndexOf("user");
    if (last < 0) return c;
    return { ...c, updatedAt: question.at, messages: [...c.messages.slice(0, last), question] };
  });
}

export function rename(id: string, title: string): Change {
  return inConversation(id, (c) => ({ ...c, title }));
}

export function changeTopic(id: string, topic: TopicId): Change {
  return inConversation(id, (c) => ({ ...c, topic }));
}

export function removeConversation(id: string): Change {
  return (list) => list.filter((c) => c.id !== id);
}
