import type { StoreState } from "../hooks/useConversationStore";
import { ErrorNotice } from "./ErrorNotice";

interface Props {
  store: StoreState;
  onCopy: (text: string) => void;
  onReset: () => void;
}

// Why the conversations are not being saved, above the conversation: a
// stored text that could not be read, with its text to copy and a way to
// start anew; or a file that could not be read at all. Nothing otherwise.
export function StoreProblem({ store, onCopy, onReset }: Props) {
  if (store.kind === "unreadable") {
    return (
      <section class="notice warning" id="store-problem" role="alert">
        <div>
          <p class="notice-title">Сохранённые беседы не удалось прочитать</p>
          <p>
            Причина: {store.reason}. Файл бесед оставлен как есть; новые беседы не сохраняются, пока вы не
            решите, что с ним делать.
          </p>
        </div>
        <div class="notice-actions">
          <button type="button" class="button" onClick={() => onCopy(store.text)}>
            Скопировать текст файла
          </button>
          <button type="button" class="button danger" id="reset-store" onClick={onReset}>
            Начать новый список
          </button>
        </div>
      </section>
    );
  }
  if (store.kind === "failed") {
    return (
      <section class="notice warning" id="store-problem" role="alert">
        <ErrorNotice action="Не удалось прочитать беседы" error={store.error} />
        <p>Пока список не прочитан, новые беседы не сохраняются.</p>
      </section>
    );
  }
  return null;
}
