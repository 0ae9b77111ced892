// The answer being written: one at a time, for one conversation. It starts
// with `generate`, grows with "generation-token" pieces, shows the back end's
// step from "generation-progress" until the first piece, and ends when
// `generate` answers, with the whole text or an error. Stop (the button, Esc,
// or a reload of the model) asks the back end to cancel; the answer still
// ends through `generate`, marked as stopped.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, type QuillonBridge } from "../bridge";
import { waitAfterProgress, waitStarted, type AnswerWait } from "../lib/answer-wait";
import type { Message } from "../lib/conversations";
import { shortenedFromEvent, shortenedNote } from "../lib/shortened";
import { sourcesFromEvent, type Source } from "../lib/sources";
import type { GenerateArgs } from "../lib/topics";

export interface Generation {
  conversationId: string;
  // The pieces so far.
  text: string;
  wait: AnswerWait;
  // The passages the answer draws on, once the back end has said; they go
  // with the finished answer.
  sources?: Source[];
  // The back end said it searched and found no passage (an empty list).
  noSources?: boolean;
  // What the back end cut so that the request fits the model, as a sentence.
  shortened?: string;
  stopRequested: boolean;
  // Whether the Stop has been sent a second time (see `advance`).
  cancelRepeated?: boolean;
}

export interface GenerationControl {
  // What the window shows; null when no answer is being written.
  generation: Generation | null;
  // Starts an answer unless one is being written already.
  answer: (conversationId: string, args: GenerateArgs) => void;
  stop: () => void;
  // For a reload or update of the model, which ends a running answer the way
  // Stop does but cancels it itself.
  markStopped: () => void;
  // The conversation being answered as of now, also between a change and the
  // render that shows it.
  answering: () => string | null;
}

// `onAnswered` receives the finished answer, stopped or failed included.
export function useGeneration(
  quillon: QuillonBridge,
  onAnswered: (conversationId: string, answer: Message) => void,
): GenerationControl {
  const [generation, setGeneration] = useState<Generation | null>(null);
  // The events and the Stop read and change the running answer between
  // renders, so the current one lives here; the state above is its picture.
  const running = useRef<Generation | null>(null);

  // Listening starts inside the first render, with the rest of the start-up
  // subscriptions (see App.tsx).
  useLayoutEffect(() => {
    // Both events of a running generation go through here.
    const advance = (change: (current: Generation) => Generation) => {
      const current = running.current;
      if (!current) return;
      // A generation clears the cancel flag when it starts; a Stop that came
      // before that was lost, so an event after a Stop asks once more.
      if (current.stopRequested && !current.cancelRepeated) {
        current.cancelRepeated = true;
        void quillon.invoke("cancel_generation");
      }
      const next = change(current);
      running.current = next;
      setGeneration(next);
    };
    const offProgress = quillon.listen("generation-progress", (payload) =>
      advance((current) => ({ ...current, wait: waitAfterProgress(current.wait, payload) })),
    );
    const offToken = quillon.listen("generation-token", (piece) =>
      advance((current) => ({ ...current, text: current.text + piece })),
    );
    const offSources = quillon.listen("generation-sources", (payload) =>
      advance((current) => ({
        ...current,
        sources: sourcesFromEvent(payload),
        noSources: Array.isArray(payload) && payload.length === 0,
      })),
    );
    const offShortened = quillon.listen("generation-shortened", (payload) =>
      advance((current) => {
        const shortened = shortenedFromEvent(payload);
        return shortened ? { ...current, shortened: shortenedNote(shortened) } : current;
      }),
    );
    return () => {
      offProgress();
      offToken();
      offSources();
      offShortened();
    };
  }, []);

  const stop = useCallback(() => {
    const current = running.current;
    if (!current) return;
    running.current = { ...current, stopRequested: true };
    void quillon.invoke("cancel_generation");
  }, [quillon]);

  const markStopped = useCallback(() => {
    const current = running.current;
    if (current) running.current = { ...current, stopRequested: true };
  }, []);

  // Esc stops an answer from anywhere in the window (dialogs take it first).
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && running.current && !event.defaultPrevented) {
        event.preventDefault();
        stop();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [stop]);

  const answer = useCallback(
    (conversationId: string, args: GenerateArgs) => {
      if (running.current) return;
      const started: Generation = { conversationId, text: "", wait: waitStarted, stopRequested: false };
      running.current = started;
      setGeneration(started);
      const finish = (message: Message) => {
        running.current = null;
        setGeneration(null);
        onAnswered(conversationId, message);
      };
      quillon.invoke("generate", args).then(
        (whole) => {
          const stopped = running.current?.stopRequested ?? false;
          const sources = running.current?.sources ?? [];
          const noSources = running.current?.noSources ?? false;
          const shortened = running.current?.shortened;
          finish({
            role: "assistant",
            content: whole,
            at: Date.now(),
            ...(stopped ? { stopped: true } : {}),
            ...(sources.length > 0 ? { sources } : {}),
            ...(noSources ? { noSources: true } : {}),
            ...(shortened ? { shortened } : {}),
          });
        },
        (error) => finish({ role: "assistant", content: "", error: errorText(error), at: Date.now() }),
      );
    },
    [quillon, onAnswered],
  );

  const answering = useCallback(() => running.current?.conversationId ?? null, []);

  return { generation, answer, stop, markStopped, answering };
}
