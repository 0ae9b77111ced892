import { describe, expect, it } from "vitest";
import { generateArgs, parseTopic, topics, type TopicId } from "../src/lib/topics";

describe("topics", () => {
  it("lists the four topics in order with their Russian names", () => {
    expect(topics.map((t) => [t.id, t.label])).toEqual([
      ["general", "Общие вопросы"],
      ["tax", "Налоги"],
      ["gov", "Госуслуги"],
      ["finance", "Финансы"],
    ]);
  });

  const mapping: [TopicId, string | undefined][] = [
    ["general", undefined],
    ["tax", "tax"],
    ["gov", "gov"],
    ["finance", "finance"],
  ];
  it.each(mapping)("%s sends assistantId %j", (topic, assistantId) => {
    const args = generateArgs([{ role: "user", content: "?" }], 512, topic);
    expect(args.assistantId).toBe(assistantId);
    expect("assistantId" in args).toBe(assistantId !== undefined);
    expect("seed" in args).toBe(false);
    expect(args.maxTokens).toBe(512);
  });

  it("sends a seed only when one is given", () => {
    expect(generateArgs([], 1, "tax", 7)).toEqual({ messages: [], maxTokens: 1, seed: 7, assistantId: "tax" });
  });

  it("reads an unknown stored topic as the general one", () => {
    expect(parseTopic("tax")).toBe("tax");
    expect(parseTopic("Tax")).toBe("general");
    expect(parseTopic(undefined)).toBe("general");
  });
});
