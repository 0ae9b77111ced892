import type { Toast } from "../hooks/useToasts";
import { Details } from "./ErrorNotice";

// An error is an alert; anything else a polite status, read when the reader
// is free. A note with details stays until «Закрыть».
export function Toasts({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: number) => void }) {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.map((t) =>
        t.details === null ? (
          <p key={t.id} class={`toast${t.error ? " error" : ""}`} role={t.error ? "alert" : "status"}>
            {t.text}
          </p>
        ) : (
          <div key={t.id} class={`toast with-details${t.error ? " error" : ""}`}>
            <p role={t.error ? "alert" : "status"}>{t.text}</p>
            <Details text={t.details} />
            <button type="button" class="text-button toast-close" onClick={() => onDismiss(t.id)}>
              Закрыть
            </button>
          </div>
        ),
      )}
    </div>
  );
}
