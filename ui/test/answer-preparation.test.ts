// The answer prepared while a question is typed: asked for once the question
// box has rested for the pause, with what `generate` would be sent then, and
// not at all when the question was sent first or nothing can be prepared.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { preparePauseMs, useAnswerPreparation, type AnswerPreparation } from "../src/hooks/useAnswerPreparation";
import type { GenerateArgs } from "../src/lib/topics";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, type RenderedHook } from "./support/render-hook";

const argsFor = (question: string): GenerateArgs => ({ messages: [{ role: "user", content: question }], maxTokens: 512 });

let fake: FakeBridge;
let draft: GenerateArgs | null;
let hook: RenderedHook<AnswerPreparation>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge({ prepare_answer: null });
  draft = null;
  hook = renderHook(() => useAnswerPreparation(fake.bridge, () => draft));
});

afterEach(() => {
  hook.unmount();
  vi.useRealTimers();
});

// A keystroke: the box holds question now.
function type(question: string) {
  draft = argsFor(question);
  hook.current.changed();
}

describe("preparing while the question is typed", () => {
  it("asks once the box has rested for the pause, for the question as it stands then", () => {
    for (const question of ["К", "Ка", "Как вер"]) {
      type(question);
      vi.advanceTimersByTime(preparePauseMs - 1);
    }
    expect(fake.count("prepare_answer")).toBe(0);
    vi.advanceTimersByTime(1);
    expect(fake.argsOf("prepare_answer")).toEqual([argsFor("Как вер")]);

    // Typing on: the next pause prepares the longer question.
    type("Как вернуть деньги?");
    vi.advanceTimersByTime(preparePauseMs);
    expect(fake.argsOf("prepare_answer")).toEqual([argsFor("Как вер"), argsFor("Как вернуть деньги?")]);
  });

  it("asks nothing for a question sent before the pause, nor when nothing can be prepared", () => {
    type("Как вернуть деньги?");
    vi.advanceTimersByTime(preparePauseMs / 2);
    hook.current.forget();
    vi.advanceTimersByTime(preparePauseMs * 2);

    // An answer is being written, the model is not ready, or the setting is off.
    hook.current.changed();
    draft = null;
    vi.advanceTimersByTime(preparePauseMs);
    expect(fake.count("prepare_answer")).toBe(0);
  });
});
