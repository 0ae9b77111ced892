import type { ModelStatus } from "../bridge";
import { describeEstimate, describeStatus, type DownloadEstimate } from "../lib/status";

interface Props {
  status: ModelStatus | null;
  estimate: DownloadEstimate;
  onRetry: () => void;
}

// The model's state above the conversation: a slim line when all is well, a
// progress bar while the model downloads, the error and a way to try again.
export function ModelStatusBar({ status, estimate, onRetry }: Props) {
  const state = status?.state ?? "";
  const downloading = status?.state === "downloading" ? status : null;
  return (
    <section class={`model-status state-${state || "unknown"}`} aria-label="Состояние модели">
      <div class="model-status-row">
        <span class="status-dot" aria-hidden="true" />
        <p id="model-status" data-state={state} role="status" aria-live="polite">
          {status ? describeStatus(status) : "Узнаём состояние модели…"}
        </p>
        {status?.state === "failed" && (
          <button type="button" class="button small" id="retry-model" onClick={onRetry}>
            Повторить
          </button>
        )}
      </div>
      {downloading && (
        <div class="download">
          {downloading.total > 0 ? (
            <progress key="known" id="model-progress" max={100} value={downloading.percent} aria-label="Скачивание модели" />
          ) : (
            <progress key="unknown" id="model-progress" max={100} aria-label="Скачивание модели, размер неизвестен" />
          )}
          <p id="model-estimate" class="muted">
            {describeEstimate(downloading, estimate)}
          </p>
        </div>
      )}
    </section>
  );
}
