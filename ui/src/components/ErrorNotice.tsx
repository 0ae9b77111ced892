import { explainError } from "../lib/error-sentences";

interface Props {
  // What failed, in the words of the action: "Не удалось сохранить настройки".
  action: string;
  // The back end's text, as it came.
  error: string;
  id?: string;
  // Said at once by a screen reader when it appears.
  alert?: boolean;
}

// A failure as a person reads it: one Russian sentence, and the exact
// technical text folded away under «Подробности» for whoever needs it.
export function ErrorNotice({ action, error, id, alert = false }: Props) {
  const { sentence, details } = explainError(action, error);
  return (
    <div class="error-notice">
      <p class="error-text" id={id} role={alert ? "alert" : undefined}>
        {sentence}
      </p>
      {details !== null && <Details text={details} />}
    </div>
  );
}

// The exact technical text of a failure, folded away.
export function Details({ text, id }: { text: string; id?: string }) {
  return (
    <details class="error-details" id={id}>
      <summary>Подробности</summary>
      <pre>{text}</pre>
    </details>
  );
}
