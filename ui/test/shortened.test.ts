import { describe, expect, it } from "vitest";
import { shortenedFromEvent, shortenedNote } from "../src/lib/shortened";

describe("shortenedNote", () => {
  const cases: { name: string; payload: unknown; note: string | null }[] = [
    {
      name: "a shorter answer and no passages",
      payload: { passages: 0, found: 3, maxTokens: 384, requestedMaxTokens: 1024 },
      note: "У этой модели короткий контекст: ответ ограничен 384 токенами, а найденные разделы справочника в запрос не вошли.",
    },
    {
      name: "one passage of three",
      payload: { passages: 1, found: 3, maxTokens: 1024, requestedMaxTokens: 1024 },
      note: "У этой модели короткий контекст: из найденных разделов справочника в запрос вошло 1 из 3.",
    },
    {
      name: "21 tokens",
      payload: { passages: 0, found: 0, maxTokens: 21, requestedMaxTokens: 1024 },
      note: "У этой модели короткий контекст: ответ ограничен 21 токеном.",
    },
    { name: "not a payload", payload: { passages: "1" }, note: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const shortened = shortenedFromEvent(c.payload);
      expect(shortened === null ? null : shortenedNote(shortened)).toBe(c.note);
    });
  }
});
