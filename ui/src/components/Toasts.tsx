import type { Toast } from "../hooks/useToasts";

// An error is an alert; anything else a polite status, read when the reader
// is free.
export function Toasts({ toasts }: { toasts: Toast[] }) {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.map((t) => (
        <p key={t.id} class={`toast${t.error ? " error" : ""}`} role={t.error ? "alert" : "status"}>
          {t.text}
        </p>
      ))}
    </div>
  );
}
