// The generation hook against a stand-in bridge: the pieces and the stages of
// the wait as the events bring them, how an answer ends, and the Stop, which
// is sent once more with the first event after it.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Events } from "../src/bridge";
import { useGeneration, type GenerationControl } from "../src/hooks/useGeneration";
import type { Message } from "../src/lib/conversations";
import type { GenerateArgs } from "../src/lib/topics";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, settle, type RenderedHook } from "./support/render-hook";

const args: GenerateArgs = { messages: [{ role: "user", content: "Как получить вычет?" }], maxTokens: 512, assistantId: "tax" };

let fake: FakeBridge;
let answered: [string, Message][];
let hook: RenderedHook<GenerationControl>;

beforeEach(() => {
  fake = new FakeBridge({ cancel_generation: null });
  answered = [];
  const onAnswered = (id: string, answer: Message) => answered.push([id, answer]);
  hook = renderHook(() => useGeneration(fake.bridge, onAnswered));
});

afterEach(() => hook.unmount());

// Events come from outside any render, as from the shell.
async function emit<E extends keyof Events>(event: E, payload: Events[E]) {
  fake.emit(event, payload);
  await settle();
}

async function start(conversationId = "c") {
  hook.current.answer(conversationId, args);
  await settle();
}

describe("an answer being written", () => {
  it("asks with the arguments given, grows with each piece and ends with the whole text", async () => {
    await start();
    expect(fake.argsOf("generate")).toEqual([args]);
    expect(hook.current.generation).toMatchObject({ conversationId: "c", text: "", wait: { stage: "thinking" } });
    expect(hook.current.answering()).toBe("c");

    await emit("generation-token", "Вычет ");
    await emit("generation-token", "дают за лечение.");
    expect(hook.current.generation!.text).toBe("Вычет дают за лечение.");

    fake.resolve("generate", "Вычет дают за лечение.");
    await settle();
    expect(hook.current.generation).toBeNull();
    expect(hook.current.answering()).toBeNull();
    expect(answered).toEqual([["c", { role: "assistant", content: "Вычет дают за лечение.", at: expect.any(Number) }]]);
    expect(fake.count("cancel_generation")).toBe(0);
  });

  it("shows the back end's step until the first piece", async () => {
    await start();
    await emit("generation-progress", { stage: "rewrite" });
    expect(hook.current.generation!.wait).toEqual({ stage: "rewrite" });
    await emit("generation-progress", { stage: "search" });
    expect(hook.current.generation!.wait).toEqual({ stage: "search" });
    await emit("generation-progress", { stage: "prompt", done: 459, total: 1020 });
    expect(hook.current.generation!.wait).toEqual({ stage: "prompt", done: 459, total: 1020, percent: 45 });
    // A payload the page does not understand leaves the last step shown.
    await emit("generation-progress", { stage: "sampling" } as unknown as Events["generation-progress"]);
    expect(hook.current.generation!.wait).toEqual({ stage: "prompt", done: 459, total: 1020, percent: 45 });
    await emit("generation-token", "Да");
    expect(hook.current.generation!.text).toBe("Да");
  });

  it("ends a failed answer with the back end's error and no text", async () => {
    await start();
    await emit("generation-token", "Нач");
    fake.reject("generate", "модель была выгружена во время генерации");
    await settle();
    expect(hook.current.generation).toBeNull();
    expect(answered).toEqual([
      ["c", { role: "assistant", content: "", error: "модель была выгружена во время генерации", at: expect.any(Number) }],
    ]);
    // A piece that comes late belongs to no answer.
    await emit("generation-token", "ало");
    expect(hook.current.generation).toBeNull();
    expect(answered).toHaveLength(1);
  });

  it("writes one answer at a time", async () => {
    await start("a");
    await start("b");
    expect(fake.count("generate")).toBe(1);
    expect(hook.current.generation!.conversationId).toBe("a");
    fake.resolve("generate", "Ответ");
    await settle();
    await start("b");
    expect(fake.count("generate")).toBe(2);
    expect(hook.current.answering()).toBe("b");
  });

  it("ignores the events when no answer is being written", async () => {
    await emit("generation-progress", { stage: "search" });
    await emit("generation-token", "чужое");
    expect(hook.current.generation).toBeNull();
    expect(fake.count("cancel_generation")).toBe(0);
  });

  it("stops listening when the window goes", () => {
    expect([fake.listening("generation-token"), fake.listening("generation-progress")]).toEqual([1, 1]);
    hook.unmount();
    expect([fake.listening("generation-token"), fake.listening("generation-progress")]).toEqual([0, 0]);
  });
});

// The back end clears its cancel flag when the generation starts, so a Stop
// that comes before that would be lost: the first event after a Stop, of
// either kind, sends it once more, and later events do not.
describe("Stop", () => {
  const firstEvents: [string, () => Promise<void>][] = [
    ["a progress event", () => emit("generation-progress", { stage: "rewrite" })],
    ["a piece", () => emit("generation-token", "Вы")],
  ];
  it.each(firstEvents)("made before any event is sent again with %s, and only then", async (_, first) => {
    await start();
    hook.current.stop();
    expect(fake.count("cancel_generation")).toBe(1);
    await first();
    expect(fake.count("cancel_generation")).toBe(2);
    await emit("generation-progress", { stage: "prompt", done: 10, total: 100 });
    await emit("generation-token", "чет");
    expect(fake.count("cancel_generation")).toBe(2);

    fake.resolve("generate", "Вычет");
    await settle();
    expect(answered).toEqual([["c", { role: "assistant", content: "Вычет", stopped: true, at: expect.any(Number) }]]);
  });

  it("with nothing being written sends nothing", () => {
    hook.current.stop();
    expect(fake.count("cancel_generation")).toBe(0);
  });

  it("comes from Esc anywhere in the window, unless something before took the key", async () => {
    const dialog = document.body.appendChild(document.createElement("div"));
    dialog.addEventListener("keydown", (event) => event.preventDefault());
    const esc = (target: EventTarget) => {
      const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event;
    };
    try {
      esc(document.body);
      expect(fake.count("cancel_generation")).toBe(0);
      await start();
      esc(dialog);
      expect(fake.count("cancel_generation")).toBe(0);
      expect(esc(document.body).defaultPrevented).toBe(true);
      expect(fake.count("cancel_generation")).toBe(1);
    } finally {
      dialog.remove();
    }
  });

  it("ends an answer as stopped when the model is reloaded, which cancels it itself", async () => {
    await start();
    hook.current.markStopped();
    fake.resolve("generate", "");
    await settle();
    expect(fake.count("cancel_generation")).toBe(0);
    expect(answered).toEqual([["c", { role: "assistant", content: "", stopped: true, at: expect.any(Number) }]]);
  });
});
