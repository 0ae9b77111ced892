// The answer prepared while the person types: once the question box has not
// changed for a pause, the back end is asked to do everything `generate`
// would do before its first piece for the question as it stands
// (`prepare_answer`), so that Send finds it done. Nothing on the page changes
// meanwhile. A newer preparation, an answer, a Stop or a model change makes
// the back end drop the one it is doing.

import { useCallback, useEffect, useRef } from "preact/hooks";
import type { QuillonBridge } from "../bridge";
import type { GenerateArgs } from "../lib/topics";

// How long the question must stay as it is. Shorter asks for drafts that are
// still changing (each costs the question's rewrite); longer leaves less of
// the time between the last key and Send.
export const preparePauseMs = 600;

export interface AnswerPreparation {
  // The question box changed; `argsNow` is asked after the pause for what
  // `generate` would be sent then, null when nothing should be prepared.
  changed: () => void;
  // The question was sent (or the box emptied): no preparation is due.
  forget: () => void;
}

export function useAnswerPreparation(quillon: QuillonBridge, argsNow: () => GenerateArgs | null): AnswerPreparation {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The latest closure, which reads the conversation and settings as drawn.
  const latest = useRef(argsNow);
  latest.current = argsNow;

  const forget = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const changed = useCallback(() => {
    forget();
    timer.current = setTimeout(() => {
      timer.current = null;
      const args = latest.current();
      if (args === null) return;
      // A draft prepared before costs the back end next to nothing again. A
      // failed preparation says nothing: `generate` will say it again.
      quillon.invoke("prepare_answer", args).then(
        () => undefined,
        () => undefined,
      );
    }, preparePauseMs);
  }, [quillon, forget]);

  useEffect(() => forget, [forget]);
  return { changed, forget };
}
