// The question form: one conversation kept in memory, the answer streamed
// piece by piece from "generation-token" events, and a Stop button. The
// answer is shown as text, never as HTML.

import { bridge } from "./bridge";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

// The most tokens one answer may take.
const answerBudget = 4096;

export type AnswerState = "idle" | "streaming" | "done" | "stopped" | "failed";

export function describeAnswerState(state: AnswerState, error = ""): string {
  switch (state) {
    case "streaming":
      return "Пишем ответ…";
    case "done":
      return "";
    case "stopped":
      return "Ответ остановлен.";
    case "failed":
      return `Не удалось ответить: ${error}`;
    default:
      return "";
  }
}

export function startChat(): void {
  const quillon = bridge();
  const form = document.getElementById("ask") as HTMLFormElement;
  const question = document.getElementById("question") as HTMLTextAreaElement;
  const send = document.getElementById("send") as HTMLButtonElement;
  const stop = document.getElementById("stop") as HTMLButtonElement;
  const answer = document.getElementById("answer") as HTMLDivElement;
  const state = document.getElementById("answer-state") as HTMLParagraphElement;

  const conversation: ChatMessage[] = [];
  let streaming = false;
  let stopRequested = false;

  const show = (next: AnswerState, error = ""): void => {
    state.dataset.state = next;
    state.textContent = describeAnswerState(next, error);
    send.disabled = next === "streaming";
    stop.disabled = next !== "streaming";
  };

  // Pieces carry no request id; only one answer is ever asked for at a time.
  quillon.listen<string>("generation-token", (piece) => {
    if (streaming) answer.textContent += piece;
  });

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const text = question.value.trim();
    if (!text || streaming) return;
    conversation.push({ role: "user", content: text });
    question.value = "";
    answer.textContent = "";
    streaming = true;
    stopRequested = false;
    show("streaming");
    quillon
      .invoke<string>("generate", { messages: conversation, maxTokens: answerBudget })
      .then((whole) => {
        streaming = false;
        answer.textContent = whole;
        conversation.push({ role: "assistant", content: whole });
        show(stopRequested ? "stopped" : "done");
      })
      .catch((error: unknown) => {
        streaming = false;
        conversation.pop();
        show("failed", String(error));
      });
  });

  stop.addEventListener("click", () => {
    if (!streaming) return;
    stopRequested = true;
    void quillon.invoke("cancel_generation");
  });

  question.addEventListener("keydown", (event) => {
    // Enter sends, Shift+Enter starts a new line.
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
}
