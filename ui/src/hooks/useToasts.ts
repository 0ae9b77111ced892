// Short notes at the bottom of the window: at most three at a time, an error
// kept longer than a confirmation so that it can be read.

import { useCallback, useRef, useState } from "preact/hooks";

export interface Toast {
  id: number;
  text: string;
  error: boolean;
}

// How the other parts of the window tell the user something in passing.
export type Notify = (text: string, error?: boolean) => void;

const shownMs = 3000;
const errorShownMs = 8000;
const keptAtOnce = 3;

export function useToasts(): { toasts: Toast[]; notify: Notify } {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const seq = useRef(0);
  const notify = useCallback<Notify>((text, error = false) => {
    const id = ++seq.current;
    setToasts((list) => [...list.slice(-(keptAtOnce - 1)), { id, text, error }]);
    setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), error ? errorShownMs : shownMs);
  }, []);
  return { toasts, notify };
}
