import { useLayoutEffect, useRef } from "preact/hooks";
import { returnFocus } from "../lib/return-focus";

interface Props {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

// A modal question with two answers. Esc and the backdrop cancel; focus starts
// on the safe answer and stays inside while the dialog is open.
export function ConfirmDialog({ title, text, confirmLabel, onConfirm, onCancel }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  // A layout effect, for the reason told at DocumentReader's.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    cancel.current?.focus();
    // Whatever moves the focus out (a key whose modifiers the handler below
    // did not see, a click on the page behind), it comes back in: to the
    // far end from where it left.
    let inside: Element | null = cancel.current;
    const keepInside = (event: FocusEvent) => {
      const dialog = box.current;
      if (!dialog) return;
      if (dialog.contains(event.target as Node)) {
        inside = event.target as Element;
        return;
      }
      const buttons = Array.from(dialog.querySelectorAll<HTMLElement>("button"));
      (inside === buttons[0] ? buttons[buttons.length - 1] : buttons[0])?.focus();
    };
    document.addEventListener("focusin", keepInside);
    // Back where it came from; when that is gone (the conversation just
    // deleted), to the question box.
    return () => {
      document.removeEventListener("focusin", keepInside);
      returnFocus(before);
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    } else if (event.key === "Tab" && box.current) {
      const buttons = Array.from(box.current.querySelectorAll<HTMLElement>("button"));
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        ref={box}
        class="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="dialog-title"
        aria-describedby="dialog-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="dialog-title">{title}</h2>
        <p id="dialog-text">{text}</p>
        <div class="dialog-actions">
          <button ref={cancel} type="button" class="button" onClick={onCancel} data-action="cancel">
            Отмена
          </button>
          <button type="button" class="button danger" onClick={onConfirm} data-action="confirm">
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
