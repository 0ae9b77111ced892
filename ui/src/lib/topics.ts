// The four topics a conversation can have. Each one but the general topic
// selects its own system prompt in the back end through "assistantId".

export type TopicId = "general" | "tax" | "gov" | "finance";

export interface Topic {
  id: TopicId;
  label: string;
  // What goes into "assistantId"; the general topic sends none.
  assistantId: string | null;
  hint: string;
}

export const topics: readonly Topic[] = [
  { id: "general", label: "Общие вопросы", assistantId: null, hint: "Права потребителя и всё остальное" },
  { id: "tax", label: "Налоги", assistantId: "tax", hint: "Вычеты, декларации, НДФЛ" },
  { id: "gov", label: "Госуслуги", assistantId: "gov", hint: "Документы, пособия, обращения" },
  { id: "finance", label: "Финансы", assistantId: "finance", hint: "Кредиты, вклады, бюджет" },
];

export const defaultTopic: TopicId = "general";

export function topicById(id: TopicId): Topic {
  return topics.find((topic) => topic.id === id) ?? topics[0];
}

// A stored topic that this version does not know falls back to the general one.
export function parseTopic(value: unknown): TopicId {
  return topics.some((topic) => topic.id === value) ? (value as TopicId) : defaultTopic;
}

export interface ChatTurn {
  role: string;
  content: string;
}

export interface GenerateArgs {
  messages: ChatTurn[];
  maxTokens: number;
  seed?: number;
  assistantId?: string;
  // The conversation whose attached documents the answer draws on.
  conversation?: string;
}

// The arguments of one `generate` call; keys that do not apply are left out.
export function generateArgs(
  messages: ChatTurn[],
  maxTokens: number,
  topic: TopicId,
  seed?: number,
  conversation?: string,
): GenerateArgs {
  const args: GenerateArgs = { messages, maxTokens };
  if (conversation !== undefined) args.conversation = conversation;
  if (seed !== undefined) args.seed = seed;
  const assistantId = topicById(topic).assistantId;
  if (assistantId !== null) args.assistantId = assistantId;
  return args;
}
