// What the page shows between Send and the first piece of an answer. On a
// real model that wait lasts tens of seconds: the back end rewrites the
// question into a search query, searches the corpus, then evaluates a long
// prompt, and tells the page with a "generation-progress" event at each step.
// Any step may be skipped, so every event stands on its own.

export type AnswerWait =
  // Before the first progress event.
  | { stage: "thinking" }
  | { stage: "rewrite" }
  | { stage: "search" }
  // `percent` is done / total rounded down, 0 to 100.
  | { stage: "prompt"; done: number; total: number; percent: number };

export const waitStarted: AnswerWait = { stage: "thinking" };

// The wait after a "generation-progress" payload. A payload the page does not
// understand (a stage it does not know, counts that make no sense) leaves the
// wait as it was: the page keeps showing the last step it knew of.
export function waitAfterProgress(wait: AnswerWait, payload: unknown): AnswerWait {
  if (typeof payload !== "object" || payload === null) return wait;
  const { stage, done, total } = payload as Record<string, unknown>;
  switch (stage) {
    case "rewrite":
    case "search":
      return { stage };
    case "prompt": {
      if (typeof done !== "number" || typeof total !== "number") return wait;
      if (!Number.isFinite(done) || !Number.isFinite(total) || total < 1 || done < 0) return wait;
      const clamped = Math.min(done, total);
      // Multiplied first, so that 29 of 100 is 29 and not 28.999….
      return { stage: "prompt", done: clamped, total, percent: Math.floor((clamped * 100) / total) };
    }
    default:
      return wait;
  }
}

// The line shown in place of the answer.
export function waitLine(wait: AnswerWait): string {
  switch (wait.stage) {
    case "thinking":
      return "Думаем над ответом…";
    case "rewrite":
      return "Уточняем вопрос…";
    case "search":
      return "Ищем в справочнике…";
    case "prompt":
      return `Читаем материалы: ${wait.percent} %`;
  }
}

// What a screen reader hears: the step, without the number, so that the
// polite status line speaks once per step and not once per percent.
export function waitAnnouncement(wait: AnswerWait): string {
  return wait.stage === "prompt" ? "Читаем материалы…" : waitLine(wait);
}
