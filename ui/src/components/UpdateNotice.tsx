import { ErrorNotice } from "./ErrorNotice";

interface Props {
  // The original name of the person's own model in use, which the update
  // would replace; null for the server's model.
  ownFile: string | null;
  busy: boolean;
  error: string | null;
  onUpdate: () => void;
  onLater: () => void;
}

// The news that the model server has a newer model.
export function UpdateNotice({ ownFile, busy, error, onUpdate, onLater }: Props) {
  return (
    <section id="update-notice" class="notice" role="region" aria-label="Обновление модели">
      <div>
        <p class="notice-title">Доступна новая версия модели</p>
        {ownFile !== null ? (
          <p class="muted" id="update-own-model">
            Сейчас работает ваша модель «{ownFile}». Обновление заменит её моделью с сервера: она будет скачана, и
            пока она скачивается, задавать вопросы нельзя. Ваш исходный файл останется на месте, и его можно будет
            выбрать снова в настройках.
          </p>
        ) : (
          <p class="muted">Новая модель будет скачана заново; пока она скачивается, задавать вопросы нельзя.</p>
        )}
        {error && <ErrorNotice action="Не удалось обновить модель" error={error} alert />}
      </div>
      <div class="notice-actions">
        <button type="button" class="button primary" id="update-model" disabled={busy} onClick={onUpdate}>
          Обновить
        </button>
        <button type="button" class="button" onClick={onLater} disabled={busy}>
          Позже
        </button>
      </div>
    </section>
  );
}
