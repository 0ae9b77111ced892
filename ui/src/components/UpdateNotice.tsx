interface Props {
  busy: boolean;
  error: string | null;
  onUpdate: () => void;
  onLater: () => void;
}

// The news that the model server has a newer model.
export function UpdateNotice({ busy, error, onUpdate, onLater }: Props) {
  return (
    <section id="update-notice" class="notice" role="region" aria-label="Обновление модели">
      <div>
        <p class="notice-title">Доступна новая версия модели</p>
        <p class="muted">
          Новая модель будет скачана заново; пока она скачивается, задавать вопросы нельзя.
        </p>
        {error && (
          <p class="error-text" role="alert">
            Не удалось обновить: {error}
          </p>
        )}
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
