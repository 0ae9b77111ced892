import { useLayoutEffect, useRef } from "preact/hooks";
import type { Attachments } from "../hooks/useAttachments";
import { returnFocus } from "../lib/return-focus";

// A page of an attached document's extracted text, the passage an answer
// drew on marked; built from text, never from markup.
export function DocumentReader({ attachments }: { attachments: Attachments }) {
  if (!attachments.page) return null;
  return <ReaderDialog attachments={attachments} />;
}

// A modal dialog: the focus goes to Close when it opens, stays inside while
// it is open, and goes back where it came from when it closes; Esc closes it.
// A layout effect, not a passive one: Preact runs a passive effect's cleanup
// a frame after the dialog is gone, and a Tab pressed in that frame would see
// the focus jump back behind it.
function ReaderDialog({ attachments }: { attachments: Attachments }) {
  const page = attachments.page!;
  const box = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    document.getElementById("document-close")?.focus();
    const keepInside = (event: FocusEvent) => {
      const dialog = box.current;
      if (dialog && !dialog.contains(event.target as Node)) document.getElementById("document-close")?.focus();
    };
    // Esc closes it wherever the focus is, as long as it is open.
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      attachments.closePage();
    };
    document.addEventListener("focusin", keepInside);
    document.addEventListener("keydown", closeOnEscape);
    return () => {
      document.removeEventListener("focusin", keepInside);
      document.removeEventListener("keydown", closeOnEscape);
      returnFocus(before);
    };
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Tab" && box.current) {
      const buttons = Array.from(box.current.querySelectorAll<HTMLElement>("button:not([disabled])"));
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last?.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first?.focus();
      }
    }
  };
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && attachments.closePage()}>
      <section
        ref={box}
        onKeyDown={onKeyDown}
        id="document-reader"
        class="dialog document-reader"
        role="dialog"
        aria-modal="true"
        aria-label={`${page.name}, стр. ${page.page}`}
        data-attachment={page.attachment}
        data-page={page.page}
      >
        <header class="document-reader-header">
          <h3>{page.name}</h3>
          <span class="muted">{`стр. ${page.page} из ${page.pages}`}</span>
        </header>
        <pre class="document-reader-text">
          {page.marked ? (
            <>
              {page.marked.before}
              <mark id="document-passage">{page.marked.passage}</mark>
              {page.marked.after}
            </>
          ) : (
            page.text
          )}
        </pre>
        <footer class="dialog-actions">
          <button
            type="button"
            class="text-button"
            id="document-previous"
            disabled={page.page <= 1}
            onClick={() => attachments.openPage(page.attachment, page.page - 1)}
          >
            Предыдущая страница
          </button>
          <button
            type="button"
            class="text-button"
            id="document-next"
            disabled={page.page >= page.pages}
            onClick={() => attachments.openPage(page.attachment, page.page + 1)}
          >
            Следующая страница
          </button>
          <button type="button" class="button primary" id="document-close" onClick={attachments.closePage}>
            Закрыть
          </button>
        </footer>
      </section>
    </div>
  );
}
