// What the back end cut from a request so that it fits the model's context
// ("generation-shortened"), as one sentence for the answer.

import { countOf, type NounForms } from "./plural";

export interface Shortened {
  passages: number;
  found: number;
  maxTokens: number;
  requestedMaxTokens: number;
}

const tokensInstrumental: NounForms = { one: "токеном", few: "токенами", many: "токенами" };

// The payload when it is one, else null.
export function shortenedFromEvent(payload: unknown): Shortened | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const numbers = ["passages", "found", "maxTokens", "requestedMaxTokens"].map((k) => p[k]);
  if (!numbers.every((n) => typeof n === "number" && Number.isInteger(n) && n >= 0)) return null;
  const [passages, found, maxTokens, requestedMaxTokens] = numbers as number[];
  return { passages, found, maxTokens, requestedMaxTokens };
}

export function shortenedNote(s: Shortened): string {
  const parts: string[] = [];
  if (s.maxTokens < s.requestedMaxTokens) parts.push(`ответ ограничен ${countOf(s.maxTokens, tokensInstrumental)}`);
  if (s.passages < s.found) {
    parts.push(
      s.passages === 0
        ? "найденные разделы справочника в запрос не вошли"
        : `из найденных разделов справочника в запрос вошло ${s.passages} из ${s.found}`,
    );
  }
  if (parts.length === 0) return "";
  return `У этой модели короткий контекст: ${parts.join(", а ")}.`;
}
