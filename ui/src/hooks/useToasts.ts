// Short notes at the bottom of the window: at most three at a time, an error
// kept longer than a confirmation so that it can be read, and an error with
// details kept until it is closed, so that they can be opened and copied.

import { useCallback, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge";
import { explainError } from "../lib/error-sentences";

export interface Toast {
  id: number;
  text: string;
  error: boolean;
  // The technical text under «Подробности», or null.
  details: string | null;
}

// How the other parts of the window tell the user something in passing.
export type Notify = (text: string, error?: boolean, details?: string | null) => void;

const shownMs = 3000;
const errorShownMs = 8000;
const keptAtOnce = 3;

export function useToasts(): { toasts: Toast[]; notify: Notify; dismiss: (id: number) => void } {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const seq = useRef(0);
  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const notify = useCallback<Notify>(
    (text, error = false, details = null) => {
      const id = ++seq.current;
      setToasts((list) => [...list.slice(-(keptAtOnce - 1)), { id, text, error, details }]);
      if (details === null) setTimeout(() => dismiss(id), error ? errorShownMs : shownMs);
    },
    [dismiss],
  );
  return { toasts, notify, dismiss };
}

// Tells of a failed action: its sentence, and the back end's text under
// «Подробности».
export function notifyFailure(notify: Notify, action: string, error: unknown): void {
  const { sentence, details } = explainError(action, errorText(error));
  notify(sentence, true, details);
}
